#!/usr/bin/env bash
# Starts or stops the local product server for a test run.
#   product-server.sh start STATE_DIR SIGNING_KEY [server options...]
#   product-server.sh stop  STATE_DIR
# start returns once STATE_DIR/ports.json names the listening ports.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/service-lib.sh"
cmd=$1
state=$(realpath -m "$2")
mkdir -p "$state"
case $cmd in
start)
    key=$3; shift 3
    service_start server.pid server.log "product server" "$state" \
        python3 "$here/../tools/product_server.py" --state "$state" --key "$key" "$@"
    ;;
stop) service_stop server.pid "$state" ;;
*) echo "usage: $0 start|stop STATE_DIR ..." >&2; exit 2 ;;
esac
