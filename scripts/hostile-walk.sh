#!/usr/bin/env bash
# Builds the command-line tool in Release (build/release) and walks every hostile fixture and every file of
# the shared corpus through it with the real limits: exit 0 or 1, under 10 s and 256 MB peak RSS each, a
# one-line message on failure. Then hostile mapping files and command-line values through `xlimport import`
# into a throwaway SQLite database (tests/hostile/mapping_walk.py: exit 0 or 1, 2 for wrong usage with the
# message on the first line, the same limits, no output line of 400 characters or more). (The ctest hostile_files_end_cleanly walks the marked files with the sanitizer
# build and generous limits.)
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DXLIMPORT_TESTS=OFF -DXLIMPORT_GUI=OFF >/dev/null
cmake --build "$build" --target xlimport
corpus=${XLIMPORT_CORPUS_DIR:-$PWD/../shared/corpus}
[ -f "$corpus/MANIFEST.tsv" ] || corpus=$PWD/../../shared/corpus
/usr/bin/python3 tests/hostile/hostile_walk.py "$build/cli/xlimport" "$PWD/tests/fixtures/hostile" "$corpus" \
  --all-corpus --seconds 10 --rss-mb 256
/usr/bin/python3 tests/hostile/mapping_walk.py "$build/cli/xlimport" "$PWD/examples/orders.xls" "$build/mapping-walk" \
  --seconds 10 --rss-mb 256
