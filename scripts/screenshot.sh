#!/usr/bin/env bash
# Takes a screenshot of the importer's window under Xvfb, with the example workbook opened, a SQLite table
# connected and the mapping matched by name. For people to look at, not a test.
#   bash scripts/screenshot.sh [OUTPUT.png] [BUILD_DIR]     (defaults: build/screenshot.png, build/dev)
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build/screenshot.png}
build=${2:-build/dev}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DXLIMPORT_GUI=ON >/dev/null
fi
cmake --build "$build" --target window_demo -j2 >/dev/null
work=$(mktemp -d /tmp/xlimport-shot.XXXXXX)
demo_pid=""
cleanup() {
  if [ -n "$demo_pid" ]; then kill "$demo_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
sqlite3 "$work/example.db" \
  'CREATE TABLE orders (OrderNo INTEGER, Customer TEXT, Item VARCHAR(40), Quantity INTEGER, Price DOUBLE, OrderedAt DATETIME, Remark TEXT)'

cat >"$work/shoot.sh" <<SHOT
set -euo pipefail
export ASAN_OPTIONS=detect_leaks=0
"$build/tests/app/window_demo" examples/orders.xls "$work/example.db" orders >"$work/demo.out" 2>"$work/demo.err" &
pid=\$!
for _ in \$(seq 1 200); do
  grep -q ready "$work/demo.out" 2>/dev/null && xwininfo -root -tree | grep -q 'Excel' && break
  sleep 0.1
done
sleep 1
import -window root "$out"
kill \$pid
SHOT
mkdir -p "$(dirname "$out")"
xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" bash "$work/shoot.sh"
if [ -s "$work/demo.err" ]; then grep -v "^QStandardPaths" "$work/demo.err" >&2 || true; fi
echo "screenshot: $out"
