#!/usr/bin/env bash
# The main job: sets up, builds, and runs the command-line tool on the example workbook.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DXLIMPORT_TESTS=OFF -DXLIMPORT_GUI=OFF >/dev/null
cmake --build build/release
if [ -x build/release/cli/xlimport ]; then
  build/release/cli/xlimport sheets examples/*.xls*
else
  echo "the command-line tool is not built yet"
fi
