#!/usr/bin/env bash
# Static checks: the layout of every C++ file (clang-format-14, .clang-format), clang-tidy-14
# (.clang-tidy) over the plugin for both targets and over the fuzz targets, and cppcheck
# (.cppcheck-suppressions) over the plugin and the fuzz targets, and the documentation pages
# (scripts/check-docs.py: links, anchors, the README's first commands, a row for every setting
# and command, every default and range against the code's settings tables, the release's
# README.txt; then tests/docs/check_docs_test.py, which shows it finds each kind of fault). Any
# finding fails the run.
# Usage: scripts/lint.sh [format] [tidy] [cppcheck] [docs]   (no argument: all four)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
root=$(pwd)

bash scripts/setup.sh

steps=("$@")
[ ${#steps[@]} -gt 0 ] || steps=(format tidy cppcheck docs)
jobs=$(pcw_jobs)
out=$root/build/hard-lint
mkdir -p "$out"
summary=()
status=0

cpp_files() { find "$@" -type f \( -name '*.cpp' -o -name '*.h' \) 2>/dev/null | sort; }

run_format() {
  local bad=0 file
  while read -r file; do
    if ! clang-format-14 --dry-run -Werror "$file" >/dev/null 2>&1; then
      echo "format: $file ($(clang-format-14 "$file" | diff "$file" - | grep -c '^[<>]') diff lines)"
      bad=$((bad + 1))
    fi
  done < <(cpp_files src sim tests fuzz)
  [ "$bad" -eq 0 ] || echo "format: fix with clang-format-14 -i <file>"
  summary+=("format $bad files")
  [ "$bad" -eq 0 ] || status=1
}

# A compilation database for each way the plugin is built (presets lint-linux, lint-windows and
# the fuzz tree's lint): the full tree is configured, into build/hard-lint/<linux|windows|fuzz>.
configure() { # source folder, preset, its folder
  if ! pcw_logged "$3.log" 30 cmake -S "$1" --preset "$2"; then
    echo "lint: configure failed ($3.log)"
    return 1
  fi
}

run_tidy() {
  local log=$out/clang-tidy.txt findings gcc_mingw
  if ! configure "$root" lint-linux "$out/linux" || ! configure "$root" lint-windows "$out/windows" ||
    ! configure "$root/fuzz" lint "$out/fuzz"; then
    status=1
    summary+=("clang-tidy not run")
    return
  fi
  # clang finds MinGW's C++ headers only under a numbered GCC folder; Debian's are "12-posix".
  gcc_mingw=$(find /usr/lib/gcc/i686-w64-mingw32 -maxdepth 1 -name '*-posix' | sort | tail -1)/include/c++
  : >"$log"
  {
    find src -name '*.cpp' ! -name os_windows.cpp | sort |
      xargs -P "$jobs" -n 1 clang-tidy-14 --quiet -p "$out/linux"
    find src -name '*.cpp' ! -name os_linux.cpp | sort |
      xargs -P "$jobs" -n 1 clang-tidy-14 --quiet -p "$out/windows" --extra-arg-before=--target=i686-w64-mingw32 \
        --extra-arg=-isystem"$gcc_mingw" --extra-arg=-isystem"$gcc_mingw/i686-w64-mingw32" \
        --extra-arg=-isystem"$gcc_mingw/backward"
    find fuzz -name '*.cpp' | sort | xargs -P "$jobs" -n 1 clang-tidy-14 --quiet -p "$out/fuzz"
  } >"$log" 2>"$log.stderr" || true
  # A file that clang-tidy could not read at all is a finding too.
  findings=$(cat "$log" "$log.stderr" | grep -E '(warning|error): ' | sort -u || true)
  if [ -n "$findings" ]; then
    grep -E -A3 '(warning|error): ' "$log" | head -n 200
    status=1
    summary+=("clang-tidy $(echo "$findings" | grep -c .) findings")
  else
    summary+=("clang-tidy 0 findings")
  fi
}

run_cppcheck() {
  local log=$out/cppcheck.txt count
  cppcheck --quiet --enable=warning,performance,portability,style --inline-suppr --std=c++17 --language=c++ \
    --platform=unix32 -I src -I fuzz --suppressions-list=.cppcheck-suppressions -j "$jobs" \
    --template='{file}:{line}:{column}: {severity}: {message} [{id}]' src fuzz 2>"$log" || true
  count=$(grep -c . "$log" || true)
  if [ "$count" -gt 0 ]; then
    cat "$log"
    status=1
  fi
  summary+=("cppcheck $count findings")
}

run_docs() {
  local found
  if found=$(python3 scripts/check-docs.py 2>&1); then
    summary+=("docs 0 findings")
  else
    echo "$found"
    summary+=("docs $(echo "$found" | grep -c .) findings")
    status=1
  fi
  if ! found=$(python3 tests/docs/check_docs_test.py 2>&1); then
    echo "$found"
    summary+=("check-docs test failed")
    status=1
  fi
}

for step in "${steps[@]}"; do
  case "$step" in
    format) run_format ;;
    tidy) run_tidy ;;
    cppcheck) run_cppcheck ;;
    docs) run_docs ;;
    *)
      echo "lint: unknown step $step (format, tidy, cppcheck, docs)"
      exit 2
      ;;
  esac
done

joined=$(printf '%s, ' "${summary[@]}")
echo "lint: ${joined%, }"
exit $status
