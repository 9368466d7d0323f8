#!/usr/bin/env bash
# Mutation run: applies small plausible faults to the plugin's code in src/ one at a time (a
# comparison flipped or made strict or non-strict, a condition negated, a statement removed,
# a constant changed by one, ...), rebuilds and runs the Linux unit and end-to-end tests for
# each, and prints every change that no test notices. Each worker works in its own copy of the
# tree under build/mutate-N; the source tree is only read, also when the run is interrupted.
# Changes listed in scripts/mutate-equivalent.txt (equivalent code) are not run.
# Usage: scripts/mutate.sh [-j WORKERS] [--build-jobs N] [--list] [FILE|FOLDER inside src/ ...]
# Needs the tools of scripts/setup.sh and python3. Exit status: 0 none survived, 1 some did.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 2

python3 scripts/mutate.py "$@" &
runner=$!
# The runner stops its builds and tests on these signals; wait for it to end before leaving.
trap 'kill -TERM "$runner" 2>/dev/null; wait "$runner"; exit 130' INT TERM HUP
wait "$runner"
