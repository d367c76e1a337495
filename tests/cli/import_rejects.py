#!/usr/bin/python3
"""Checks `xlimport import` with bad rows, a cap on rejects, SIGINT and --resume into SQLite: the exit status
(0 all committed, 3 with rejects, 1 failed or stopped, 4 cancelled, 2 usage) and the summary on stderr.

usage: import_rejects.py XLIMPORT MAKE_BAD_ROWS_PY WORK_DIR     (exits 77 when the workbooks cannot be written)"""
import os
import shutil
import signal
import sqlite3
import subprocess
import sys
import time

TABLE = ("CREATE TABLE t (id INTEGER NOT NULL PRIMARY KEY, code VARCHAR(10) CHECK (length(code) <= 10), "
         "qty INTEGER NOT NULL, amount REAL, day DATE)")


def main():
    xlimport, maker, work = sys.argv[1], sys.argv[2], sys.argv[3]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    bad, clean = os.path.join(work, "bad.xlsx"), os.path.join(work, "clean.xlsx")
    for args in ([bad, "20000"], [clean, "100000", "--clean"]):
        if subprocess.run(["/usr/bin/python3", maker] + args).returncode != 0:
            print("the workbooks could not be written (python3-xlsxwriter missing?)")
            return 77
    failures = []

    def check(label, condition, detail=""):
        if not condition:
            failures.append("%s %s" % (label, detail))

    def fresh_database(name):
        path = os.path.join(work, name)
        with sqlite3.connect(path) as db:
            db.execute(TABLE)
        return path

    def table_rows(path):
        with sqlite3.connect(path) as db:
            return db.execute("SELECT COUNT(*), COUNT(DISTINCT id) FROM t").fetchone()

    def start(*args, nice=0):
        return subprocess.Popen([xlimport, "import"] + list(args), cwd=work, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                preexec_fn=(lambda: os.nice(nice)) if nice else None)

    def run(*args):
        proc = start(*args)
        out, err = proc.communicate(timeout=600)
        return proc.returncode, out.decode("utf-8"), err.decode("utf-8")

    # Exit status by outcome, with the counts on stderr.
    cases = [
        ("stop at the first bad row", ["--on-error", "stop"], 1, "0 rejected, 2000 not reached: failed: 数据导入失败["),
        ("skip the bad rows", ["--on-error", "skip"], 3, "20000 rows read, 19963 committed, 37 rejected, 0 not reached"),
        ("more rejects than the cap", ["--on-error", "skip", "--max-rejects", "5"], 1, "rejected rows are in "),
    ]
    for label, options, status, summary in cases:
        database = fresh_database(label.replace(" ", "_") + ".db")
        code, out, err = run(bad, "--table", "t", "--database", database, "--batch", "1000", *options)
        check(label, code == status and summary in err, "status %d, stderr %r" % (code, err))
        state = os.path.join(work, "t.resume.json")
        if status == 3:
            check(label + ": no resume state once finished", not os.path.exists(state))
            with open(os.path.join(work, "t.rejects.csv"), encoding="utf-8") as rejects:
                check("reject file rows", len(rejects.read().splitlines()) == 38)
            check("table rows", table_rows(database) == (19963, 19963), repr(table_rows(database)))
        elif os.path.exists(state):
            os.remove(state)

    code, _, err = run(bad, "--table", "t", "--on-error", "later")
    check("usage", code == 2 and "--on-error needs stop or skip" in err, err)

    # SIGINT once the first batches are committed: the batch in flight finishes, the summary tells how to go
    # on, and --resume imports the rest: every row exactly once. Batches are first held until the check of the
    # row order, which runs at a lower priority than the import: the import runs at that priority too, so that
    # on a busy machine the check still ends long before the import does and the state file shows up midway.
    database = fresh_database("cancel.db")
    state = os.path.join(work, "t.resume.json")
    proc = start(clean, "--table", "t", "--database", database, "--batch", "1000", nice=10)
    deadline = time.time() + 300
    while not os.path.exists(state) and proc.poll() is None and time.time() < deadline:
        time.sleep(0.01)
    proc.send_signal(signal.SIGINT)
    out, err = proc.communicate(timeout=600)
    out, err = out.decode("utf-8"), err.decode("utf-8")
    committed = table_rows(database)[0]
    check("cancelled", proc.returncode == 4 and ": cancelled after worksheet row %d" % (committed + 1) in err,
          "status %d, stderr %r" % (proc.returncode, err))
    check("cancelled midway", 0 < committed < 100000, repr(committed))
    check("how to resume", " --resume\n" in err and "xlimport import " in err, err)
    check("cancel log", "数据导入已取消，最后提交的工作表行[%d]" % (committed + 1) in out, out)
    code, out, err = run(clean, "--table", "t", "--database", database, "--batch", "1000", "--resume")
    check("resumed", code == 0 and ": done" in err and "继续导入，从工作表第[%d]行开始" % (committed + 2) in out,
          "status %d, stderr %r" % (code, err))
    check("every row once", table_rows(database) == (100000, 100000), repr(table_rows(database)))
    code, out, err = run(clean, "--table", "t", "--database", database, "--resume")
    check("nothing left to resume", code == 1 and "无法继续导入" in out, out + err)

    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
