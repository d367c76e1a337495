#!/usr/bin/env bash
# OpenDocument against Open XML reading: writes ROWS x 10 (default 1,000,000) with bench/xlsx/make_big.py,
# converts it to .ods with LibreOffice, and times `xlimport sheets` (a whole load) and `xlimport dump` of
# both, one run each, with the Release build (build/release). Usage: bench/readers/ods.sh [ROWS]
set -euo pipefail
cd "$(dirname "$0")/../.."
rows=${1:-1000000}
work=build/bench-ods
mkdir -p "$work"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release --target xlimport >/dev/null
xlimport=build/release/cli/xlimport
if [ ! -f "$work/big-$rows.ods" ]; then
  /usr/bin/python3 bench/xlsx/make_big.py "$work/big-$rows.xlsx" "$rows"
  start=$(date +%s)
  soffice -env:UserInstallation="file://$PWD/$work/profile" --headless --convert-to ods --outdir "$work" \
    "$work/big-$rows.xlsx" >/dev/null 2>&1
  echo "LibreOffice conversion: $(($(date +%s) - start)) s"
fi
for file in "$work/big-$rows.xlsx" "$work/big-$rows.ods"; do
  echo "$(basename "$file"): $(unzip -l "$file" | awk '/content.xml|sheet1.xml/ {print $1}') bytes of sheet XML"
  /usr/bin/time -f "  sheets %e s, %M KB peak" "$xlimport" sheets "$file" >/dev/null
  /usr/bin/time -f "  dump   %e s, %M KB peak" "$xlimport" dump "$file" --format jsonl >/dev/null
done
