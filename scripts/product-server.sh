#!/usr/bin/env bash
# Starts or stops the local product server for a test run.
#   product-server.sh start STATE_DIR SIGNING_KEY [server options...]
#   product-server.sh stop  STATE_DIR
# start returns once STATE_DIR/ports.json names the listening ports.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cmd=$1
state=$(realpath -m "$2")
mkdir -p "$state"
case $cmd in
start)
    key=$3; shift 3
    if [ -f "$state/server.pid" ] && kill -0 "$(cat "$state/server.pid")" 2>/dev/null; then exit 0; fi
    rm -f "$state/ports.json"
    python3 "$here/../tools/product_server.py" --state "$state" --key "$key" "$@" \
        </dev/null >"$state/server.log" 2>&1 &
    echo $! >"$state/server.pid"
    for _ in $(seq 100); do
        [ -s "$state/ports.json" ] && { cat "$state/ports.json"; echo; exit 0; }
        kill -0 "$(cat "$state/server.pid")" 2>/dev/null || break
        sleep 0.1
    done
    cat "$state/server.log" >&2
    echo "product server did not start" >&2
    exit 1
    ;;
stop)
    if [ -f "$state/server.pid" ]; then kill "$(cat "$state/server.pid")" 2>/dev/null || true; fi
    rm -f "$state/server.pid"
    ;;
*) echo "usage: $0 start|stop STATE_DIR ..." >&2; exit 2 ;;
esac
