#!/usr/bin/env bash
# Builds the benchmark in Release, writes a large workbook with xlsxwriter (constant_memory; over 200 MB of
# sheet XML) under bench/data/ unless it is already there, and runs the benchmark on it.
set -euo pipefail
cd "$(dirname "$0")/../.."
data=bench/data/big_sheet.xlsx
mkdir -p bench/data
if [ ! -f "$data" ]; then
  /usr/bin/python3 bench/zip/make_big_sheet.py "$data" "${BIG_SHEET_MB:-220}"
fi
unzip -l "$data" | grep worksheets
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DXLIMPORT_BENCH=ON -DXLIMPORT_TESTS=OFF \
  -DXLIMPORT_GUI=OFF >/dev/null
cmake --build build/bench --target zipxml_bench -j2
ZIPXML_BENCH_FILE="$data" build/bench/bench/zip/zipxml_bench "$@"
