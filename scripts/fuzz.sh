#!/usr/bin/env bash
# Builds the fuzz targets (fuzz/, clang-14 -m32 with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer), replays every saved reproducer in fuzz/regressions/<target>/,
# then fuzzes each target for FUZZ_SECONDS (default 30) from its seed corpus fuzz/corpus/<target>/.
# Any crash, sanitizer report, leak, hang or broken check fails the run; what the fuzzer found is
# kept in build/hard-fuzz/artifacts/. Environment: FUZZ_SECONDS, FUZZ_TARGETS (a space-separated
# subset), FUZZ_BUILD (build folder).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
root=$(pwd)

bash scripts/setup.sh

seconds=${FUZZ_SECONDS:-30}
targets=(${FUZZ_TARGETS:-config_file cvar_command setting_pair punish_command name_change})
build=${FUZZ_BUILD:-$root/build/hard-fuzz}
mkdir -p "$build"
log="$build/build.log"

configure_and_build() { cmake -S fuzz --preset fuzz -B "$build" && cmake --build "$build" -j "$(pcw_jobs)"; }
if ! pcw_logged "$log" all configure_and_build; then
  echo "fuzz: the fuzz targets did not build"
  exit 1
fi

# Longest input each target gets: config.ini lines of 10,000 characters need room.
max_len() {
  case "$1" in
    config_file) echo 16384 ;;
    punish_command) echo 1024 ;;
    *) echo 4096 ;;
  esac
}

dictionary() {
  case "$1" in
    config_file | cvar_command | setting_pair) echo "$root/fuzz/dictionaries/settings.dict" ;;
    *) echo "$root/fuzz/dictionaries/$1.dict" ;;
  esac
}

export ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"

failed=()
runs_total=0
mkdir -p "$build/artifacts"
for target in "${targets[@]}"; do
  binary="$build/bin/fuzz_$target"
  if [ ! -x "$binary" ]; then
    echo "fuzz: no target $target"
    failed+=("$target")
    continue
  fi

  regressions="$root/fuzz/regressions/$target"
  if [ -d "$regressions" ] && [ -n "$(ls -A "$regressions")" ]; then
    if ! "$binary" -runs=1 "$regressions"/* >"$build/$target-regressions.log" 2>&1; then
      tail -n 40 "$build/$target-regressions.log"
      echo "fuzz: $target fails a saved reproducer (fuzz/regressions/$target/)"
      failed+=("$target")
      continue
    fi
  fi

  # New inputs go to the build's own corpus; the seeds in the tree stay as they are.
  corpus="$build/corpus/$target"
  mkdir -p "$corpus"
  start=$(date +%s)
  if "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$(max_len "$target")" \
    -dict="$(dictionary "$target")" -artifact_prefix="$build/artifacts/$target-" -print_final_stats=1 \
    "$corpus" "$root/fuzz/corpus/$target" >"$build/$target.log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/$target.log" | tail -1)
    runs_total=$((runs_total + ${runs:-0}))
    echo "fuzz: $target clean, ${runs:-?} runs in $(($(date +%s) - start)) s"
  else
    tail -n 60 "$build/$target.log"
    echo "fuzz: $target FAILED; reproducer: $(ls -t "$build/artifacts/$target-"* 2>/dev/null | head -1)"
    echo "fuzz: replay with $binary <reproducer>; keep it in fuzz/regressions/$target/ once mended"
    failed+=("$target")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: ${#failed[@]} of ${#targets[@]} targets failed: ${failed[*]}"
  exit 1
fi
echo "fuzz: ${#targets[@]} targets clean, $runs_total runs, ${seconds} s each"
