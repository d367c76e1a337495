#!/usr/bin/python3
"""Dumps each committed binary workbook fixture with xlimport and compares the values with python3-xlrd.

usage: compare_fixtures.py XLIMPORT FIXTURE_DIR"""
import glob
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))


def main():
    xlimport, folder = sys.argv[1], sys.argv[2]
    try:
        import xlrd_compare
    except ImportError:
        print("python3-xlrd is missing: skipped")
        return 77
    files = sorted(glob.glob(os.path.join(folder, "*.xls")))
    if not files:
        print("no fixtures in %s" % folder)
        return 1
    failed = 0
    for path in files:
        problems = xlrd_compare.compare(xlimport, path, max_report=20)
        name = os.path.basename(path)
        if problems:
            failed += 1
            print("FAIL %s\n    %s" % (name, "\n    ".join(problems)))
        else:
            print("ok   %s" % name)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
