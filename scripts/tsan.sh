#!/usr/bin/env bash
# Builds with ThreadSanitizer and runs the tests where the interface thread and the workers use
# the store at the same time. Any report of ThreadSanitizer fails the run.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/install-deps.sh"
build_dir="${ORSANEL_TSAN_BUILD_DIR:-$here/build/tsan}"
tests=(shared_store_threads_test database_test company_repository_test)
cmake -S "$here" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORSANEL_TSAN=ON -DORSANEL_TESTS=ON
nice cmake --build "$build_dir" -j "$(nproc)" --target "${tests[@]}"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$here/scripts/tsan.supp${TSAN_OPTIONS:+:$TSAN_OPTIONS}"
for t in "${tests[@]}"; do
  "$build_dir/tests/$t"
done
