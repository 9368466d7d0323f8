#!/usr/bin/env bash
# The command clock check's figures, measured through the built plugin on the simulated server
# in fast-forward: time to punish each speed hack (median and worst over the seeds) and false
# punishments of honest players on each connection (1024 player-hours each by default).
# Writes docs/clock-figures.md (the table) and docs/clock.svg (the chart).
#
#   bash scripts/clock-figures.sh [--config FILE] [--jobs N] [--seeds N] [--player-hours H] [--out DIR]
#
# --config: your config.ini (its [Clock Check] settings are measured; the check is switched on
# and its punishment replaced by a marker). --jobs: processes at once (default 8).
set -euo pipefail
cd "$(dirname "$0")/.."
sim=build/linux/bin/pacewarden-sim
jobs=8
seeds=12
hours=1024
out=docs
config=()
while [ $# -gt 0 ]; do
  case "$1" in
    --config) config=(--config "$2"); shift 2 ;;
    --jobs) jobs="$2"; shift 2 ;;
    --seeds) seeds="$2"; shift 2 ;;
    --player-hours) hours="$2"; shift 2 ;;
    --out) out="$2"; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
[ -x "$sim" ] || { echo "build first: bash scripts/build.sh" >&2; exit 1; }
mkdir -p "$out"
results=$(mktemp)
trap 'rm -f "$results"' EXIT
start=$(date +%s)
"$sim" --clock-jobs --seeds "$seeds" --player-hours "$hours" |
  xargs -P "$jobs" -I{} "$sim" "${config[@]}" --clock-job "{}" - >>"$results"
"$sim" "${config[@]}" --clock-figures --results "$results" --svg "$out/clock.svg" - | tee "$out/clock-figures.md"
echo "measured in $(($(date +%s) - start)) s with $jobs processes"
