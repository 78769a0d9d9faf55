# Sourced by the Wine helpers: the environment every Wine process of the
# project runs with, given the session directory in $1.
#   $1/prefix   the private Wine prefix (never the developer's ~/.wine)
#   $1/display  the X display of the session's Xvfb, when one runs
zv_wine_env() {
    local session
    session=$(realpath -m "$1")
    export WINEPREFIX="$session/prefix"
    export WINEDEBUG=${WINEDEBUG:--all}
    # winemenubuilder would turn every shell link into a host desktop entry,
    # winebrowser every web link the windows open into a host browser;
    # mscoree/mshtml would ask to download Mono and Gecko on first start;
    # winedbg would wait forever on a crashed test instead of letting it fail.
    export WINEDLLOVERRIDES="winemenubuilder.exe=d;winebrowser.exe=d;mscoree=d;mshtml=d;winedbg.exe=d"
    export WINEARCH=win64
    if [ -f "$session/display" ]; then
        DISPLAY=$(cat "$session/display")
        export DISPLAY
    fi
}
