#!/usr/bin/env bash
# `make demo`: stamps the freshly built installer with a demo configuration
# (inside the certificate table of its Authenticode signature), shows that the
# signature still verifies, and runs a silent first install of the sample
# product under Wine in a new prefix of its own, against the local product
# server, with the stand-in SDK process listening; then prints what happened: exit code, timeline and time
# per stage, the progress the SDK process received, installed files, setup
# command lines, shortcuts, registry values and what the store received.
# A second run, with the product installed and its store running, shows the
# hand-over of the URL over IPC; a third, with the product in the reduced
# store mode, a reinstall (under its window). A fourth, in a prefix of its
# own, is a windowed first install clicked through as a user does, with a
# screenshot of each stage; a fifth, in another, the SDK window for an app.
# Every run's telemetry goes to the local collector, which decodes the events.
# The long listings (timeline, files, registry, requests, decoded events, the
# windows' steps) go to files in BUILD_DIR/demo-report; the last screen is a
# table of the runs: what each showed, its exit code and time, and where its
# screenshots, log and events are.
#   demo.sh BUILD_DIR HOST_BUILD_DIR SIGNING_KEY
# The local product server plays the product's services over HTTPS with a
# test CA; the demo prefix names that CA and the server's address in the
# administrator settings TrustedCaFile and ServiceHost (HKLM
# SOFTWARE\Corvell\ZentrovaInstaller), so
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
report=$build/demo-report
rm -rf "$report"
mkdir -p "$report"
runs=$report/runs.tsv
: >"$runs"
# One row of the closing table: run, what it showed, exit code, seconds,
# where its files are.
record_run() { printf '%s\t%s\t%s\t%s\t%s\n' "$@" >>"$runs"; }
now() { date +%s.%N; }
since() { python3 -c 'import sys; print("%.1f" % (float(sys.argv[2]) - float(sys.argv[1])))' "$1" "$(now)"; }
# A long listing goes to a file of the report; the screen gets its name.
to_report() { cat >"$report/$1"; echo "  -> $report/$1"; }
# One windowed run clicked through by demo_window.py, its steps into the
# report's LISTING, and its row of the closing table:
#   window_run RUN WHAT SCREENSHOTS LISTING demo_window.py-arguments...
window_run() {
    local run=$1 what=$2 shots=$3 listing=$4 started run_rc
    shift 4
    started=$(now)
    python3 "$here/demo_window.py" "$@" >"$report/$listing" 2>&1
    run_rc=$?
    [ "$run_rc" = 0 ] || { rc=1; tail -n 20 "$report/$listing"; }
    echo "  -> $report/$listing"
    record_run "$run" "$what" "$run_rc" "$(since "$started")" "$shots, $report/$listing"
}

"$here/wine-session.sh" stop "$session" >/dev/null 2>&1
rm -rf "$session"
# Every run's prefix is a copy of one prepared prefix (a second each, where
# making one takes about half a minute): the test session's when `make test`
# made one, else one the demo prepares once and keeps.
template=$build/wine/prefix
if [ ! -f "$template/system.reg" ]; then
    template=$build/demo-template/prefix
    if [ ! -f "$template/system.reg" ]; then
        "$here/wine-session.sh" start "$build/demo-template" >/dev/null || exit 1
        "$here/wine-session.sh" stop "$build/demo-template" >/dev/null 2>&1
    fi
fi
export ZV_WINE_TEMPLATE=$template
"$here/wine-session.sh" start "$session" || exit 1
zv_wine_env "$session"
wsession=$build/demo-window
ssession=$build/demo-sdk
collector=$build/demo-collector
trap '"$here/wine-session.sh" stop "$session" >/dev/null 2>&1; "$here/wine-session.sh" stop "$wsession" >/dev/null 2>&1; "$here/wine-session.sh" stop "$ssession" >/dev/null 2>&1; "$here/product-server.sh" stop "$server"; "$here/telemetry-collector.sh" stop "$collector"' EXIT
# What the tests left in the template (logs, an installed product, cached
# archives, shortcuts, registry values) is not the demo's: a first install
# starts from a machine without the product.
clean_prefix() {
    rm -rf "$WINEPREFIX"/drive_c/users/*/Temp/Corvell "$WINEPREFIX"/drive_c/users/*/AppData/Local/Temp/Corvell \
        "$WINEPREFIX/drive_c/Program Files/Corvell" "$WINEPREFIX/drive_c/ZentrovaData" \
        "$WINEPREFIX"/drive_c/users/*/AppData/Roaming/Corvell
    find "$WINEPREFIX/drive_c" -name 'CorvellZentrova-*.lnk' -delete
    for k in 'HKLM\SOFTWARE\Corvell' 'HKCU\SOFTWARE\Corvell' 'HKLM\SOFTWARE\Classes\Zentrova' \
             'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Zentrova'; do
        wine reg delete "$k" /f >/dev/null 2>&1
    done
}
clean_prefix

"$here/product-server.sh" stop "$server"
rm -rf "$server"
ports=$("$here/product-server.sh" start "$server" "$key" --release "$build/sample-release") || exit 1
https_port=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["https"])' "$ports")
echo "=== local product server: https://localhost:$https_port (test CA $server/ca.pem), offering the sample release:"
cat "$build/sample-release/release.json"; echo

# The local telemetry collector holds the private half of the build's test
# key pair and decodes every event the installer sends.
"$here/telemetry-collector.sh" stop "$collector"
rm -rf "$collector"
collector_port=$("$here/telemetry-collector.sh" start "$collector" "$build/telemetry-keys/private.pem" \
    | python3 -c 'import json,sys; print(json.load(sys.stdin)["port"])') || exit 1
echo "=== local telemetry collector: 127.0.0.1:$collector_port"

# The administrator settings that point the installer at the local servers.
use_local_server() {
    wine reg add 'HKLM\SOFTWARE\Corvell\ZentrovaInstaller' /v TelemetryHost /t REG_SZ /d "127.0.0.1:$collector_port" /f >/dev/null 2>&1
    wine reg add 'HKLM\SOFTWARE\Corvell\ZentrovaInstaller' /v ServiceHost /t REG_SZ /d "localhost:$https_port" /f >/dev/null 2>&1
    wine reg add 'HKLM\SOFTWARE\Corvell\ZentrovaInstaller' /v TrustedCaFile /t REG_SZ /d "$(winepath -w "$server/ca.pem")" /f >/dev/null 2>&1
}
use_local_server

config='{"channel_id":3101,"version":"1.0.0.0","app_id":"com.example.game","client_pseudo_protocol":"Zentrova://open?rid=42&from=demo"}'
"$host/tools/config_stamp" stamp "$build/ZentrovaInstaller.exe" "$exe" --json "$config" || exit 1
echo "=== stamped $(basename "$exe") ($(stat -c %s "$exe") bytes) with:"
"$host/tools/config_stamp" print "$exe"
# The build signed the installer (Authenticode, its test publisher unless a
# real certificate is configured); the block sits inside the certificate
# table, after the signature, so the signature still verifies.
echo "=== osslsigncode verify of the stamped installer (the build's test publisher's root as the trusted CA):"
osslsigncode verify -CAfile "$build/test-publisher/root.pem" -in "$exe" 2>&1 | grep -v '^$'

# The stand-in SDK process (client 20001) listens for the installer's progress.
sdk_log=$session/sdk.jsonl
rm -f "$sdk_log"
wine "$build/tools/ipc_peer.exe" --client 20001 --log "$(winepath -w "$sdk_log")" --run-ms 300000 </dev/null >/dev/null 2>&1 &
sdk_pid=$!
for _ in $(seq 100); do grep -q '"ready"' "$sdk_log" 2>/dev/null && break; sleep 0.1; done

echo "=== run 1: a silent first install (--mode 2) in $WINEPREFIX"
started=$(date +%s.%N)
wine "$exe" --mode 2 </dev/null >"$session/wine.out" 2>&1
rc=$?
wall=$(python3 -c "import sys; print(float(sys.argv[2]) - float(sys.argv[1]))" "$started" "$(date +%s.%N)")
grep -v 'FS volume label' "$session/wine.out"
log=$(find "$WINEPREFIX/drive_c/users" -path '*Corvell/Zentrova/quillon_install.log' | head -n1)
echo "=== run 1 exited with code $rc after $(printf %.1f "$wall") s; the timeline, time per stage, the SDK process's"
echo "    progress, installed files, setup command lines, shortcuts and what the store received:"
python3 "$here/demo_summary.py" "$WINEPREFIX" "$log" "$sdk_log" "$wall" "$rc" | to_report run1-install.txt
run1_rc=$rc run1_wall=$(printf %.1f "$wall")
echo "=== registry values (HKLM\\SOFTWARE\\Corvell\\Zentrova, the uninstall entry, the URL protocol):"
for k in 'HKLM\SOFTWARE\Corvell\Zentrova' 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Zentrova' \
         'HKLM\SOFTWARE\Classes\Zentrova'; do
    wine reg export "$k" "$session/export.reg" /y >/dev/null 2>&1 \
        && iconv -f UTF-16 -t UTF-8 "$session/export.reg" | tr -d '\r' | grep -v '^$' | grep -v '^Windows Registry'
done | to_report run1-registry.txt
echo "=== what the product server received:"
grep '^received' "$server/server.log" | to_report server-requests.txt
echo "=== env_info of run 1's update request, as the product server received it:"
python3 - "$server/ports.json" <<'PY' | to_report run1-env-info.json
import json, sys, urllib.request
port = json.load(open(sys.argv[1]))["http"]
got = json.load(urllib.request.urlopen("http://127.0.0.1:%d/__control/requests" % port))
update = [r for r in got if r["path"] == "/v3/zntv_client_update"]
print(json.dumps(json.loads(update[0]["body"])["env_info"], indent=1, ensure_ascii=False) if update else "no update request")
PY
echo "=== what the telemetry collector received from run 1 (decoded):"
sleep 1
python3 "$here/demo_telemetry.py" "$collector/events.jsonl" | to_report run1-events.txt
events_seen=$(wc -l <"$collector/events.jsonl")
record_run "1 silent first install" "installed the sample release; $events_seen events" "$run1_rc" "$run1_wall" \
    "$report/run1-*, log $log"
kill "$sdk_pid" 2>/dev/null; wait "$sdk_pid" 2>/dev/null

# Run 2: the product is installed and its store runs; the installer only
# hands the URL over, by IPC.
store_dir="$WINEPREFIX/drive_c/Program Files/Corvell/Zentrova/Application/5.3.0.0"
store_log="$store_dir/ipc_peer.jsonl"
for _ in $(seq 100); do grep -q '"exit"' "$store_log" 2>/dev/null && break; sleep 0.1; done
rm -f "$store_log"
wine "$store_dir/Zentrova.exe" --client 40001 --run-ms 60000 </dev/null >/dev/null 2>&1 &
store_pid=$!
for _ in $(seq 100); do grep -q '"ready"' "$store_log" 2>/dev/null && break; sleep 0.1; done
echo
echo "=== run 2: the product is installed and the store runs: the installer hands it the URL over IPC"
started=$(now)
wine "$exe" --mode 2 </dev/null >"$session/wine.out" 2>&1
run_rc=$?
record_run "2 hand-over" "the running store got the URL over IPC" "$run_rc" "$(since "$started")" "log $log"
echo "=== ZentrovaInstaller.exe exited with code $run_rc"
sleep 1
store_packets() {
    python3 - "$store_log" "$1" <<'PY'
import json, sys
packets = [json.loads(line)["packet"] for line in open(sys.argv[1], encoding="utf-8") if '"packet"' in line]
for p in packets[int(sys.argv[2]):]:
    print("  the running store received msg_id %d from client %d: %s" % (p["msg_id"], p["from"], json.dumps(p["data"])))
PY
}
store_packets 0
grep -E 'installer_launch_store|front-end' "$log" | tail -2
seen=$(grep -c '"packet"' "$store_log")

# Run 3: the product in the reduced store mode (BrandCode 10, no store UI
# library in the version folder): the installer switches it back from the
# library kept in the user's application data, redoes the shell steps and
# tells the store to show itself.
roaming=$(find "$WINEPREFIX/drive_c/users" -mindepth 3 -maxdepth 3 -type d -path '*/AppData/Roaming' \
          ! -path '*/Public/*' | head -n1)
mkdir -p "$roaming/Corvell/Zentrova"
# The kept copy is a real library signed by the build's publisher: the
# installer puts back only what our publisher signed.
osslsigncode sign -certs "$build/test-publisher/publisher.pem" -key "$build/test-publisher/publisher.key" \
    -h sha256 -in "$build/tests/libmarker_dll.dll" -out "$roaming/Corvell/Zentrova/quillon.bak" >/dev/null || exit 1
wine reg add 'HKCU\SOFTWARE\Corvell\Zentrova\ZentrovaEmulator' /v BrandCode /t REG_QWORD /d 10 /f >/dev/null 2>&1
echo
echo "=== run 3: reduced store mode (BrandCode 10, no store_ui_dll.dll): the installer reinstalls"
started=$(now)
wine "$exe" --mode 2 </dev/null >"$session/wine.out" 2>&1
run_rc=$?
run_time=$(since "$started")
echo "=== ZentrovaInstaller.exe exited with code $run_rc; its window's steps:"
sleep 1
sed -n '/front-end: InstallWindow/,$p' "$log" | grep -E 'front-end|\[ui\] card|Notify|report event: installer' \
    | sed 's/^/  /' | to_report run3-reinstall.txt
if [ -f "$store_dir/store_ui_dll.dll" ]; then
    restored="store_ui_dll.dll restored ($(stat -c %s "$store_dir/store_ui_dll.dll") bytes, the signed copy)"
else
    restored="store_ui_dll.dll NOT restored"
fi
echo "  $restored"
store_packets "$seen"
record_run "3 reinstall" "$restored" "$run_rc" "$run_time" "$report/run3-reinstall.txt, log $log"
kill "$store_pid" 2>/dev/null; wait "$store_pid" 2>/dev/null

# Run 4: a windowed first install on a machine without the product.
echo
echo "=== run 4: a windowed first install, clicked through the X server (prefix $wsession/prefix)"
"$here/wine-session.sh" stop "$wsession" >/dev/null 2>&1
rm -rf "$wsession"
"$here/wine-session.sh" start "$wsession" >/dev/null || exit 1
zv_wine_env "$wsession"
clean_prefix
use_local_server
wexe=$wsession/ZentrovaInstaller.exe
"$host/tools/config_stamp" stamp "$build/ZentrovaInstaller.exe" "$wexe" \
    --json '{"channel_id":3101,"version":"1.0.0.0","client_pseudo_protocol":"Zentrova://open?rid=42&from=demo"}' || exit 1
window_run "4 window install" "start, custom, installing, quit box, complete cards" \
    "$build/demo-screenshots/[1-5]-*.png" run4-window.txt "$wsession" "$wexe" "$server" "$build/demo-screenshots"

# Run 5: the SDK window an app's SDK starts the installer with, in a fresh prefix.
echo
echo "=== run 5: the SDK window (--install-ui=1 --app-install-mode=1) for an app, clicked through (prefix $ssession/prefix)"
"$here/wine-session.sh" stop "$ssession" >/dev/null 2>&1
rm -rf "$ssession"
"$here/wine-session.sh" start "$ssession" >/dev/null || exit 1
zv_wine_env "$ssession"
clean_prefix
use_local_server
sexe=$ssession/ZentrovaInstaller.exe
"$host/tools/config_stamp" stamp "$build/ZentrovaInstaller.exe" "$sexe" \
    --json '{"channel_id":3101,"version":"1.0.0.0","app_id":"com.example.game"}' || exit 1
window_run "5 SDK window" "the app's start and installing views" "$build/demo-screenshots/[67]-*.png" \
    run5-sdk-window.txt "$ssession" "$sexe" "$server" "$build/demo-screenshots" sdk "$build/tools/ipc_peer.exe"

# Run 6: the start card on screens at 100 %, 150 % and 200 % (Wine's
# LogPixels), each in a fresh prefix with a screen big enough for 200 %.
echo
echo "=== run 6: the start card at 96, 144 and 192 dpi"
for dpi in 96 144 192; do
    dsession=$build/demo-dpi-$dpi
    "$here/wine-session.sh" stop "$dsession" >/dev/null 2>&1
    rm -rf "$dsession"
    ZV_XVFB_SCREEN=2048x1536x24 "$here/wine-session.sh" start "$dsession" >/dev/null || exit 1
    zv_wine_env "$dsession"
    clean_prefix
    use_local_server
    wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d $dpi /f >/dev/null 2>&1
    wine reg add 'HKLM\System\CurrentControlSet\Hardware Profiles\Current\Software\Fonts' /v LogPixels \
        /t REG_DWORD /d $dpi /f >/dev/null 2>&1
    wineserver -k 2>/dev/null; wineserver -w 2>/dev/null
    window_run "6 start card, $dpi dpi" "the start card scaled to $((dpi * 100 / 96)) %" \
        "$build/demo-screenshots/8-start-card-${dpi}dpi.png" "run6-dpi-$dpi.txt" \
        "$dsession" "$wexe" "$server" "$build/demo-screenshots" dpi $dpi
    "$here/wine-session.sh" stop "$dsession" >/dev/null 2>&1
done
echo
echo "=== what the telemetry collector received from runs 2 to 6 (decoded):"
sleep 1
python3 "$here/demo_telemetry.py" "$collector/events.jsonl" "$events_seen" | to_report runs2-6-events.txt

echo
echo "=== the demo's runs (the long listings are in $report):"
python3 - "$runs" <<'PY'
import sys
rows = [line.rstrip("\n").split("\t") for line in open(sys.argv[1], encoding="utf-8") if line.strip()]
head = ("run", "what it showed", "exit", "time", "screenshots, listings, log")
widths = [max(len(r[i]) for r in rows + [head]) for i in range(4)]
print("  ".join(h.ljust(w) for h, w in zip(head, widths)) + "  " + head[4])
for r in rows:
    print("  ".join(c.ljust(w) for c, w in zip(r, widths)) + "  " + r[4])
PY
exit $rc
