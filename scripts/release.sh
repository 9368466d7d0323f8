#!/usr/bin/env bash
# Installs what is missing, builds both binaries if needed and packs the release for operators:
#   dist/pacewarden-<version>.zip and .tar.gz, each holding
#     addons/pacewarden/{pacewarden.dll, pacewarden_i386.so, config.example.ini, README.txt}
#   (config.example.ini is package/config.ini: the archive holds no config.ini, so unpacking it
#   over an installed copy keeps the operator's; README.txt is the operator's guide
#   docs/operator.md without its parts about the source tree)
#   dist/SHA256SUMS
# The same sources give the same bytes: fixed time stamps (SOURCE_DATE_EPOCH, by default the
# last commit's time), fixed modes and owners, sorted names, no extra zip attributes, gzip -n.
# Every archive is unpacked again and compared with what went in.
#   --reproduce  also build the plugin in two fresh build folders, pack each, and require
#                identical archives (what a second machine with the same tools would get)
#   --out DIR    write the archives and SHA256SUMS into DIR instead of dist/
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
root=$PWD
reproduce=0
dist=$root/dist
while [ $# -gt 0 ]; do
  case "$1" in
    --reproduce) reproduce=1 ;;
    --out)
      [ $# -ge 2 ] || { echo "usage: scripts/release.sh [--reproduce] [--out DIR]" >&2; exit 2; }
      mkdir -p "$2"
      dist=$(cd "$2" && pwd)
      shift
      ;;
    *) echo "usage: scripts/release.sh [--reproduce] [--out DIR]" >&2; exit 2 ;;
  esac
  shift
done

version=$(sed -n 's/^project(pacewarden VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "release: no version in CMakeLists.txt" >&2; exit 1; }
name="pacewarden-$version"
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || echo 315532800)
fi
# Zip cannot store times before 1980.
[ "$SOURCE_DATE_EPOCH" -ge 315532800 ] || SOURCE_DATE_EPOCH=315532800
export SOURCE_DATE_EPOCH TZ=UTC LC_ALL=C
umask 022

layout="addons/
addons/pacewarden/
addons/pacewarden/README.txt
addons/pacewarden/config.example.ini
addons/pacewarden/pacewarden.dll
addons/pacewarden/pacewarden_i386.so"

pack() { # linux .so, windows .dll, output folder
  local so=$1 dll=$2 out=$3 stage
  stage=$(mktemp -d)
  mkdir -p "$stage/addons/pacewarden" "$out"
  cp "$so" "$stage/addons/pacewarden/pacewarden_i386.so"
  cp "$dll" "$stage/addons/pacewarden/pacewarden.dll"
  cp package/config.ini "$stage/addons/pacewarden/config.example.ini"
  python3 scripts/check-docs.py --release-readme >"$stage/addons/pacewarden/README.txt"
  find "$stage/addons" -type d -exec chmod 755 {} +
  find "$stage/addons" -type f -exec chmod 644 {} +
  find "$stage/addons" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
  rm -f "$out/$name.zip" "$out/$name.tar.gz"
  (cd "$stage" && printf '%s\n' "$layout" | zip -X -q -9 -@ "$out/$name.zip")
  (cd "$stage" && tar --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner \
    --format=gnu -cf - addons | gzip -n -9 >"$out/$name.tar.gz")
  (cd "$out" && sha256sum "$name.zip" "$name.tar.gz" >SHA256SUMS)
  verify "$stage" "$out"
  rm -rf "$stage"
}

verify() { # stage, output folder: exactly the layout, the same bytes
  local stage=$1 out=$2 check
  check=$(mktemp -d)
  [ "$(unzip -Z1 "$out/$name.zip")" = "$layout" ] || { echo "release: $name.zip does not hold exactly the layout" >&2; exit 1; }
  [ "$(tar -tzf "$out/$name.tar.gz" | sort)" = "$layout" ] || { echo "release: $name.tar.gz does not hold exactly the layout" >&2; exit 1; }
  mkdir "$check/zip" "$check/tar"
  unzip -q "$out/$name.zip" -d "$check/zip"
  tar -xzf "$out/$name.tar.gz" -C "$check/tar"
  diff -r "$stage/addons" "$check/zip/addons" >/dev/null || { echo "release: $name.zip unpacks to other bytes" >&2; exit 1; }
  diff -r "$stage/addons" "$check/tar/addons" >/dev/null || { echo "release: $name.tar.gz unpacks to other bytes" >&2; exit 1; }
  rm -rf "$check"
}

# What building and packing need (the toolchains, zip, python3): installed when missing.
bash scripts/setup.sh

# PCW_LINUX_BUILD / PCW_WINDOWS_BUILD name other build folders (configured here if new).
linux_build=${PCW_LINUX_BUILD:-build/linux}
windows_build=${PCW_WINDOWS_BUILD:-build/windows}
if [ "$linux_build" = build/linux ] && [ "$windows_build" = build/windows ]; then
  bash scripts/build.sh >/dev/null
else
  for pair in "$linux_build linux" "$windows_build windows"; do
    set -- $pair
    [ -f "$1/CMakeCache.txt" ] || cmake --preset "$2" -B "$1" >/dev/null
    cmake --build "$1" -j "$(pcw_jobs)" --target pacewarden pacewarden-sim >/dev/null
  done
fi
so=$linux_build/bin/pacewarden_i386.so
dll=$windows_build/bin/pacewarden.dll
bash scripts/check-binaries.sh "$so" "$dll"
pack "$root/$so" "$root/$dll" "$dist"
again=$(mktemp -d)
trap 'rm -rf "$again"' EXIT
pack "$root/$so" "$root/$dll" "$again"
cmp -s "$again/$name.zip" "$dist/$name.zip" && cmp -s "$again/$name.tar.gz" "$dist/$name.tar.gz" ||
  { echo "release: packing twice gave different archives" >&2; exit 1; }

if [ "$reproduce" = 1 ]; then
  for copy in a b; do
    for target in linux windows; do
      dir=$(mktemp -d "$root/build/release-$copy-$target.XXXX")
      cmake --preset "$target" -B "$dir" >/dev/null
      cmake --build "$dir" -j "$(pcw_jobs)" --target pacewarden >/dev/null
      eval "built_${copy}_${target}=$dir"
    done
  done
  pack "$built_a_linux/bin/pacewarden_i386.so" "$built_a_windows/bin/pacewarden.dll" "$again/a"
  pack "$built_b_linux/bin/pacewarden_i386.so" "$built_b_windows/bin/pacewarden.dll" "$again/b"
  for file in "$name.zip" "$name.tar.gz"; do
    cmp -s "$again/a/$file" "$again/b/$file" || { echo "release: two fresh builds gave different $file" >&2; exit 1; }
    cmp -s "$again/a/$file" "$dist/$file" || { echo "release: a fresh build gave another $file than build/linux and build/windows" >&2; exit 1; }
  done
  rm -rf "$built_a_linux" "$built_a_windows" "$built_b_linux" "$built_b_windows"
  echo "release: two fresh builds gave the same archives"
fi
echo "release: $dist/$name.zip $dist/$name.tar.gz $dist/SHA256SUMS"
cat "$dist/SHA256SUMS"
