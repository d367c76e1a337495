#!/usr/bin/python3
"""Every failure of `xlimport import` reaches stderr with exit status 1, the log lines staying on stdout; the
printed resume command names the program as it was started. The server cases run under scripts/with-servers.sh.

usage: import_failures.py XLIMPORT WORKBOOK WORK_DIR"""
import os
import shutil
import sqlite3
import subprocess
import sys


def main():
    xlimport, workbook, work = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]), sys.argv[3]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    failures = []

    def check(label, condition, detail=""):
        if not condition:
            failures.append("%s %s" % (label, detail))

    def run(*args, password=None, argv0=None, path=None):
        env = dict(os.environ)
        env.pop("XLIMPORT_PASSWORD", None)
        if password is not None:
            env["XLIMPORT_PASSWORD"] = password
        if path is not None:
            env["PATH"] = path
        proc = subprocess.run([argv0 or xlimport, "import", workbook] + list(args), executable=xlimport, cwd=work,
                              capture_output=True, timeout=120, env=env, stdin=subprocess.DEVNULL)
        return proc.returncode, proc.stdout.decode("utf-8"), proc.stderr.decode("utf-8")

    database = os.path.join(work, "orders.db")
    refusing = os.path.join(work, "refusing.db")
    with sqlite3.connect(refusing) as db:
        db.execute("CREATE TABLE orders (OrderNo INTEGER, Customer TEXT CHECK (length(Customer) < 0))")

    cases = [
        ("invalid table name", ["--table", "bad name;", "--database", database], None, "无效的表名"),
        ("refused resume", ["--table", "orders", "--database", database, "--create-table", "--resume"], None,
         "无法继续导入：没有可用的续传记录："),
        ("PostgreSQL refused", ["--table", "t", "--provider", "PostgreSQL", "--server", "127.0.0.1:1", "--user",
                                "u", "--database", "d"], "x", "Connection refused"),
        ("MariaDB refused", ["--table", "t", "--provider", "MySQL", "--server", "127.0.0.1:1", "--user", "u",
                             "--database", "d"], "x", "数据库连接失败："),
        ("no credentials", ["--table", "t", "--provider", "PostgreSQL", "--database", "d"], None,
         "请输入数据库连接串"),
        ("refused batch", ["--table", "orders", "--database", refusing], None,
         "数据导入失败[Execute]CHECK constraint failed"),
    ]
    for server, prefix, provider in (("MariaDB", "XLIMPORT_TEST_MYSQL_", "MySQL"),
                                     ("PostgreSQL", "XLIMPORT_TEST_PG_", "PostgreSQL")):
        if os.environ.get(prefix + "HOST"):
            address = os.environ[prefix + "HOST"] + ":" + os.environ[prefix + "PORT"]
            cases.append(("%s wrong password" % server,
                          ["--table", "t", "--provider", provider, "--server", address, "--user",
                           os.environ[prefix + "USER"], "--database", os.environ[prefix + "DATABASE"]],
                          "not-the-password", "Access denied" if server == "MariaDB" else "password authentication failed"))
        else:
            print("%s not running: its wrong-password case is skipped" % server)
    for label, args, password, message in cases:
        status, out, err = run(*args, password=password)
        # One line, however many the database's message has.
        check(label, status == 1 and len(err.splitlines()) == 1 and err.startswith("xlimport import: ") and
              message in err and message in out and "not-the-password" not in out + err, repr((status, out, err)))

    # The resume command: the path as started, or the bare name when PATH finds this very program.
    folder = os.path.dirname(xlimport)
    resume_args = ["--table", "orders", "--database", refusing, "--on-error", "skip", "--max-rejects", "1"]
    for label, argv0, path, expected in (
            ("started by path", xlimport, "/usr/bin:/bin", xlimport + " import "),
            ("started from PATH", "xlimport", folder + ":/usr/bin:/bin", "xlimport import "),
            ("by path, also on PATH", xlimport, folder + ":/usr/bin", "xlimport import ")):
        status, out, err = run(*resume_args, argv0=argv0, path=path)
        lines = [line for line in err.splitlines() if line.startswith("xlimport import: to continue: ")]
        check("resume command " + label, status == 1 and len(lines) == 1 and
              lines[0] == "xlimport import: to continue: " + expected + workbook + " " + " ".join(resume_args) +
              " --resume", repr(err))

    for failure in failures:
        print("FAIL " + failure)
    print("%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
