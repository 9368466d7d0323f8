#!/usr/bin/env bash
# Installs what building and testing need on Debian 12: CMake and Ninja, the two 32-bit
# toolchains (g++ -m32 and MinGW i686), Wine to run the Windows builds, GoogleTest's sources,
# clang 14 with libFuzzer and the sanitizer runtimes, clang-tidy, clang-format, cppcheck, zip for
# the release archive, and python3 for the mutation run (scripts/mutate.sh). Safe to run again:
# it installs only what is missing.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

packages=(cmake ninja-build g++ g++-multilib g++-mingw-w64-i686 binutils-mingw-w64-i686 googletest
  wine wine32:i386 clang-14 libclang-rt-14-dev clang-tidy-14 clang-format-14 cppcheck zip unzip python3)

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

missing=()
for package in "${packages[@]}"; do
  installed "$package" || missing+=("$package")
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "setup: installing ${missing[*]}"
  dpkg --print-foreign-architectures | grep -qx i386 || $sudo dpkg --add-architecture i386
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# A Wine prefix is made at the first start; make it now, quietly, without the Mono and Gecko prompts.
pcw_wine_environment
if [ ! -f "$(pcw_wine_prefix)/system.reg" ]; then
  echo "setup: creating the Wine prefix"
  wineboot -i </dev/null >/dev/null 2>&1 || true
  # Waits for the wineserver to write the new prefix and leave; one made persistent meanwhile
  # (scripts/bench.sh, scripts/wine-run.sh) never leaves, so the wait has a limit.
  pcw_wineserver_wait 120
fi
