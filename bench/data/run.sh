#!/usr/bin/env bash
# Insert throughput of the data access layer against each database's fastest path and pandas, servers up.
#   bash bench/data/run.sh [ROWS] [PANDAS_ROWS]
# Needs root (for the servers) and python3-pandas python3-sqlalchemy python3-pymysql python3-psycopg2.
set -euo pipefail
cd "$(dirname "$0")/../.."
rows=${1:-1000000}
pandas_rows=${2:-200000}
build=build/bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DXLIMPORT_BENCH=ON -DXLIMPORT_TESTS=OFF \
  -DXLIMPORT_GUI=OFF >/dev/null
cmake --build "$build" --target tabdata_bench -j2 >/dev/null
bash scripts/with-servers.sh bash -c "
  set -e
  '$build/bench/data/tabdata_bench' $rows
  /usr/bin/python3 bench/data/pandas_bench.py $pandas_rows
"
