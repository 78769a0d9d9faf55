#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, ASan, UBSan: preset "fuzz") and
# runs each for a while, then prints per target: executions, speed, coverage,
# corpus size and findings. Exits non-zero when a target found anything.
#
#   FUZZ_SECONDS  time per target (default 600)
#   FUZZ_RUNS     stop a target after this many executions (default: no limit)
#   FUZZ_JOBS     targets run side by side (default: the number of cores)
#   FUZZ_TARGETS  names to run (default: every target), e.g. "index_file ipc_packet"
#
# The seeds in tests/fuzz/corpus are copied, never written: a run's grown
# corpus, logs and findings stay in build/fuzz/work/<target>/. A finding is
# replayed with:  build/fuzz/tests/fuzz/<target>_fuzz <finding file>
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

SECONDS_EACH=${FUZZ_SECONDS:-600}
RUNS=${FUZZ_RUNS:--1}
JOBS=${FUZZ_JOBS:-$(nproc)}

need=()
for p in clang libfuzzer-14-dev; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
    [ "$(id -u)" = 0 ] || { echo "fuzz: need root to install: ${need[*]}" >&2; exit 1; }
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

cmake --preset fuzz >build-fuzz-configure.log 2>&1 || { cat build-fuzz-configure.log; exit 1; }
rm -f build-fuzz-configure.log
cmake --build --preset fuzz

targets=${FUZZ_TARGETS:-$(cd tests/fuzz/corpus && ls)}
# Targets whose input is JSON text also get the JSON tokens.
json_targets=" install_config update_info self_update_policy service_answers ipc_packet index_file stored_json "

# The longest input a target is given: what its format really carries (the
# collector's frames and answers up to 64 KiB, the ini files read up to 64 KiB,
# a skin archive, a PE image with its block); 4096 bytes for the rest.
max_len_of() {
    case $1 in
        telemetry_response) echo 66000 ;;
        skin_zip) echo 131072 ;;
        ini_text|ipc_packet|layout_xml) echo 65536 ;;
        pe_stamp|config_block|index_file|stored_json|update_info|service_answers) echo 16384 ;;
        *) echo 4096 ;;
    esac
}

run_one() {
    local name=$1 work=$root/build/fuzz/work/$1
    local bin=$root/build/fuzz/tests/fuzz/${name}_fuzz
    mkdir -p "$work/corpus" "$work/findings"
    local dict_args=()
    : >"$work/dict"
    [[ $json_targets == *" $name "* ]] && cat tests/fuzz/dict/json.dict >>"$work/dict"
    [ -f "tests/fuzz/dict/$name.dict" ] && cat "tests/fuzz/dict/$name.dict" >>"$work/dict"
    [ -s "$work/dict" ] && dict_args=(-dict="$work/dict")
    "$bin" -max_total_time="$SECONDS_EACH" -runs="$RUNS" -max_len="$(max_len_of "$name")" \
        -print_final_stats=1 -rss_limit_mb=2048 \
        -timeout=10 -artifact_prefix="$work/findings/" "${dict_args[@]}" \
        "$work/corpus" "$root/tests/fuzz/corpus/$name" >"$work/log" 2>&1 || true
    # One line per run, so the executions of several runs (the corpus carries
    # over) can be added up later: date, executions, exec/s, findings so far.
    local execs speed
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -n1)
    speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$work/log" | tail -n1)
    printf '%s\t%s\t%s\t%s\n' "$(date -u +%FT%TZ)" "${execs:-?}" "${speed:-?}" \
        "$(find "$work/findings" -type f | wc -l)" >>"$work/runs.tsv"
}
export -f run_one max_len_of
export root SECONDS_EACH RUNS json_targets

echo "fuzz: $(wc -w <<<"$targets") targets, ${SECONDS_EACH} s each (runs limit: $RUNS), $JOBS at a time"
printf '%s\n' $targets | xargs -P "$JOBS" -I{} bash -c 'run_one {}'

found=0
printf '\n%-20s %14s %9s %7s %7s %8s %9s\n' target executions exec/s cov ft corpus findings
for name in $targets; do
    work=build/fuzz/work/$name
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -n1)
    speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$work/log" | tail -n1)
    last=$(grep -E '^#[0-9]+' "$work/log" | tail -n1 || true)
    cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
    ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
    corpus=$(find "$work/corpus" -type f | wc -l)
    findings=$(find "$work/findings" -type f | wc -l)
    # A target that died before printing its statistics counts as a finding.
    if [ -z "$execs" ]; then findings=$((findings > 0 ? findings : 1)); fi
    [ "$findings" -gt 0 ] && found=1
    printf '%-20s %14s %9s %7s %7s %8s %9s\n' "$name" "${execs:-?}" "${speed:-?}" "${cov:-?}" "${ft:-?}" \
        "$corpus" "$findings"
done
if [ $found = 1 ]; then
    echo "fuzz: findings in build/fuzz/work/<target>/findings (logs beside them)" >&2
    exit 1
fi
