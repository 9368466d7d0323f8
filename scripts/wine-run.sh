#!/usr/bin/env bash
# Runs a Windows program under Wine, quietly, with one wineserver kept alive between runs.
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
wineserver -p >/dev/null 2>&1 </dev/null || true
# The first program of a Wine session starts Wine's own services, which outlive it and would
# hold its output open (ctest then waits for them forever): start them with no output first.
# Only this prefix's services count: another prefix's (another user's session) do not serve ours.
prefix=${WINEPREFIX:-$HOME/.wine}
services_running=false
for pid in $(pgrep -f 'system32.services\.exe' 2>/dev/null); do
  theirs=$(tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | sed -n 's/^WINEPREFIX=//p')
  [ "${theirs:-$HOME/.wine}" = "$prefix" ] && services_running=true
done
if ! $services_running; then
  wine cmd /c exit >/dev/null 2>&1 </dev/null || true
fi
exec wine "$@"
