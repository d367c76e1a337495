#!/usr/bin/python3
"""pandas DataFrame.to_sql(method="multi", chunksize=10000) through SQLAlchemy: the comparison point for the layer.

Same rows as bench.cpp: (INT, VARCHAR(30), DOUBLE, DATETIME, some NULLs). Server settings come from the
XLIMPORT_TEST_* variables of scripts/with-servers.sh.  Usage: pandas_bench.py ROWS [mysql,pg,sqlite]
"""
import datetime
import os
import sys
import tempfile
import time

import pandas as pd
import sqlalchemy
from sqlalchemy.engine import URL


def make_frame(count):
    base = datetime.datetime(1899, 12, 30)
    ids, names, values, created = [], [], [], []
    for i in range(count):
        ids.append(i + 1)
        names.append(None if i % 10 == 3 else "customer name %d" % (i * 7919 % 1000003))
        values.append(None if i % 13 == 5 else i * 0.37 - 1000.25)
        created.append(base + datetime.timedelta(days=43000.0 + (i % 500000) / 1440.0 + 0.000123))
    return pd.DataFrame({"id": ids, "name": names, "value": values, "created": created})


def run(label, engine, ddl, frame):
    with engine.begin() as conn:
        conn.exec_driver_sql("DROP TABLE IF EXISTS bench_rows")
        conn.exec_driver_sql(ddl)
    start = time.perf_counter()
    frame.to_sql("bench_rows", engine, if_exists="append", index=False, method="multi", chunksize=10000)
    seconds = time.perf_counter() - start
    with engine.connect() as conn:
        got = conn.exec_driver_sql("SELECT COUNT(*) FROM bench_rows").scalar()
    assert got == len(frame), got
    print("%-10s %-44s %9d rows %8.3f s %10.0f rows/s" % (label, "pandas to_sql(method=multi, chunksize=10000)",
                                                       len(frame), seconds, len(frame) / seconds), flush=True)


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 1000000
    targets = sys.argv[2] if len(sys.argv) > 2 else "mysql,pg,sqlite"
    frame = make_frame(count)
    env = os.environ
    if "mysql" in targets:
        url = URL.create("mysql+pymysql", username=env["XLIMPORT_TEST_MYSQL_USER"],
                         password=env["XLIMPORT_TEST_MYSQL_PASSWORD"], host=env["XLIMPORT_TEST_MYSQL_HOST"],
                         port=int(env["XLIMPORT_TEST_MYSQL_PORT"]), database=env["XLIMPORT_TEST_MYSQL_DATABASE"],
                         query={"charset": "utf8mb4"})
        run("MariaDB", sqlalchemy.create_engine(url),
            "CREATE TABLE bench_rows (id INT, name VARCHAR(30), value DOUBLE, created DATETIME(3)) ENGINE=InnoDB",
            frame)
    if "pg" in targets:
        url = URL.create("postgresql+psycopg2", username=env["XLIMPORT_TEST_PG_USER"],
                         password=env["XLIMPORT_TEST_PG_PASSWORD"], host=env["XLIMPORT_TEST_PG_HOST"],
                         port=int(env["XLIMPORT_TEST_PG_PORT"]), database=env["XLIMPORT_TEST_PG_DATABASE"])
        run("PostgreSQL", sqlalchemy.create_engine(url),
            "CREATE TABLE bench_rows (id INTEGER, name VARCHAR(30), value DOUBLE PRECISION, created TIMESTAMP(3))",
            frame)
    if "sqlite" in targets:
        with tempfile.TemporaryDirectory() as folder:
            engine = sqlalchemy.create_engine("sqlite:///" + os.path.join(folder, "bench.db"))
            run("SQLite", engine,
                "CREATE TABLE bench_rows (id INTEGER, name VARCHAR(30), value DOUBLE, created DATETIME)", frame)
            engine.dispose()


if __name__ == "__main__":
    main()
