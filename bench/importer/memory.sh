#!/usr/bin/env bash
# Peak memory (maximum resident set size from /usr/bin/time -v) and time of `xlimport import` into SQLite:
#   - the whole sheet of WORKBOOK (1,000,000 rows x 10 columns, inline strings),
#   - rows 900001..900100 of the same sheet (the reading stops after its end row),
#   - the last sheet of BIG (5 sheets of 1,000,000 rows: 5,000,000 rows in the file; one sheet holds at most
#     1,048,576 rows, so a larger file has more sheets),
#   - and `xlimport sheets`, which loads every cell of every sheet, on both files, for comparison.
#   memory.sh XLIMPORT WORKBOOK BIG WORKDIR
set -euo pipefail
xlimport=$1 workbook=$2 big=$3 work=$4

measure() {  # label command...
  local label=$1
  shift
  rm -f "$work/memory.db"
  /usr/bin/time -v "$@" >"$work/memory-run.log" 2>"$work/memory-time.log" || {
    echo "$label failed; see $work/memory-run.log" >&2
    tail -5 "$work/memory-run.log" >&2
  }
  local rss seconds
  rss=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/memory-time.log")
  seconds=$(awk -F': ' '/Elapsed \(wall clock\)/ { print $2 }' "$work/memory-time.log")
  printf '%-46s %10.1f MB %12s\n' "$label" "$(echo "$rss / 1024" | bc -l)" "$seconds"
}

printf '%-46s %13s %12s\n' run "peak RSS" "wall clock"
into=(--table bench --database "$work/memory.db" --create-table)
measure "import, 1M rows" "$xlimport" import "$workbook" "${into[@]}"
measure "import --start 900001 --end 900100, 1M rows" "$xlimport" import "$workbook" "${into[@]}" \
  --start 900001 --end 900100
measure "import of sheet 5 of 5, 5M rows in the file" "$xlimport" import "$big" "${into[@]}" --sheet 5
measure "sheets (whole load), 1M rows" "$xlimport" sheets "$workbook"
measure "sheets (whole load), 5M rows in the file" "$xlimport" sheets "$big"
