#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer) and
# runs each for SECONDS, then prints the executions and findings of each target.
#
#   tools/run_fuzzers.sh SECONDS [TARGET...]     targets: sirene_page bodacc_answer naf_csv search_query raw_source
#                                                         backup_validation
#
# ORSANEL_FUZZ_JOBS=N runs N processes side by side for each target (libFuzzer's -jobs and
# -workers, sharing its corpus); ORSANEL_FUZZ_RUNS=R stops each target after about R executions in
# all (R/N a process), or at SECONDS, whichever comes first.
#
# Each target keeps its corpus in build/fuzz/corpus/TARGET between runs; the seeds are made anew
# from the fake registry's answers and from backups made by the program. A finding (crash, sanitizer report, broken promise, leak,
# time-out) is saved as build/fuzz/findings/TARGET-*, and the script then ends with status 1.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:?usage: tools/run_fuzzers.sh SECONDS [TARGET...]}"
"$here/scripts/install-deps.sh"
shift
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(sirene_page bodacc_answer naf_csv search_query raw_source backup_validation)

build="${ORSANEL_FUZZ_BUILD_DIR:-$here/build/fuzz}"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DORSANEL_FUZZ=ON -DORSANEL_TESTS=OFF >/dev/null
binaries=(make_fuzz_seeds)
for t in "${targets[@]}"; do binaries+=("${t}_fuzz"); done
nice cmake --build "$build" -j "$(nproc)" --target "${binaries[@]}"

rm -rf "$build/seeds"
"$build/tests/fuzz/make_fuzz_seeds" "$build/seeds" "$here/resources/naf_rev2.csv"
mkdir -p "$build/findings" "$build/logs"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

jobs="${ORSANEL_FUZZ_JOBS:-1}"
limit=()
if [ -n "${ORSANEL_FUZZ_RUNS:-}" ]; then limit=(-runs=$(( (ORSANEL_FUZZ_RUNS + jobs - 1) / jobs ))); fi

total=0
failed=0
rows=()
for t in "${targets[@]}"; do
  mkdir -p "$build/corpus/$t" "$build/seeds/$t"
  before=$(find "$build/findings" -name "$t-*" | wc -l)
  log="$build/logs/$t.log"
  # Backups are whole database files, some pages long.
  max_len=16384
  [ "$t" != backup_validation ] || max_len=65536
  options=(-max_total_time="$seconds" -max_len="$max_len" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1
           -artifact_prefix="$build/findings/$t-" "${limit[@]}")
  status=0
  started=$(date +%s)
  if [ "$jobs" -gt 1 ]; then
    # Each job writes its own fuzz-N.log in the current folder, which libFuzzer then copies into
    # its own output.
    rm -rf "$build/logs/$t-jobs"
    mkdir -p "$build/logs/$t-jobs"
    (cd "$build/logs/$t-jobs" && nice "$build/tests/fuzz/${t}_fuzz" -jobs="$jobs" -workers="$jobs" "${options[@]}" \
      "$build/corpus/$t" "$build/seeds/$t") >"$log" 2>&1 || status=$?
    if grep -qE '^==[0-9]+==ERROR|BROKEN PROMISE|^SUMMARY: ' "$build/logs/$t-jobs"/fuzz-*.log 2>/dev/null; then status=1; fi
  else
    nice "$build/tests/fuzz/${t}_fuzz" "${options[@]}" "$build/corpus/$t" "$build/seeds/$t" >"$log" 2>&1 || status=$?
  fi
  elapsed=$(( $(date +%s) - started ))
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | awk '{ n += $1 } END { print n + 0 }')
  found=$(( $(find "$build/findings" -name "$t-*" | wc -l) - before ))
  if [ "$status" -ne 0 ] && [ "$found" -eq 0 ]; then found=1; fi
  [ "$found" -eq 0 ] || failed=1
  total=$((total + runs))
  rows+=("$(printf '%-15s %8ss %14s %10s/s %9s' "$t" "$elapsed" "$runs" "$((runs / (elapsed > 0 ? elapsed : 1)))" "$found")")
done

printf '%-15s %9s %14s %12s %9s\n' target time executions speed findings
printf '%s\n' "${rows[@]}"
printf '%-15s %9s %14s\n' total "" "$total"
if [ "$failed" -ne 0 ]; then
  echo "Findings saved in $build/findings; libFuzzer's reports in $build/logs." >&2
  exit 1
fi
