#!/usr/bin/python3
"""Writes the benchmark workbook: a header row and N rows of 10 columns (integers, texts, floats, date-times).

  /usr/bin/python3 bench/importer/make_workbook.py OUT.xlsx [ROWS] [SHEETS]
        (xlsxwriter in constant-memory mode, so texts are inline strings; SHEETS sheets of ROWS rows each,
        named Data, Data2, ...: a sheet holds at most 1,048,575 rows under its header)
  /usr/bin/python3 bench/importer/make_workbook.py OUT.xls [ROWS]     (xlwt; at most 65,535 rows)
  /usr/bin/python3 bench/importer/make_workbook.py OUT.csv [ROWS]     (the same rows as CSV with a header,
        date-times as YYYY-MM-DD HH:MM:SS, for the databases' own bulk loads)
"""
import datetime
import random
import sys

HEADER = ["id", "code", "qty", "price", "amount", "ordered_at", "customer", "city", "score", "note"]
CITIES = ["北京", "上海", "Berlin", "Paris", "São Paulo", "Toronto", "Nairobi", "Osaka"]


def rows(count):
    rnd = random.Random(20210508)
    start = datetime.datetime(2020, 1, 1)
    for i in range(1, count + 1):
        qty = rnd.randint(1, 500)
        price = round(rnd.uniform(0.5, 999.0), 2)
        yield [
            i,
            "C%07d" % i,
            qty,
            price,
            round(qty * price, 2),
            start + datetime.timedelta(minutes=rnd.randint(0, 2_000_000)),
            "customer %d" % rnd.randint(1, 50_000),
            CITIES[i % len(CITIES)],
            rnd.randint(-1000, 1000),
            "note for row %d" % i,
        ]


def write_xlsx(path, count, sheets=1):
    import xlsxwriter

    if count > 1_048_575:
        raise SystemExit(".xlsx sheets hold at most 1,048,576 rows")
    book = xlsxwriter.Workbook(path, {"constant_memory": True})
    when = book.add_format({"num_format": "yyyy-mm-dd hh:mm"})
    for n in range(1, sheets + 1):
        sheet = book.add_worksheet("Data" if n == 1 else "Data%d" % n)
        sheet.write_row(0, 0, HEADER)
        for r, values in enumerate(rows(count), start=1):
            for c, value in enumerate(values):
                if c == 5:
                    sheet.write_datetime(r, c, value, when)
                else:
                    sheet.write(r, c, value)
    book.close()


def write_csv(path, count):
    import csv

    with open(path, "w", newline="", encoding="utf-8") as out:
        writer = csv.writer(out)
        writer.writerow(HEADER)
        for values in rows(count):
            values[5] = values[5].strftime("%Y-%m-%d %H:%M:%S")
            writer.writerow(values)


def write_xls(path, count):
    import xlwt

    if count > 65535:
        raise SystemExit(".xls sheets hold at most 65,536 rows")
    book = xlwt.Workbook(encoding="utf-8")
    sheet = book.add_sheet("Data")
    when = xlwt.easyxf(num_format_str="yyyy-mm-dd hh:mm")
    for c, title in enumerate(HEADER):
        sheet.write(0, c, title)
    for r, values in enumerate(rows(count), start=1):
        for c, value in enumerate(values):
            sheet.write(r, c, value, when) if c == 5 else sheet.write(r, c, value)
    book.save(path)


def main():
    path = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 1_000_000
    if path.endswith(".xls"):
        write_xls(path, count)
    elif path.endswith(".csv"):
        write_csv(path, count)
    else:
        write_xlsx(path, count, int(sys.argv[3]) if len(sys.argv) > 3 else 1)


if __name__ == "__main__":
    main()
