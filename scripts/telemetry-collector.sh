#!/usr/bin/env bash
# Starts or stops the local telemetry collector.
#   telemetry-collector.sh start STATE_DIR PRIVATE_KEY [--port N]
#   telemetry-collector.sh stop  STATE_DIR
# start returns once STATE_DIR/ports.json names the listening port.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cmd=$1
state=$(realpath -m "$2")
mkdir -p "$state"
case $cmd in
start)
    key=$3; shift 3
    if [ -f "$state/collector.pid" ] && kill -0 "$(cat "$state/collector.pid")" 2>/dev/null; then exit 0; fi
    rm -f "$state/ports.json"
    python3 "$here/../tools/telemetry_collector.py" --state "$state" --key "$key" "$@" \
        </dev/null >"$state/collector.out" 2>&1 &
    echo $! >"$state/collector.pid"
    for _ in $(seq 100); do
        [ -s "$state/ports.json" ] && { cat "$state/ports.json"; echo; exit 0; }
        kill -0 "$(cat "$state/collector.pid")" 2>/dev/null || break
        sleep 0.1
    done
    cat "$state/collector.out" >&2
    echo "telemetry collector did not start" >&2
    exit 1
    ;;
stop)
    if [ -f "$state/collector.pid" ]; then kill "$(cat "$state/collector.pid")" 2>/dev/null || true; fi
    rm -f "$state/collector.pid"
    ;;
*) echo "usage: $0 start|stop STATE_DIR ..." >&2; exit 2 ;;
esac
