#!/usr/bin/env bash
# Configures and builds both targets: build/linux (pacewarden_i386.so) and build/windows (pacewarden.dll).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
jobs=$(pcw_jobs)
for preset in linux windows; do
  cmake --preset "$preset" -DPCW_WERROR=ON >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done
