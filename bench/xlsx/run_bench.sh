#!/bin/sh
# One run of the Open XML reading benchmark. Usage: bench/xlsx/run_bench.sh BUILD_DIR [ROWS]
# BUILD_DIR must be a release build configured with -DXLIMPORT_BENCH=ON (target xlsx_read_bench).
# BOOK=path reuses a workbook written earlier by make_big.py instead of writing a new one.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$1
rows=${2:-1000000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
book=${BOOK:-$work/big.xlsx}
if [ -z "${BOOK:-}" ]; then
  echo "writing $rows x 10 cells with xlsxwriter (constant memory)..."
  /usr/bin/python3 "$here/make_big.py" "$book" "$rows"
fi
ls -l "$book"
echo "ours:";     "$build/bench/xlsx/xlsx_read_bench" "$book" | tee "$work/ours.json"
echo "inflate:";  /usr/bin/python3 "$here/inflate_floor.py" "$book" | tee "$work/inflate.json"
echo "openpyxl:"; /usr/bin/python3 "$here/read_openpyxl.py" "$book" | tee "$work/openpyxl.json"
echo "sheetjs:"
(cd "$work" && npm install --silent --no-audit --no-fund xlsx >/dev/null 2>&1)
node --max-old-space-size=16000 "$here/read_sheetjs.js" "$work/node_modules/xlsx" "$book" | tee "$work/sheetjs.json"
/usr/bin/python3 - "$work" <<'PY'
import json, sys, os
w = sys.argv[1]
load = lambda n: json.load(open(os.path.join(w, n + ".json")))
ours, floor, opx, sjs = load("ours"), load("inflate"), load("openpyxl"), load("sheetjs")
for key in ("total_s", "cpu_s"):
    t = ours[key]
    print("%s: cells %d; ours %.2fs; openpyxl read-only %.2fs (%.1fx); xlsx npm %.2fs (%.1fx); "
          "inflate floor %.2fs (ours = %.2fx the floor)"
          % ("wall" if key == "total_s" else "processor", ours["cells"], t, opx[key], opx[key] / t, sjs[key],
             sjs[key] / t, floor[key], t / floor[key]))
print("peak memory %.1f bytes/cell" % (ours["peak_rss_bytes"] / ours["cells"]))
PY
