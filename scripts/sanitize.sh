#!/usr/bin/env bash
# Builds the Linux i386 tree with AddressSanitizer and UndefinedBehaviorSanitizer and warnings
# as errors (preset linux-sanitize: plugin, simulated server and tests all instrumented,
# build/linux-sanitize) and runs the whole test suite there. Any sanitizer report fails the
# run, as does a failed test.
# Environment: SANITIZE_JOBS, tests run at once (default 4).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

bash scripts/setup.sh

build=build/linux-sanitize
mkdir -p "$build"
build_sanitized() { cmake --preset linux-sanitize -DPCW_WERROR=ON && cmake --build --preset linux-sanitize -j "$(pcw_jobs)"; }
if ! pcw_logged "$build/build.log" 60 build_sanitized; then
  echo "sanitize: the sanitizer build failed (log: $build/build.log)"
  exit 1
fi

log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
# Every test case is a process of its own, so they can run side by side.
ctest --preset linux-sanitize -j "${SANITIZE_JOBS:-4}" >"$log" 2>&1 || status=1
# Passing tests stay in the log; failures, their output and ctest's summary are shown.
grep -vE '^ *Start +[0-9]+: |Test +#[0-9]+: .* Passed' "$log" || true

# A report that a test swallowed (a death test, a child process) still counts.
reports=$(grep -cE 'ERROR: (Address|Leak)Sanitizer|runtime error:' "$build/Testing/Temporary/LastTest.log" || true)
summary=$(pcw_ctest_summary "$log")
if [ -z "$summary" ]; then
  echo "sanitize: ctest gave no summary"
  exit 1
fi
read -r bad all <<<"$summary"
if [ "$reports" -gt 0 ]; then
  grep -E -A8 'ERROR: (Address|Leak)Sanitizer|runtime error:' "$build/Testing/Temporary/LastTest.log" | head -n 80
  status=1
fi
[ "$bad" -eq 0 ] || status=1
echo "sanitize: $((all - bad)) of $all tests passed under ASan+UBSan (i386), $reports sanitizer reports"
exit $status
