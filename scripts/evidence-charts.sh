#!/usr/bin/env bash
# Draws the two charts of docs/evidence.md from real servers' traces (tests/data/traces holds
# the same files as ../shared/traces): an honest player at 5 packets a second on a lossy link,
# and a 2x speed hack behind the same loss, each replayed through the built plugin with the
# default settings. Needs the Linux build (bash scripts/build.sh). Prints each replay's lines.
set -euo pipefail
cd "$(dirname "$0")/.."
sim=build/linux/bin/pacewarden-sim
plugin=build/linux/bin/pacewarden_i386.so
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for run in hack-lowrate hack-lossy; do
  gzip -dc "tests/data/traces/$run.trace.gz" >"$work/$run.trace"
done
"$sim" --trace "$work/hack-lowrate.trace" --svg docs/evidence-honest.svg --slot 20 --from 60 --to 120 "$plugin" |
  grep '^trace-slot 20 '
"$sim" --trace "$work/hack-lossy.trace" --svg docs/evidence-hack.svg --slot 4 --from 15 --to 75 "$plugin" |
  grep '^trace-slot 4 '
echo "evidence-charts: docs/evidence-honest.svg docs/evidence-hack.svg"
