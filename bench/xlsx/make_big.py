#!/usr/bin/python3
"""Writes the benchmark workbook: ROWS rows x 10 columns of numbers, repeated strings and dates, with
xlsxwriter in constant-memory mode. Usage: make_big.py OUT.xlsx [ROWS]"""
import datetime
import sys

import xlsxwriter


def main():
    path = sys.argv[1]
    rows = int(sys.argv[2]) if len(sys.argv) > 2 else 1000000
    wb = xlsxwriter.Workbook(path, {"constant_memory": True})
    ws = wb.add_worksheet("Data")
    date = wb.add_format({"num_format": "yyyy-mm-dd"})
    names = ["alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"]
    base = datetime.date(2000, 1, 1)
    for r in range(rows):
        ws.write_number(r, 0, r)
        ws.write_number(r, 1, r * 0.25)
        ws.write_number(r, 2, r * 1.1)
        ws.write_string(r, 3, names[r % 8])
        ws.write_string(r, 4, "item %d" % (r % 1000))
        ws.write_datetime(r, 5, base + datetime.timedelta(days=r % 9000), date)
        ws.write_number(r, 6, -r)
        ws.write_number(r, 7, r % 97)
        ws.write_string(r, 8, names[(r * 7) % 8])
        ws.write_number(r, 9, r / 3.0)
    wb.close()


if __name__ == "__main__":
    main()
