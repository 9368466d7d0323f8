#!/usr/bin/env bash
# Runs a Windows program under Wine, quietly, with one wineserver kept alive between runs.
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
wineserver -p >/dev/null 2>&1 || true
exec wine "$@"
