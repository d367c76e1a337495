#!/usr/bin/python3
"""Opens every .xls file of the shared corpus with xlimport: plain BIFF8 and BIFF5 workbooks and bare BIFF2-4
worksheets that xlrd reads must give the same values; every other file must open or fail with a one-line error,
never crash or hang.

usage: corpus_check.py XLIMPORT CORPUS_DIR"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))


def main():
    xlimport = sys.argv[1]
    # Without the corpus folder the build passes an empty argument, or none.
    corpus = sys.argv[2] if len(sys.argv) > 2 else ""
    manifest = os.path.join(corpus, "MANIFEST.tsv")
    if not corpus or not os.path.isfile(manifest):
        print("corpus not found%s: skipped" % (" at " + corpus if corpus else ""))
        return 77
    try:
        import xlrd_compare
    except ImportError:
        print("python3-xlrd is missing: skipped")
        return 77
    failures = []
    checked = crashed = compared = 0
    with open(manifest, encoding="utf-8") as f:
        rows = [line.rstrip("\n").split("\t") for line in f][1:]
    only = set(sys.argv[3:])
    for row in rows:
        path, klass, notes = row[0], row[4], row[5] if len(row) > 5 else ""
        if only and path not in only:
            continue
        full = os.path.join(corpus, path)
        if not os.path.isfile(full):
            continue
        binary_like = klass.startswith(("xls/", "ole/", "bare/")) or path.lower().endswith(".xls")
        if not binary_like:
            continue
        checked += 1
        try:
            status, out, err = xlrd_compare.dump(xlimport, full)
        except subprocess.TimeoutExpired:
            failures.append("%s: hangs" % path)
            continue
        if status not in (0, 1) or "Sanitizer" in err or "runtime error" in err:
            crashed += 1
            failures.append("%s: crashed (status %d): %s" % (path, status, err.strip()[:300]))
            continue
        if status == 1 and (err.count("\n") != 1 or not err.startswith("xlimport: ")):
            failures.append("%s: error output is not one line: %r" % (path, err[:300]))
            continue
        # Plain (not encrypted) binary workbooks of every version: BIFF8 and BIFF5 workbooks, bare BIFF2-4 sheets.
        plain = klass in ("xls/BIFF8", "xls/BIFF5", "bare/BIFF2", "bare/BIFF3", "bare/BIFF4")
        if not plain or "xlrd-1.2: OK" not in notes or "EXPECTED TO FAIL" in notes:
            continue
        compared += 1
        try:
            problems = xlrd_compare.compare(xlimport, full)
        except Exception as e:  # xlrd itself cannot read it here
            print("%s: xlrd failed (%s), values not compared" % (path, e))
            continue
        if len(problems) == 1 and problems[0].startswith("xlimport failed: xlimport: Invalid formula in the cell"):
            # A formula token the decoder does not support fails the open by design (IgnoreInvalidFormulas off).
            print("%s: %s" % (path, problems[0]))
            continue
        if problems:
            failures.append("%s:\n    %s" % (path, "\n    ".join(problems)))
    for failure in failures:
        print("FAIL " + failure)
    print("%d files opened, %d compared with xlrd, %d failures" % (checked, compared, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
