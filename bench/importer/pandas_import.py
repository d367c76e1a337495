#!/usr/bin/python3
"""The comparison: pandas read_excel + to_sql into the same database, in the usual way.

  /usr/bin/python3 bench/importer/pandas_import.py WORKBOOK DB_URL TABLE
"""
import sys

import pandas
import sqlalchemy


def main():
    workbook, url, table = sys.argv[1:4]
    frame = pandas.read_excel(workbook, sheet_name=0)
    engine = sqlalchemy.create_engine(url)
    with engine.begin() as connection:
        frame.to_sql(table, connection, if_exists="fail", index=False, chunksize=10000)
    print(len(frame))


if __name__ == "__main__":
    main()
