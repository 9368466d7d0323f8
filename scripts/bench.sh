#!/usr/bin/env bash
# Builds the benchmark (bench/) with the plugin as shipped (RelWithDebInfo) and runs it on both
# targets: Linux natively, Windows under Wine. Prints both tables and puts them, with the
# machine they ran on, into docs/benchmark.md between its two "bench" marker lines.
# The Windows figures are indicative only: Wine's VirtualProtect is not Windows'.
#
#   bash scripts/bench.sh [benchmark options]     e.g. --runs 201 --run-ms 2 --attach-runs 40
#
# Both programs run pinned to one processor (the last one; BENCH_CPU=<n> picks another,
# BENCH_CPU=none leaves them free), which keeps the spread down on a busy machine.
#
# Build folders: build/bench-linux and build/bench-windows. Not a test: nothing here is in ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
root=$(pwd)
doc=docs/benchmark.md

configure_and_build() { # preset
  cmake --preset "$1" && cmake --build --preset "$1" -j "$(pcw_jobs)" --target pacewarden-bench
}
build() { # preset, its folder build/<preset>
  if ! pcw_logged "build/$1.log" 40 configure_and_build "$1"; then
    echo "bench: the build in build/$1 failed (log: build/$1.log)" >&2
    exit 1
  fi
}

cpu=${BENCH_CPU:-$(($(nproc) - 1))}
pin=()
if [ "$cpu" != none ] && command -v taskset >/dev/null; then
  pin=(taskset -c "$cpu")
fi

mkdir -p build
build bench-linux
build bench-windows

echo "== Linux i386, native"
"${pin[@]}" build/bench-linux/bin/pacewarden-bench --config package/config.ini --markdown build/bench-linux/benchmark.md "$@"

echo
echo "== Windows i686, under Wine (indicative)"
# The shared wineserver is started unpinned, so that it does not keep the pinning.
pcw_wineserver_persist
(cd build/bench-windows/bin &&
  "${pin[@]}" "$root/scripts/wine-run.sh" ./pacewarden-bench.exe --config ../../../package/config.ini \
    --markdown ../benchmark.md "$@") | tr -d '\r'

model=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
machine="$model, $(nproc) logical processors, load average $(cut -d' ' -f1-3 /proc/loadavg)"
commit=$(git rev-parse --short HEAD 2>/dev/null || echo unknown)
results=$(mktemp)
trap 'rm -f "$results"' EXIT
{
  echo "<!-- bench:begin (written by scripts/bench.sh; edit outside the markers) -->"
  echo
  echo "Run of $(date -u '+%Y-%m-%d %H:%M UTC') on commit $commit (with the working tree as it was)."
  echo "Machine: $machine${pin:+, pinned to processor $cpu}; $(uname -sr); $(g++ --version | head -n 1); $(i686-w64-mingw32-g++-posix --version | head -n 1); $(wine --version)."
  echo
  cat build/bench-linux/benchmark.md
  cat build/bench-windows/benchmark.md
  echo "<!-- bench:end -->"
} >"$results"

if [ -f "$doc" ] && grep -q '^<!-- bench:begin' "$doc" && grep -q '^<!-- bench:end' "$doc"; then
  awk -v results="$results" '
    /^<!-- bench:begin/ { while ((getline line < results) > 0) print line; skipping = 1; next }
    /^<!-- bench:end/ { skipping = 0; next }
    !skipping { print }' "$doc" >"$doc.new"
  mv "$doc.new" "$doc"
else
  { echo "# Benchmark"; echo; cat "$results"; } >"$doc"
fi
echo
echo "bench: tables written to $doc"
