#!/usr/bin/env bash
# Starts or stops the local telemetry collector.
#   telemetry-collector.sh start STATE_DIR PRIVATE_KEY [--port N]
#   telemetry-collector.sh stop  STATE_DIR
# start returns once STATE_DIR/ports.json names the listening port.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/service-lib.sh"
cmd=$1
state=$(realpath -m "$2")
mkdir -p "$state"
case $cmd in
start)
    key=$3; shift 3
    service_start collector.pid collector.out "telemetry collector" "$state" \
        python3 "$here/../tools/telemetry_collector.py" --state "$state" --key "$key" "$@"
    ;;
stop) service_stop collector.pid "$state" ;;
*) echo "usage: $0 start|stop STATE_DIR ..." >&2; exit 2 ;;
esac
