#!/usr/bin/env bash
# Runs inside scripts/with-servers.sh: imports WORKBOOK into SQLite, MariaDB and PostgreSQL with xlimport,
# with the database's own bulk load of the same rows from CSV (sqlite3 .import, psql \copy, LOAD DATA LOCAL
# INFILE), with pandas (read_excel + to_sql) and with csvkit (in2csv | csvsql --insert), timing each end to
# end; times `xlimport sheets` (reading the whole workbook, no database) once; prints rows/s and how the
# others compare with xlimport.
#   compare.sh XLIMPORT WORKBOOK ROWS WORKDIR [CSV] [PANDAS_WORKBOOK PANDAS_ROWS]
# CSV: the same rows as CSV (tool "bulk"). pandas reads PANDAS_WORKBOOK (PANDAS_ROWS rows) when given, and its
# time is scaled to ROWS rows linearly; the table says "scaled from N".
# BENCH_REPEAT=N (default 3) runs N rounds, each of `xlimport sheets` and every quick tool on every database in
# turn, so that a moment of load on the machine hits one round, not one tool; the table shows each tool's median
# round and every round. pandas and csvkit take minutes and run in the first round only.
set -euo pipefail
xlimport=$1 workbook=$2 rows=$3 work=$4
csv=${5:-}
pandas_workbook=${6:-$workbook}
pandas_rows=${7:-$rows}
tools=${BENCH_TOOLS:-"xlimport existing bulk pandas"}
databases=${BENCH_DATABASES:-"SQLite MariaDB PostgreSQL"}
repeat=${BENCH_REPEAT:-3}
results="$work/results.tsv"
: >"$results"

now() { date +%s.%N; }

reset_table() {  # database
  case $1 in
    SQLite) rm -f "$work/bench.db" ;;
    MariaDB) mariadb --no-defaults --socket="$XLIMPORT_TEST_MYSQL_SOCKET" -u"$XLIMPORT_TEST_MYSQL_USER" \
      -p"$XLIMPORT_TEST_MYSQL_PASSWORD" "$XLIMPORT_TEST_MYSQL_DATABASE" -e 'DROP TABLE IF EXISTS bench' ;;
    PostgreSQL) PGPASSWORD="$XLIMPORT_TEST_PG_PASSWORD" psql -X -q -h "$XLIMPORT_TEST_PG_HOST" \
      -p "$XLIMPORT_TEST_PG_PORT" -U "$XLIMPORT_TEST_PG_USER" -d "$XLIMPORT_TEST_PG_DATABASE" \
      -c 'DROP TABLE IF EXISTS bench' ;;
  esac
}

count_rows() {  # database
  case $1 in
    SQLite) sqlite3 "$work/bench.db" 'SELECT COUNT(*) FROM bench' ;;
    MariaDB) mariadb --no-defaults -N --socket="$XLIMPORT_TEST_MYSQL_SOCKET" -u"$XLIMPORT_TEST_MYSQL_USER" \
      -p"$XLIMPORT_TEST_MYSQL_PASSWORD" "$XLIMPORT_TEST_MYSQL_DATABASE" -e 'SELECT COUNT(*) FROM bench' ;;
    PostgreSQL) PGPASSWORD="$XLIMPORT_TEST_PG_PASSWORD" psql -X -A -t -h "$XLIMPORT_TEST_PG_HOST" \
      -p "$XLIMPORT_TEST_PG_PORT" -U "$XLIMPORT_TEST_PG_USER" -d "$XLIMPORT_TEST_PG_DATABASE" \
      -c 'SELECT COUNT(*) FROM bench' ;;
  esac
}

url() {  # database -> SQLAlchemy URL
  case $1 in
    SQLite) echo "sqlite:///$work/bench.db" ;;
    MariaDB) echo "mysql+pymysql://$XLIMPORT_TEST_MYSQL_USER:$XLIMPORT_TEST_MYSQL_PASSWORD@$XLIMPORT_TEST_MYSQL_HOST:$XLIMPORT_TEST_MYSQL_PORT/$XLIMPORT_TEST_MYSQL_DATABASE?charset=utf8mb4" ;;
    PostgreSQL) echo "postgresql+psycopg2://$XLIMPORT_TEST_PG_USER:$XLIMPORT_TEST_PG_PASSWORD@$XLIMPORT_TEST_PG_HOST:$XLIMPORT_TEST_PG_PORT/$XLIMPORT_TEST_PG_DATABASE" ;;
  esac
}

run_xlimport() {  # database [extra options]
  local extra=("${@:2}")
  case $1 in
    SQLite) "$xlimport" import "$workbook" --table bench --database "$work/bench.db" "${extra[@]}" ;;
    MariaDB) XLIMPORT_PASSWORD="$XLIMPORT_TEST_MYSQL_PASSWORD" "$xlimport" import "$workbook" --table bench \
      --provider MySQL --server "$XLIMPORT_TEST_MYSQL_HOST:$XLIMPORT_TEST_MYSQL_PORT" \
      --database "$XLIMPORT_TEST_MYSQL_DATABASE" --user "$XLIMPORT_TEST_MYSQL_USER" "${extra[@]}" ;;
    PostgreSQL) XLIMPORT_PASSWORD="$XLIMPORT_TEST_PG_PASSWORD" "$xlimport" import "$workbook" --table bench \
      --provider PostgreSQL --server "$XLIMPORT_TEST_PG_HOST:$XLIMPORT_TEST_PG_PORT" \
      --database "$XLIMPORT_TEST_PG_DATABASE" --user "$XLIMPORT_TEST_PG_USER" "${extra[@]}" ;;
  esac
}

# The table xlimport --create-table makes from the benchmark workbook, for the bulk loads.
create_table() {  # database
  local sql
  case $1 in
    SQLite) sql='CREATE TABLE bench (id INTEGER, code TEXT, qty INTEGER, price REAL, amount REAL, ordered_at DATETIME, customer TEXT, city TEXT, score INTEGER, note TEXT)' ;;
    MariaDB) sql='CREATE TABLE bench (id BIGINT, code TEXT, qty BIGINT, price DOUBLE, amount DOUBLE, ordered_at DATETIME, customer TEXT, city TEXT, score BIGINT, note TEXT)' ;;
    PostgreSQL) sql='CREATE TABLE bench (id BIGINT, code TEXT, qty BIGINT, price DOUBLE PRECISION, amount DOUBLE PRECISION, ordered_at TIMESTAMP, customer TEXT, city TEXT, score BIGINT, note TEXT)' ;;
  esac
  sql_in "$1" "$sql"
}

sql_in() {  # database statement
  case $1 in
    SQLite) sqlite3 "$work/bench.db" "$2" ;;
    MariaDB) mariadb --no-defaults --local-infile=1 --socket="$XLIMPORT_TEST_MYSQL_SOCKET" \
      -u"$XLIMPORT_TEST_MYSQL_USER" -p"$XLIMPORT_TEST_MYSQL_PASSWORD" "$XLIMPORT_TEST_MYSQL_DATABASE" -e "$2" ;;
    PostgreSQL) PGPASSWORD="$XLIMPORT_TEST_PG_PASSWORD" psql -X -q -v ON_ERROR_STOP=1 -h "$XLIMPORT_TEST_PG_HOST" \
      -p "$XLIMPORT_TEST_PG_PORT" -U "$XLIMPORT_TEST_PG_USER" -d "$XLIMPORT_TEST_PG_DATABASE" -c "$2" ;;
  esac
}

# The database's own loader reading the CSV file, into the table made beforehand (not timed).
run_bulk() {  # database
  case $1 in
    SQLite) sqlite3 "$work/bench.db" ".import --csv --skip 1 $csv bench" ;;
    MariaDB) sql_in MariaDB "LOAD DATA LOCAL INFILE '$csv' INTO TABLE bench CHARACTER SET utf8mb4 FIELDS TERMINATED BY ',' OPTIONALLY ENCLOSED BY '\"' LINES TERMINATED BY '\\r\\n' IGNORE 1 LINES" ;;
    PostgreSQL) sql_in PostgreSQL "\\copy bench FROM '$csv' WITH (FORMAT csv, HEADER true)" ;;
  esac
}

here=$(cd "$(dirname "$0")" && pwd)

# Reading alone: the whole workbook loaded and its sheets listed.
for round in $(seq 1 "$repeat"); do
  start=$(now)
  "$xlimport" sheets "$workbook" >"$work/sheets.log" 2>&1 || echo "xlimport sheets failed; see $work/sheets.log" >&2
  printf '%s\t%s\t%.2f\t%s\t%s\n' "-" "sheets" "$(echo "$(now) - $start" | bc -l)" "$rows" "$round" |
    tee -a "$results"

  for database in $databases; do
    for tool in $tools; do
      case $tool in pandas | csvkit) [ "$round" = 1 ] || continue ;; esac
      reset_table "$database"
      expected=$rows
      scale=1
      label=$tool
      status=0
      case $tool in
        bulk)
          if [ -z "$csv" ]; then echo "bulk needs the CSV file" >&2; continue; fi
          create_table "$database" ;;
        existing)
          label="xlimport, existing table"
          create_table "$database" ;;
        pandas)
          expected=$pandas_rows
          scale=$(echo "$rows / $pandas_rows" | bc -l)
          [ "$pandas_rows" != "$rows" ] && label="pandas (scaled from $pandas_rows)" ;;
      esac
      start=$(now)
      case $tool in
        xlimport) run_xlimport "$database" --create-table >"$work/$tool-$database.log" 2>&1 || status=$? ;;
        existing) run_xlimport "$database" >"$work/$tool-$database.log" 2>&1 || status=$? ;;
        bulk) run_bulk "$database" >"$work/$tool-$database.log" 2>&1 || status=$? ;;
        pandas) /usr/bin/python3 "$here/pandas_import.py" "$pandas_workbook" "$(url "$database")" bench \
          >"$work/$tool-$database.log" 2>&1 || status=$? ;;
        csvkit) { in2csv "$workbook" | csvsql --insert --no-inference --db "$(url "$database")" --tables bench; } \
          >"$work/$tool-$database.log" 2>&1 || status=$? ;;
      esac
      seconds=$(echo "($(now) - $start) * $scale" | bc -l)
      written=$(count_rows "$database" 2>/dev/null || echo 0)
      if [ "$status" != 0 ] || [ "$written" != "$expected" ]; then
        echo "$tool into $database wrote $written rows, expected $expected; see $work/$tool-$database.log" >&2
        tail -5 "$work/$tool-$database.log" >&2
      fi
      printf '%s\t%s\t%.2f\t%s\t%s\n' "$database" "$label" "$seconds" "$written" "$round" | tee -a "$results"
    done
  done
done
reset_table SQLite

echo
/usr/bin/python3 - "$results" "$rows" <<'PY'
import statistics, sys
rounds = {}
for line in open(sys.argv[1]):
    database, tool, seconds, _written, _round = line.rstrip("\n").split("\t")
    rounds.setdefault((database, tool), []).append(float(seconds))
rows = int(sys.argv[2])
median = {key: statistics.median(times) for key, times in rounds.items()}
sheets = median.get(("-", "sheets"))
print("%-11s %-30s %8s %11s %14s  %s" % ("database", "tool", "median s", "rows/s", "vs xlimport", "rounds"))
for (database, tool), times in rounds.items():
    base = median.get((database, "xlimport"))
    ratio = "" if tool == "xlimport" or not base else "%.2fx its time" % (median[database, tool] / base)
    print("%-11s %-30s %8.2f %11d %14s  %s" % (database, tool, median[database, tool], rows / median[database, tool],
                                               ratio, " ".join("%.2f" % t for t in times)))
print()
for database in dict.fromkeys(d for d, _ in rounds if d != "-"):
    bulk = median.get((database, "bulk"))
    if sheets is None or bulk is None:
        continue
    limit = 1.2 * max(sheets, bulk)
    for tool in ("xlimport", "xlimport, existing table"):
        if (database, tool) in median:
            seconds = median[database, tool]
            print("%s %s: %.2f s, limit 1.2 x max(sheets, bulk) = %.2f s: %s" % (
                database, tool, seconds, limit, "within" if seconds <= limit else "over"))
    pandas = [t for d, t in median if d == database and t.startswith("pandas")]
    if pandas and (database, "xlimport") in median:
        print("%s pandas / xlimport --create-table: %.1fx" % (
            database, median[database, pandas[0]] / median[database, "xlimport"]))
PY
