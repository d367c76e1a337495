#!/usr/bin/python3
"""Reads every cell of a workbook with openpyxl in read-only mode; prints seconds and the cell count."""
import sys
import time

import openpyxl

start = time.perf_counter()
cpu = time.process_time()
wb = openpyxl.load_workbook(sys.argv[1], read_only=True)
cells = 0
for ws in wb.worksheets:
    for row in ws.iter_rows(values_only=True):
        cells += len(row)
print('{"total_s":%.3f,"cpu_s":%.3f,"cells":%d}' % (time.perf_counter() - start, time.process_time() - cpu, cells))
