#!/usr/bin/env bash
# Runs the host and the Windows test trees with ctest and ends with one line
# that counts both: "tests: N passed, N skipped, N failed" (a test skips where
# this machine cannot show what it checks). Exits non-zero when any test
# failed or a tree ran no test at all.
set -uo pipefail
cd "$(dirname "$0")/.."
passed=0 skipped=0 failed=0 rc=0
for preset in host win64; do
    echo "=== ctest --preset $preset"
    log=$(mktemp)
    ctest --preset "$preset" 2>&1 | tee "$log"
    status=${PIPESTATUS[0]}
    summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n1)
    if [ -z "$summary" ]; then
        echo "ctest --preset $preset printed no summary" >&2
        rc=1
        rm -f "$log"
        continue
    fi
    # Count real tests only: the fixtures that start and stop the Wine session
    # and the product server are steps, not tests.
    results=$(grep -E 'Test +#[0-9]+: ' "$log" \
        | grep -vE ': (wine_session_start|wine_session_stop|product_server_start|product_server_stop) ' || true)
    t=$(grep -c . <<<"$results" || true)
    s=$(grep -c -E 'Skipped +[0-9.]+ sec' <<<"$results" || true)
    f=$(grep -c -vE ' Passed |Skipped +[0-9.]+ sec' <<<"$results" || true)
    [ -n "$results" ] || t=0 s=0 f=0
    [ "$t" -gt "$s" ] || { echo "ctest --preset $preset ran no test" >&2; rc=1; }
    passed=$((passed + t - s - f)); skipped=$((skipped + s)); failed=$((failed + f))
    rm -f "$log"
    [ "$status" = 0 ] || rc=1
done
echo
echo "tests: $passed passed, $skipped skipped, $failed failed"
exit $rc
