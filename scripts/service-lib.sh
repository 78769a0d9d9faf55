# Sourced by the scripts that start and stop the local Python servers of the
# tests and the demo (product-server.sh, telemetry-collector.sh).
#
# service_start PID_FILE LOG_FILE LABEL STATE_DIR COMMAND...
#   starts COMMAND detached (once: a running one is left alone), its output
#   in STATE_DIR/LOG_FILE, and returns once STATE_DIR/ports.json exists,
#   printing it; fails with the log when the server ends or never gets there.
# service_stop PID_FILE STATE_DIR
service_start() {
    local pid_file=$1 log_file=$2 label=$3 state=$4
    shift 4
    if [ -f "$state/$pid_file" ] && kill -0 "$(cat "$state/$pid_file")" 2>/dev/null; then return 0; fi
    rm -f "$state/ports.json"
    "$@" </dev/null >"$state/$log_file" 2>&1 &
    echo $! >"$state/$pid_file"
    for _ in $(seq 100); do
        [ -s "$state/ports.json" ] && { cat "$state/ports.json"; echo; return 0; }
        kill -0 "$(cat "$state/$pid_file")" 2>/dev/null || break
        sleep 0.1
    done
    cat "$state/$log_file" >&2
    echo "$label did not start" >&2
    return 1
}

service_stop() {
    local pid_file=$1 state=$2
    if [ -f "$state/$pid_file" ]; then kill "$(cat "$state/$pid_file")" 2>/dev/null || true; fi
    rm -f "$state/$pid_file"
}
