#!/usr/bin/env bash
# The long randomized run of the plugin in the simulated server (tests/soak).
#
#   scripts/soak.sh --hours 2                  two hours of game time, a fresh seed
#   scripts/soak.sh --seed S --steps N         replays a run (a failure prints both numbers)
#   scripts/soak.sh --seconds 600              ten minutes of wall time
# Target: --target linux (default), windows (under Wine) or sanitize (the Linux build with
# AddressSanitizer and UndefinedBehaviorSanitizer, preset linux-sanitize). --build-dir DIR
# uses another configured tree of that target instead of the preset's folder.
# Several seeds one after the other: --runs N (seeds S, S+1, ...).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

target=linux
build_dir=""
seed=""
runs=1
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --target) target="$2"; shift 2 ;;
    --build-dir) build_dir="$2"; shift 2 ;;
    --seed) seed="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --hours|--steps|--seconds) args+=("$1" "$2"); shift 2 ;;
    --verbose) args+=("$1"); shift ;;
    -h|--help) sed -n '2,11p' "$0"; exit 0 ;;
    *) echo "soak.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
[ ${#args[@]} -gt 0 ] || args=(--hours 1)
[ -n "$seed" ] || seed=$(( $(date +%s) % 1000000 ))

case "$target" in
  linux|windows|linux-sanitize) preset="$target" ;;
  sanitize) preset=linux-sanitize ;;
  *) echo "soak.sh: unknown target $target" >&2; exit 2 ;;
esac
if [ -z "$build_dir" ]; then
  build_dir="build/$preset"
  cmake --preset "$preset" >/dev/null
fi
cmake --build "$build_dir" --target soak_run -j "$(pcw_jobs)" >/dev/null

run=(env)
program="$build_dir/bin/soak_run"
if [ "$preset" = windows ]; then
  run=(scripts/wine-run.sh)
  program="$program.exe"
elif [ "$preset" = linux-sanitize ]; then
  run=(env ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1")
fi

status=0
for ((i = 0; i < runs; i++)); do
  if ! "${run[@]}" "$program" --seed $((seed + i)) "${args[@]}"; then
    status=1
  fi
done
[ "$preset" != windows ] || pcw_wineserver_stop
exit $status
