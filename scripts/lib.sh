# What the scripts share: sourced by them (`source scripts/lib.sh`), never run. It changes no
# folder and no setting by being sourced; each step is a function the script calls.
# shellcheck shell=bash

PCW_ROOT=$(CDPATH= cd -- "$(dirname -- "${BASH_SOURCE[0]}")/.." && pwd)

# Compile jobs: PCW_JOBS on a machine shared with other work, else one per processor.
pcw_jobs() { echo "${PCW_JOBS:-$(nproc)}"; }

# Wine, quiet: no debug channels, and no Mono or Gecko installer asking at a new prefix.
pcw_wine_environment() {
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
}

# The prefix Wine works in: WINEPREFIX, else Wine's own default.
pcw_wine_prefix() { echo "${WINEPREFIX:-$HOME/.wine}"; }

# One wineserver for the prefix, kept alive between programs: each Wine start costs otherwise.
pcw_wineserver_persist() { wineserver -p >/dev/null 2>&1 </dev/null || true; }

# Ends the prefix's wineserver and with it Wine's services, which would outlive the scripts.
pcw_wineserver_stop() { wineserver -k >/dev/null 2>&1 || true; }

# Waits for the prefix's wineserver to leave. A persistent one never does, hence the limit.
pcw_wineserver_wait() { # seconds
  timeout "$1" wineserver -w || true
}

# ctest's summary in its output: "failed total", or nothing when ctest gave none.
pcw_ctest_summary() { # file with ctest's output
  sed -n 's/.*tests passed, \([0-9]*\) tests failed out of \([0-9]*\).*/\1 \2/p' "$1" | tail -1
}

# Runs a command with its output kept in a log; when it fails, shows the log's end.
pcw_logged() { # log file, lines shown on failure ("all" for the whole log), command...
  local log=$1 lines=$2
  shift 2
  "$@" >"$log" 2>&1 && return 0
  local status=$?
  if [ "$lines" = all ]; then cat "$log"; else tail -n "$lines" "$log"; fi
  return "$status"
}
