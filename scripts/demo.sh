#!/usr/bin/env bash
# `make demo`: stamps the freshly built installer with a demo configuration,
# runs it under Wine in a new prefix of its own with a few options, and shows
# what it did: its exit code, its log, the registry values it wrote, and the
# hand-over of its pseudo-protocol URL to the store (the stand-in peer
# program): over IPC while the store runs, by starting it when it does not.
#   demo.sh BUILD_DIR HOST_BUILD_DIR SIGNING_KEY
# The local product server plays the product's services over HTTPS with a
# test CA; the demo prefix names that CA and the server's address in the
# administrator settings TrustedCaFile and ServiceHost (HKLM product key), so
# peers are verified as they are in production.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/wine-env.sh"
build=$(realpath "$1")
host=$(realpath "$2")
key=$3
server=$build/demo-server
session=$build/demo
exe=$session/ZentrovaInstaller.exe

"$here/wine-session.sh" stop "$session" >/dev/null 2>&1
rm -rf "$session"
# The test session's prefix, when there is one, serves as the template.
ZV_WINE_TEMPLATE=$build/wine/prefix "$here/wine-session.sh" start "$session" || exit 1
zv_wine_env "$session"
trap '"$here/wine-session.sh" stop "$session" >/dev/null 2>&1; "$here/product-server.sh" stop "$server"' EXIT
# What the tests left in the template (logs, product values) is not the demo's.
rm -rf "$WINEPREFIX"/drive_c/users/*/Temp/Corvell "$WINEPREFIX"/drive_c/users/*/AppData/Local/Temp/Corvell

"$here/product-server.sh" stop "$server"
rm -rf "$server"
ports=$("$here/product-server.sh" start "$server" "$key" --test-release) || exit 1
https_port=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["https"])' "$ports")
echo "=== local product server: https://localhost:$https_port (test CA $server/ca.pem)"

# The administrator settings that point the installer at the local server.
point_at_server() {
    wine reg delete 'HKLM\SOFTWARE\Corvell' /f >/dev/null 2>&1
    wine reg delete 'HKCU\SOFTWARE\Corvell' /f >/dev/null 2>&1
    wine reg add 'HKLM\SOFTWARE\Corvell\Zentrova' /v ServiceHost /t REG_SZ /d "localhost:$https_port" /f >/dev/null 2>&1
    wine reg add 'HKLM\SOFTWARE\Corvell\Zentrova' /v TrustedCaFile /t REG_SZ /d "$(winepath -w "$server/ca.pem")" /f >/dev/null 2>&1
}

config='{"channel_id":3101,"version":"1.0.0.0","app_id":"com.example.game","quillon_main_version":"5.3.0.0","client_pseudo_protocol":"Zentrova://open?rid=42&from=demo","carousel_image_url":["http://127.0.0.1/carousel_0.png"]}'
"$host/tools/config_stamp" stamp "$build/ZentrovaInstaller.exe" "$exe" --json "$config" || exit 1
echo "=== stamped $(basename "$exe") ($(stat -c %s "$exe") bytes) with:"
"$host/tools/config_stamp" print "$exe"

# The store the installer hands over to: the stand-in peer program, placed
# where the engine's versioned folder puts the real one.
store_dir="$WINEPREFIX/drive_c/Program Files/Corvell/Zentrova/Application/1.0.0.0"
store_log="$store_dir/ipc_peer.jsonl"
mkdir -p "$store_dir"
cp "$build/tools/ipc_peer.exe" "$store_dir/Zentrova.exe"
show_store_log() {
    python3 - "$store_log" <<'PY'
import json, sys
for line in open(sys.argv[1], encoding="utf-8"):
    e = json.loads(line)
    if e["event"] == "started":
        print("  started (pid %d) with arguments %s" % (e["pid"], json.dumps(e["argv"][1:])))
    elif e["event"] == "packet":
        p = e["packet"]
        print("  received msg_id %d from client %d (pid %d): %s" % (p["msg_id"], p["from"], p["from_process_id"],
                                                                   json.dumps(p["data"])))
PY
}

run_installer() {
    point_at_server
    wine "$exe" --force-channel 3102 --mode 2 </dev/null >"$session/wine.out" 2>&1
    rc=$?
    grep -v 'FS volume label' "$session/wine.out"
    echo "=== ZentrovaInstaller.exe exited with code $rc"
}

echo "=== run 1: the stand-in store is running (client 40001); the installer hands it the URL over IPC"
rm -f "$store_log"
wine "$store_dir/Zentrova.exe" --client 40001 --run-ms 60000 </dev/null >/dev/null 2>&1 &
store_pid=$!
for _ in $(seq 100); do grep -q '"ready"' "$store_log" 2>/dev/null && break; sleep 0.1; done
echo "=== running the installer in $WINEPREFIX with --force-channel 3102 --mode 2"
run_installer
sleep 1
echo "=== what the running store saw:"
show_store_log
kill "$store_pid" 2>/dev/null; wait "$store_pid" 2>/dev/null

log=$(find "$WINEPREFIX/drive_c/users" -path '*Corvell/Zentrova/quillon_install.log' | head -n1)
echo "=== the installer's log ($log):"
cat "$log"
echo "=== what the product server received:"
grep '^received' "$server/server.log"
echo "=== registry values it wrote (HKLM\\SOFTWARE\\Corvell\\Zentrova):"
wine reg export 'HKLM\SOFTWARE\Corvell\Zentrova' "$session/product.reg" /y >/dev/null 2>&1 \
    && iconv -f UTF-16 -t UTF-8 "$session/product.reg" | tr -d '\r' | grep -v '^$'

echo "=== run 2: no store is running; the installer starts Zentrova.exe with the URL"
rm -f "$store_log"
run_installer
for _ in $(seq 100); do grep -q '"started"' "$store_log" 2>/dev/null && break; sleep 0.1; done
echo "=== what the started store saw:"
show_store_log
echo "=== the hand-over lines of the installer's log:"
grep -E 'ipc client|installer_launch_store|execute store|pseudo protocol' "$log"
# The cold-started store listens a few seconds, then exits on its own.
for _ in $(seq 100); do grep -q '"exit"' "$store_log" 2>/dev/null && break; sleep 0.1; done
exit $rc
