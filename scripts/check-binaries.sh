#!/usr/bin/env bash
# Checks that the two plugin binaries load where game servers run:
#   pacewarden_i386.so: no GLIBC symbol version above 2.17, no shared libstdc++ or libgcc_s,
#     libdl.so.2 needed, exactly the nine entry points exported, and it loads on this machine;
#   pacewarden.dll: exactly the nine plain entry point names, GiveFnptrsToDll at ordinal 1,
#     imports from Windows system libraries only, and it loads under Wine.
# usage: scripts/check-binaries.sh [pacewarden_i386.so] [pacewarden.dll]
# (default: build/linux/bin and build/windows/bin). The loading uses pacewarden-sim from the
# binary's own folder, else from build/linux/bin and build/windows/bin; PCW_SKIP_LOAD=1 skips it.
# Each loading has a time limit (PCW_LOAD_SECONDS, default 300), so that no run can hang it.
# Exits 1 with one line per finding.
set -uo pipefail
cd "$(dirname "$0")/.."
so=${1:-build/linux/bin/pacewarden_i386.so}
dll=${2:-build/windows/bin/pacewarden.dll}
max_glibc=2.17
exports="CreateInterface GetEngineFunctions GetEngineFunctions_Post GetEntityAPI2 GetEntityAPI2_Post GiveFnptrsToDll Meta_Attach Meta_Detach Meta_Query"
findings=0
load_seconds=${PCW_LOAD_SECONDS:-300}
finding() {
  echo "check-binaries: $*" >&2
  findings=$((findings + 1))
}

sim_for() { # binary, program name, fallback folder
  local beside
  beside="$(dirname "$1")/$2"
  if [ -f "$beside" ]; then echo "$beside"; else echo "$3/$2"; fi
}

# ---- Linux ----
if [ ! -f "$so" ]; then
  finding "$so: not found"
else
  newest=$(readelf -V --wide "$so" | grep -o 'GLIBC_[0-9][0-9.]*' | sed 's/GLIBC_//' | sort -uV | tail -1)
  if [ -z "$newest" ]; then
    finding "$so: no GLIBC symbol versions at all (readelf -V found none)"
  elif [ "$(printf '%s\n%s\n' "$newest" "$max_glibc" | sort -V | tail -1)" != "$max_glibc" ]; then
    finding "$so: needs GLIBC_$newest, newer than $max_glibc: $(objdump -T "$so" | grep "GLIBC_$newest" | awk '{print $NF}' | tr '\n' ' ')"
  fi
  needed=$(readelf -d --wide "$so" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  for library in $needed; do
    case "$library" in
      libstdc++* | libgcc_s*) finding "$so: needs the shared $library (link it statically)" ;;
    esac
  done
  echo "$needed" | grep -qx 'libdl.so.2' || finding "$so: libdl.so.2 is not NEEDED (old systems keep dlopen there)"
  exported=$(objdump -T "$so" | awk '$2 == "g" && $4 != "*UND*" {print $NF}' | sort | tr '\n' ' ' | sed 's/ $//')
  [ "$exported" = "$exports" ] || finding "$so: exports [$exported], expected exactly [$exports]"
  if [ "${PCW_SKIP_LOAD:-0}" != 1 ]; then
    sim=$(sim_for "$so" pacewarden-sim build/linux/bin)
    if [ ! -x "$sim" ]; then
      finding "$so: cannot test the loading, $sim is missing (build it first)"
    elif ! timeout "$load_seconds" "$sim" "$so" idle </dev/null 2>&1 | grep '^\[PCW\] Loaded: Version' >/dev/null; then
      finding "$so: does not load and attach on this machine ($sim $so idle)"
    fi
  fi
fi

# ---- Windows ----
if [ ! -f "$dll" ]; then
  finding "$dll: not found"
else
  dump=$(i686-w64-mingw32-objdump -p "$dll")
  base=$(echo "$dump" | sed -n 's/.*Ordinal Base \([0-9]*\).*/\1/p' | head -1)
  names=$(echo "$dump" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 's/^\s*\[ *\([0-9]*\)\] \(.*\)$/\1 \2/p')
  plain=$(echo "$names" | awk '{print $2}' | sort | tr '\n' ' ' | sed 's/ $//')
  [ "$plain" = "$exports" ] || finding "$dll: exports [$plain], expected exactly [$exports] under plain names"
  ordinal=$(echo "$names" | awk -v base="${base:-1}" '$2 == "GiveFnptrsToDll" {print $1 + base}')
  [ "$ordinal" = 1 ] || finding "$dll: GiveFnptrsToDll has ordinal ${ordinal:-none}, expected 1"
  for library in $(echo "$dump" | sed -n 's/^\s*DLL Name: //p'); do
    lower=$(echo "$library" | tr 'A-Z' 'a-z')
    case "$lower" in
      kernel32.dll | msvcrt.dll | user32.dll | advapi32.dll | ntdll.dll | api-ms-win-*) ;;
      *) finding "$dll: imports $library, which a Windows server does not have" ;;
    esac
  done
  if [ "${PCW_SKIP_LOAD:-0}" != 1 ]; then
    sim=$(sim_for "$dll" pacewarden-sim.exe build/windows/bin)
    if [ ! -f "$sim" ]; then
      finding "$dll: cannot test the loading, $sim is missing (build it first)"
    # wine-run.sh hands the program files for its output, so no Wine service can hold this pipe.
    elif ! timeout "$load_seconds" scripts/wine-run.sh "$sim" "$dll" idle </dev/null 2>&1 | tr -d '\r' |
      grep '^\[PCW\] Loaded: Version' >/dev/null; then
      finding "$dll: does not load and attach under Wine ($sim $dll idle)"
    fi
  fi
fi

if [ "$findings" -ne 0 ]; then
  echo "check-binaries: $findings finding(s)" >&2
  exit 1
fi
echo "check-binaries: $so and $dll are fine (GLIBC <= $max_glibc, static C++ runtime, nine exports, load)"
