#!/usr/bin/env bash
# Installs what is needed, builds with AddressSanitizer and UndefinedBehaviorSanitizer,
# and runs the whole test suite.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/install-deps.sh"
build_dir="${ORSANEL_TEST_BUILD_DIR:-$here/build/asan}"
"$here/scripts/build.sh" "$build_dir" -DCMAKE_BUILD_TYPE=Debug -DORSANEL_SANITIZE=ON -DORSANEL_TESTS=ON
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$here/scripts/lsan.supp:print_suppressions=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
cd "$build_dir"
# Without arguments, everything but the tests labelled slow (see the README).
args=("$@")
[ ${#args[@]} -gt 0 ] || args=(-LE slow)
ctest --output-on-failure -j "$(nproc)" "${args[@]}"
