#!/usr/bin/env bash
# Installs what is missing, builds both targets and runs every test: the unit, end-to-end,
# command-line and randomized tests of both targets (Linux natively, Windows under Wine), the
# checks of the shipped binaries, an install and upgrade of the release archive by the guide's
# lines, the whole Linux suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, each fuzz target for a bounded time, and the static checks.
# Ends with one line "N passed, N failed" over all of them.
set -uo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
bash scripts/setup.sh || exit 1
bash scripts/build.sh || { echo "0 passed, 1 failed"; exit 1; }

pcw_wine_environment
passed=0
failed=0

run_ctest() { # preset
  echo "== tests: $1"
  local log
  log=$(mktemp)
  ctest --preset "$1" -j 4 2>&1 | tee "$log"
  local summary
  summary=$(pcw_ctest_summary "$log")
  rm -f "$log"
  if [ -z "$summary" ]; then
    echo "test.sh: ctest --preset $1 gave no summary"
    failed=$((failed + 1))
    return
  fi
  local bad all
  read -r bad all <<<"$summary"
  passed=$((passed + all - bad))
  failed=$((failed + bad))
}

run_check() { # name, command...
  local name=$1
  shift
  echo "== check: $name"
  if "$@"; then
    passed=$((passed + 1))
  else
    echo "test.sh: check $name failed"
    failed=$((failed + 1))
  fi
}

run_ctest linux
run_ctest windows
run_check binaries bash scripts/check-binaries.sh
run_check upgrade bash scripts/check-upgrade.sh
run_check sanitizers bash scripts/sanitize.sh
run_check fuzz env FUZZ_SECONDS="${FUZZ_SECONDS:-20}" bash scripts/fuzz.sh
run_check lint bash scripts/lint.sh

pcw_wineserver_stop
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
