#!/usr/bin/env bash
# Starts or stops the Wine session of a build tree: a private prefix (created
# once, about 15 s), a virtual X display and a wineserver kept alive for the
# whole test run, so each test program starts in a fraction of a second.
#
#   wine-session.sh start SESSION_DIR
#   wine-session.sh stop  SESSION_DIR
# With ZV_WINE_TEMPLATE naming a prepared prefix, a new prefix is copied from it;
# ZV_XVFB_SCREEN sets the virtual screen (default 1280x800x24).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/wine-env.sh"
cmd=$1
session=$(realpath -m "$2")
mkdir -p "$session"
zv_wine_env "$session"

xvfb_alive() { [ -f "$session/xvfb.pid" ] && kill -0 "$(cat "$session/xvfb.pid")" 2>/dev/null; }

start_xvfb() {
    xvfb_alive && return 0
    rm -f "$session/display" "$session/xvfb.pid"
    command -v Xvfb >/dev/null || { echo "Xvfb missing: windows cannot open" >&2; return 0; }
    local n
    for n in $(seq 90 140); do
        [ -e "/tmp/.X$n-lock" ] && continue
        Xvfb ":$n" -screen 0 "${ZV_XVFB_SCREEN:-1280x800x24}" -nolisten tcp </dev/null >"$session/xvfb.log" 2>&1 9>&- &
        local pid=$!
        for _ in $(seq 50); do
            [ -e "/tmp/.X11-unix/X$n" ] && break
            kill -0 $pid 2>/dev/null || break
            sleep 0.1
        done
        if kill -0 $pid 2>/dev/null && [ -e "/tmp/.X11-unix/X$n" ]; then
            echo $pid >"$session/xvfb.pid"
            echo ":$n" >"$session/display"
            return 0
        fi
    done
    echo "could not start Xvfb" >&2
    return 1
}

create_prefix() {
    [ -f "$WINEPREFIX/system.reg" ] && return 0
    rm -rf "$WINEPREFIX"
    # A prepared prefix copies in a second; a new one takes about 15 s.
    if [ -n "${ZV_WINE_TEMPLATE:-}" ] && [ -f "$ZV_WINE_TEMPLATE/system.reg" ]; then
        echo "copying Wine prefix $ZV_WINE_TEMPLATE to $WINEPREFIX" >&2
        # The system's programs and libraries (about 700 MB, nearly all of a
        # prefix) are hard links to the template's: Wine and the tests only
        # read them. Everything else is a copy of its own: the registry, the
        # users' folders, Program Files, ProgramData, and whatever under
        # C:\windows is not a program or library.
        cp -a --link "$ZV_WINE_TEMPLATE" "$WINEPREFIX"
        find "$WINEPREFIX" -type f -links +1 ! \( -path "$WINEPREFIX/drive_c/windows/*" \
            \( -iname '*.dll' -o -iname '*.exe' -o -iname '*.drv' -o -iname '*.sys' -o -iname '*.ocx' \
               -o -iname '*.cpl' -o -iname '*.acm' -o -iname '*.tlb' -o -iname '*.nls' -o -iname '*.ds' \) \) \
            -exec sh -c 'for f; do cp -p "$f" "$f.zv-copy" && mv -f "$f.zv-copy" "$f"; done' sh {} +
        return 0
    fi
    echo "creating Wine prefix $WINEPREFIX" >&2
    wineboot -i >"$session/wineboot.log" 2>&1 9>&- || { tail -20 "$session/wineboot.log" >&2; exit 1; }
    wineserver -w 9>&-
}

# Two settings of the prefix's registry, made once:
# - the skin asks for 微软雅黑 (Microsoft YaHei); Wine draws it with the CJK
#   face Debian ships (fonts-wqy-microhei), so Chinese text renders as text;
# - drive Z: (the host's root, through which tests hand the installer its
#   files) counts as a network drive, so an installer choosing the roomiest
#   fixed drive never installs into the host's root;
# - the windows of ui_win_test.exe (which opens and closes hundreds) are not
#   handed to a window manager: without one (Xvfb) Wine waits 2 s for each
#   hidden window to be withdrawn. The installer's own windows keep Wine's
#   default.
prepare_registry() {
    [ -f "$WINEPREFIX/.zv-registry-3" ] && return 0
    python3 - "$session/prefix-settings.reg" <<'PY'
import sys
text = ('Windows Registry Editor Version 5.00\r\n\r\n'
        '[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]\r\n'
        '"\u5fae\u8f6f\u96c5\u9ed1"="WenQuanYi Micro Hei"\r\n'
        '"Microsoft YaHei"="WenQuanYi Micro Hei"\r\n\r\n'
        '[HKEY_LOCAL_MACHINE\\Software\\Wine\\Drives]\r\n'
        '"z:"="network"\r\n\r\n'
        '[HKEY_CURRENT_USER\\Software\\Wine\\AppDefaults\\ui_win_test.exe\\X11 Driver]\r\n'
        '"Managed"="N"\r\n')
open(sys.argv[1], 'wb').write(b'\xff\xfe' + text.encode('utf-16-le'))
PY
    wine regedit /s "$session/prefix-settings.reg" </dev/null >/dev/null 2>&1 9>&- || true
    # The drive types are read when the prefix's services start.
    wineserver -k 9>&- 2>/dev/null || true
    wineserver -w 9>&- 2>/dev/null || true
    wineserver -p </dev/null >/dev/null 2>&1 9>&- || true
    wine cmd.exe /c exit </dev/null >/dev/null 2>&1 9>&- || true
    touch "$WINEPREFIX/.zv-registry-3"
}

# Wine links the user's Desktop, Documents and the like to the host's home
# folder: shortcuts and files a program writes there would land on the host.
# Each becomes a private folder of the prefix.
seal_prefix() {
    local link
    for link in "$WINEPREFIX"/drive_c/users/*/*; do
        [ -L "$link" ] || continue
        rm -f "$link" && mkdir -p "$link"
    done
}

case $cmd in
start)
    exec 9>"$session/.lock"
    flock 9
    start_xvfb
    zv_wine_env "$session"
    create_prefix
    seal_prefix
    # Detached from our output: ctest waits until every writer of its pipe has gone.
    # Exits with an error when a server already runs for this prefix, which is fine.
    # Nothing started here may inherit the lock (fd 9): it would hold it for good.
    wineserver -p </dev/null >/dev/null 2>&1 9>&- || true
    # Start Wine's services now, detached from any caller's output.
    wine cmd.exe /c exit </dev/null >/dev/null 2>&1 9>&- || true
    prepare_registry
    echo "wine session ready: prefix $WINEPREFIX, display ${DISPLAY:-none}"
    ;;
stop)
    wineserver -k 2>/dev/null || true
    if xvfb_alive; then kill "$(cat "$session/xvfb.pid")" || true; fi
    rm -f "$session/display" "$session/xvfb.pid"
    echo "wine session stopped"
    ;;
*)
    echo "usage: $0 start|stop SESSION_DIR" >&2; exit 2 ;;
esac
