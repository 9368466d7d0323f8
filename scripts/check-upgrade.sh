#!/usr/bin/env bash
# The release as an operator installs and upgrades it, by the lines its README.txt gives: packs
# a release (scripts/release.sh --out), installs it into a fake game folder with the guide's
# install lines, changes config.ini and leaves a log, makes every shipped file an older one,
# unpacks the release again over the installed copy with the same lines (the zip, then the
# tar.gz) and checks each time that config.ini and the log are kept and every shipped file is
# the new one. Also checks that the archive holds exactly the files the guide lists.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "check-upgrade: $*" >&2
  exit 1
}

bash scripts/release.sh --out "$work/dist" >/dev/null
version=$(sed -n 's/^project(pacewarden VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
name=pacewarden-$version
mkdir "$work/archive"
tar -xzf "$work/dist/$name.tar.gz" -C "$work/archive"
shipped=$work/archive/addons/pacewarden
guide=$shipped/README.txt

listed=$(grep -o '^addons/pacewarden/[^ ]*' "$guide" | sort)
archived=$(cd "$work/archive" && find addons -type f | sort)
[ "$listed" = "$archived" ] || fail "README.txt lists other files than the archive holds"

# The install lines: the guide's first sh block, with this version's archive names. Its first
# line unpacks the tar.gz; its comment gives the zip's line instead.
lines=$(awk '/^ *```sh$/ {inside = 1; next} inside && /^ *```$/ {exit} inside' "$guide" |
  sed 's/^ *//; s/pacewarden-[0-9][0-9.]*[0-9]\.\(zip\|tar\.gz\)/'"$name"'.\1/g')
[ -n "$lines" ] || fail "README.txt has no sh block with the install lines"
tar_lines=$(printf '%s\n' "$lines" | sed 's/ *# or: .*$//')
zip_lines=$(printf '%s\n' "$lines" | sed 's/^tar .*# or: \(.*\)$/\1/')
[ "$tar_lines" != "$zip_lines" ] || fail "README.txt's install lines give no zip line"

server=$work/server
mkdir -p "$server/cstrike"
cp "$work/dist/$name.zip" "$work/dist/$name.tar.gz" "$server/"
installed=$server/cstrike/addons/pacewarden
run() { # what, lines
  (cd "$server" && bash -euo pipefail -c "$2") >/dev/null || fail "the install lines ($1) failed"
}
make_older() {
  local file
  for file in "$shipped"/*; do
    echo older >"$installed/$(basename "$file")"
  done
}

run "first install" "$tar_lines"
cmp -s "$installed/config.ini" "$shipped/config.example.ini" || fail "the first install made no config.ini from the example"

# The operator's own settings, a day's log, and an older copy of every shipped file.
sed -i 's/^pcw_warn = 4$/pcw_warn = 7/' "$installed/config.ini"
grep -q '^pcw_warn = 7$' "$installed/config.ini" || fail "config.ini has no line pcw_warn = 4 to change"
cp "$installed/config.ini" "$work/operator.ini"
mkdir -p "$installed/logs"
echo 'L 01/01/2026 - 00:00:00: Loaded: Config Read.' >"$installed/logs/L_01_01_2026.log"
make_older

for archive in zip tar.gz; do
  if [ "$archive" = zip ]; then run "upgrade from the zip" "$zip_lines"; else run "upgrade from the tar.gz" "$tar_lines"; fi
  cmp -s "$installed/config.ini" "$work/operator.ini" || fail "upgrading from the $archive changed config.ini"
  grep -q 'Loaded: Config Read' "$installed/logs/L_01_01_2026.log" || fail "upgrading from the $archive lost the log"
  for file in "$shipped"/*; do
    cmp -s "$file" "$installed/$(basename "$file")" || fail "upgrading from the $archive left an older $(basename "$file")"
  done
  make_older
done
echo "check-upgrade: installed $name, changed config.ini, upgraded from the zip and the tar.gz: config.ini and the log kept, every shipped file new"
