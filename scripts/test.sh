#!/usr/bin/env bash
# Installs what is missing, builds both targets and runs every test: Linux natively,
# Windows under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh

export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineserver -p >/dev/null 2>&1 || true

passed=0
failed=0
status=0
for preset in linux windows; do
  echo "== tests: $preset"
  log=$(mktemp)
  if ctest --preset "$preset" -j 4 2>&1 | tee "$log"; then :; fi
  total=$(sed -n 's/.*tests passed, \([0-9]*\) tests failed out of \([0-9]*\).*/\1 \2/p' "$log" | tail -1)
  if [ -z "$total" ]; then
    echo "test.sh: ctest for $preset gave no summary" >&2
    status=1
    continue
  fi
  read -r bad all <<<"$total"
  passed=$((passed + all - bad))
  failed=$((failed + bad))
  [ "$bad" -eq 0 ] || status=1
  rm -f "$log"
done
wineserver -k >/dev/null 2>&1 || true
echo "$passed passed, $failed failed"
exit $status
