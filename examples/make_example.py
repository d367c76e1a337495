#!/usr/bin/python3
"""Writes orders.xls, the example workbook of the README, with xlwt (a real .xls writer).

Run with Debian's interpreter: /usr/bin/python3 examples/make_example.py
"""
import datetime
import os

import xlwt

HERE = os.path.dirname(os.path.abspath(__file__))

ROWS = [
    (1001, "张三", "Notebook A5", 3, 4.5, datetime.datetime(2021, 5, 8, 9, 30)),
    (1002, "李四", "Ballpoint pen", 12, 0.8, datetime.datetime(2021, 5, 8, 10, 15)),
    (1003, "Anna Müller", "Stapler", 1, 7.25, datetime.datetime(2021, 5, 9, 14, 0)),
    (1004, "王五", "Desk lamp", 2, 23.9, datetime.datetime(2021, 5, 10, 8, 45)),
    (1005, "Jean Dupont", "Paper, 500 sheets", 5, 5.6, datetime.datetime(2021, 5, 11, 16, 20)),
]


def main():
    book = xlwt.Workbook(encoding="utf-8")
    sheet = book.add_sheet("Orders")
    bold = xlwt.easyxf("font: bold on")
    when = xlwt.easyxf(num_format_str="yyyy-mm-dd hh:mm")
    for col, title in enumerate(["OrderNo", "Customer", "Item", "Quantity", "Price", "OrderedAt"]):
        sheet.write(0, col, title, bold)
    for row, (number, customer, item, quantity, price, ordered) in enumerate(ROWS, start=1):
        sheet.write(row, 0, number)
        sheet.write(row, 1, customer)
        sheet.write(row, 2, item)
        sheet.write(row, 3, quantity)
        sheet.write(row, 4, price)
        sheet.write(row, 5, ordered, when)
    notes = book.add_sheet("Notes")
    notes.write(0, 0, "Example orders for the xlimport README")
    book.save(os.path.join(HERE, "orders.xls"))


if __name__ == "__main__":
    main()
