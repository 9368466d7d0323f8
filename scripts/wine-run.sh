#!/usr/bin/env bash
# Runs a Windows program under Wine, quietly, with one wineserver kept alive between runs.
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
wineserver -p >/dev/null 2>&1 </dev/null || true
# The first program of a Wine session starts Wine's own services, which outlive it and would
# hold its output open (ctest then waits for them forever): start them with no output first.
if ! pgrep -f 'system32.services\.exe' >/dev/null 2>&1; then
  wine cmd /c exit >/dev/null 2>&1 </dev/null || true
fi
exec wine "$@"
