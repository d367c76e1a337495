#!/usr/bin/env bash
# The main job in one command: installs what the build needs, builds the release binaries, imports the
# example workbook examples/orders.xls into a fresh SQLite database (creating the table from the header row)
# and prints the rows it wrote.
#   bash scripts/run-example.sh [DATABASE_FILE]     (default: build/release/example.db)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DXLIMPORT_TESTS=OFF -DXLIMPORT_GUI=OFF >/dev/null
cmake --build build/release --target xlimport -j2
database=${1:-build/release/example.db}
rm -f "$database"
build/release/cli/xlimport import examples/orders.xls --table orders --database "$database" --create-table
echo
echo "Rows in table orders of $database:"
sqlite3 -header -column "$database" 'SELECT * FROM orders'
