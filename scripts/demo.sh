#!/usr/bin/env bash
# The plugin's main job, end to end: builds both binaries, then loads each into the simulated
# server (the .so natively, the .dll under Wine), plays the built-in demo scenario (a map with
# players running, a speed hack, a name flood, a map change, detach) and shows the console and
# the log file the plugin wrote.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh >/dev/null
echo "built: build/linux/bin/pacewarden_i386.so build/windows/bin/pacewarden.dll"

export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '[General Options]\ndebug = 2\n' >"$work/config.ini"

run() { # title, runner..., binary
  local title=$1
  shift
  echo
  echo "=================== $title ==================="
  local root="$work/$title"
  mkdir -p "$root"
  (cd "$root" && "$@" --config ../config.ini --root . --keep builtin:demo)
  echo "--- the plugin's log: $(cd "$root" && ls cstrike/addons/pacewarden/logs/*)"
  cat "$root"/cstrike/addons/pacewarden/logs/*.log | tr -d '\r'
}

run linux "$PWD/build/linux/bin/pacewarden-sim" "$PWD/build/linux/bin/pacewarden_i386.so"
run windows "$PWD/scripts/wine-run.sh" "$PWD/build/windows/bin/pacewarden-sim.exe" "$PWD/build/windows/bin/pacewarden.dll"
