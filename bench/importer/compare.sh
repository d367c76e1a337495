#!/usr/bin/env bash
# Runs inside scripts/with-servers.sh: imports WORKBOOK into SQLite, MariaDB and PostgreSQL with xlimport,
# with pandas (read_excel + to_sql) and with csvkit (in2csv | csvsql --insert), timing each end to end, and
# prints rows/s and how much faster xlimport is.
#   compare.sh XLIMPORT WORKBOOK ROWS WORKDIR
set -euo pipefail
xlimport=$1 workbook=$2 rows=$3 work=$4
tools=${BENCH_TOOLS:-"xlimport pandas csvkit"}
databases=${BENCH_DATABASES:-"SQLite MariaDB PostgreSQL"}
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

run_xlimport() {  # database
  case $1 in
    SQLite) "$xlimport" import "$workbook" --table bench --database "$work/bench.db" --create-table ;;
    MariaDB) XLIMPORT_PASSWORD="$XLIMPORT_TEST_MYSQL_PASSWORD" "$xlimport" import "$workbook" --table bench \
      --provider MySQL --server "$XLIMPORT_TEST_MYSQL_HOST:$XLIMPORT_TEST_MYSQL_PORT" \
      --database "$XLIMPORT_TEST_MYSQL_DATABASE" --user "$XLIMPORT_TEST_MYSQL_USER" --create-table ;;
    PostgreSQL) XLIMPORT_PASSWORD="$XLIMPORT_TEST_PG_PASSWORD" "$xlimport" import "$workbook" --table bench \
      --provider PostgreSQL --server "$XLIMPORT_TEST_PG_HOST:$XLIMPORT_TEST_PG_PORT" \
      --database "$XLIMPORT_TEST_PG_DATABASE" --user "$XLIMPORT_TEST_PG_USER" --create-table ;;
  esac
}

here=$(cd "$(dirname "$0")" && pwd)
for database in $databases; do
  for tool in $tools; do
    reset_table "$database"
    start=$(now)
    status=0
    case $tool in
      xlimport) run_xlimport "$database" >"$work/$tool-$database.log" 2>&1 || status=$? ;;
      pandas) /usr/bin/python3 "$here/pandas_import.py" "$workbook" "$(url "$database")" bench \
        >"$work/$tool-$database.log" 2>&1 || status=$? ;;
      csvkit) { in2csv "$workbook" | csvsql --insert --no-inference --db "$(url "$database")" --tables bench; } \
        >"$work/$tool-$database.log" 2>&1 || status=$? ;;
    esac
    seconds=$(echo "$(now) - $start" | bc -l)
    written=$(count_rows "$database" 2>/dev/null || echo 0)
    if [ "$status" != 0 ] || [ "$written" != "$rows" ]; then
      echo "$tool into $database wrote $written rows, expected $rows; see $work/$tool-$database.log" >&2
      tail -5 "$work/$tool-$database.log" >&2
    fi
    printf '%s\t%s\t%.2f\t%s\n' "$database" "$tool" "$seconds" "$written" | tee -a "$results"
  done
done
reset_table SQLite

echo
printf '%-11s %-9s %10s %12s %14s\n' database tool seconds "rows/s" "xlimport is"
awk -F'\t' -v rows="$rows" '
  { key = $1; t[$1, $2] = $3; order[++n] = $1 "\t" $2 }
  END {
    for (i = 1; i <= n; i++) {
      split(order[i], p, "\t");
      base = t[p[1], "xlimport"];
      ratio = (p[2] == "xlimport" || base == "") ? "" : sprintf("%.1fx faster", t[p[1], p[2]] / base);
      printf "%-11s %-9s %10.2f %12d %14s\n", p[1], p[2], t[p[1], p[2]], rows / t[p[1], p[2]], ratio;
    }
  }' "$results"
