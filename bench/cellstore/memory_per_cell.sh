#!/usr/bin/env bash
# Peak memory per cell of `xlimport sheets` on 1,000,000 rows x 10 columns written by xlsxwriter in
# constant-memory mode (inline strings; two of the ten columns distinct texts in every row), the workbook of
# bench/importer/make_workbook.py. Usage: bench/cellstore/memory_per_cell.sh [XLIMPORT] [ROWS]
# XLIMPORT defaults to build/release/cli/xlimport; the workbook is kept in /tmp between runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
xlimport=${1:-$root/build/release/cli/xlimport}
rows=${2:-1000000}
book=/tmp/xlimport-memory-per-cell-$rows.xlsx
if [ ! -f "$book" ]; then
  echo "writing $book ($rows rows x 10, xlsxwriter constant memory)"
  /usr/bin/python3 "$root/bench/importer/make_workbook.py" "$book.tmp.xlsx" "$rows"
  mv "$book.tmp.xlsx" "$book"
fi
measure=$(mktemp)
trap 'rm -f "$measure"' EXIT
/usr/bin/time -f "%e %U %M" -o "$measure" "$xlimport" sheets "$book" >/dev/null
read -r wall user kib <"$measure"
cells=$(((rows + 1) * 10))  # and the header row
awk -v w="$wall" -v u="$user" -v k="$kib" -v c="$cells" 'BEGIN {
  printf "cells %d  peak RSS %.1f MB  %.1f bytes/cell  wall %.2f s  user %.2f s\n", c, k / 1024, k * 1024 / c, w, u }'
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) (the machine may be shared)"
