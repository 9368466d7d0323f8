#!/usr/bin/env bash
# The plugin's main job, end to end: builds both binaries, then loads each into the simulated
# server (the .so natively, the .dll under Wine) with pacewarden-sim, plays the built-in demo
# scenario (players running, a speed hack, a name flood, a map change, detach), and shows the
# server console, the closing table of warnings and punishments, and the log the plugin wrote.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
bash scripts/setup.sh
bash scripts/build.sh >/dev/null
echo "built: build/linux/bin/pacewarden_i386.so build/windows/bin/pacewarden.dll"

pcw_wine_environment
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

run() { # title, then the command that starts pacewarden-sim and the plugin binary
  local title=$1
  shift
  echo
  echo "=================== $title ==================="
  mkdir -p "$work/$title"
  (cd "$work/$title" && "$@" --log-dir logs demo)
  for log in "$work/$title"/logs/*.log; do
    echo "--- the plugin's log file $(basename "$log"):"
    tr -d '\r' <"$log"
  done
}

run linux "$PWD/build/linux/bin/pacewarden-sim" "$PWD/build/linux/bin/pacewarden_i386.so"
run windows "$PWD/scripts/wine-run.sh" "$PWD/build/windows/bin/pacewarden-sim.exe" "$PWD/build/windows/bin/pacewarden.dll"
