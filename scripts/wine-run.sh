#!/usr/bin/env bash
# Runs a Windows program under Wine, quietly, with one wineserver kept alive between runs, and
# ends when the program ends, with its exit status.
# The program writes into files, which are copied to this script's output as they grow: the
# program's own output is never a pipe of the caller. Wine's services, which the first program
# of a session starts and which outlive it (for good once the wineserver is persistent), inherit
# that output; on a pipe they would keep it open, and ctest or a "| grep" would wait forever.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh" || exit 2
pcw_wine_environment
pcw_wineserver_persist

output=$(mktemp -d "${TMPDIR:-/tmp}/wine-run.XXXXXX") || exit 2
program=
copies=()
stop() {
  [ -z "$program" ] || kill "$program" 2>/dev/null
  [ ${#copies[@]} -eq 0 ] || kill "${copies[@]}" 2>/dev/null
  rm -rf "$output"
}
trap 'stop; exit 130' INT TERM HUP

# The files are there before the copies start. A job in the background reads /dev/null unless
# told otherwise: the program keeps our input.
: >"$output/out"
: >"$output/err"
wine "$@" <&0 >>"$output/out" 2>>"$output/err" &
program=$!
# Each copy ends once the program has ended and the file is read to its end.
tail -s 0.1 -n +1 -f --pid="$program" "$output/out" &
copies+=($!)
tail -s 0.1 -n +1 -f --pid="$program" "$output/err" >&2 &
copies+=($!)
wait "$program"
status=$?
wait "${copies[@]}"
rm -rf "$output"
exit "$status"
