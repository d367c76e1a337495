#!/usr/bin/python3
"""SIGINT and SIGTERM in every phase of `xlimport import` before it sends rows: the process ends at once with
exit status 4 and one line on stderr, and a terminal whose echo a password prompt had turned off gets it back.
Each phase is held open by something real: a named pipe as the workbook or the mapping file (opening one waits
for a writer), a password prompt on a pseudo-terminal, a server that accepts the connection and never answers,
another connection holding the SQLite database's write lock while the table would be created.
(Signals while rows are sent cancel the import after the batch in flight: import_rejects.py.)

usage: import_signals.py XLIMPORT WORKBOOK ENCRYPTED_WORKBOOK WORK_DIR"""
import os
import pty
import select
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import termios
import time

LINE = "xlimport import: interrupted before any row was sent"


def wait_for(condition, seconds=30):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.02)
    return True


def main():
    xlimport, workbook, encrypted, work = (os.path.abspath(a) for a in sys.argv[1:5])
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    database = os.path.join(work, "t.db")
    with sqlite3.connect(database) as db:
        db.execute("CREATE TABLE orders (OrderNo INTEGER, Customer TEXT)")
    pipe = os.path.join(work, "pipe")
    os.mkfifo(pipe)
    # Accepts connections (the kernel completes them) and never says a word.
    silent = socket.socket()
    silent.bind(("127.0.0.1", 0))
    silent.listen(8)
    port = silent.getsockname()[1]
    failures = []
    base = [xlimport, "import"]
    sqlite = ["--table", "orders", "--database", database]
    env = dict(os.environ)
    env.pop("XLIMPORT_PASSWORD", None)
    env.pop("XLIMPORT_FILE_PASSWORD", None)
    quiet_env = dict(env, XLIMPORT_PASSWORD="unused")

    # (phase, command, environment, the stderr text that shows the phase has begun or None, use a terminal)
    phases = [
        ("opening the workbook", base + [pipe] + sqlite, env, None, False),
        ("asking the workbook's password", base + [encrypted] + sqlite, env, "Password to open", True),
        ("asking the database password",
         base + [workbook, "--table", "orders", "--provider", "MySQL", "--server", "127.0.0.1:%d" % port,
                 "--user", "u", "--database", "d"], env, "Password: ", True),
        ("connecting",
         base + [workbook, "--table", "orders", "--provider", "MySQL", "--server", "127.0.0.1:%d" % port,
                 "--user", "u", "--database", "d"], quiet_env, None, False),
        ("loading the mapping", base + [workbook] + sqlite + ["--mapping", pipe], env, None, False),
        # The header's types are scanned, then CREATE TABLE waits for the write lock held below.
        ("creating the table", base + [workbook, "--table", "created", "--database", database, "--create-table"],
         env, None, False),
    ]
    # Another connection holds the database's write lock (readers go on), so a table cannot be created.
    locker = sqlite3.connect(database, isolation_level=None)
    locker.execute("BEGIN IMMEDIATE")
    for phase, command, environment, prompt, terminal in phases:
        for sig in (signal.SIGINT, signal.SIGTERM):
            label = "%s, %s" % (phase, sig.name)
            master = slave = None
            if terminal:
                master, slave = pty.openpty()
                stdin, stderr = slave, slave
            else:
                stdin, stderr = subprocess.DEVNULL, subprocess.PIPE
            proc = subprocess.Popen(command, stdin=stdin, stdout=subprocess.DEVNULL, stderr=stderr,
                                    env=environment, cwd=work, start_new_session=terminal)
            seen = b""
            if terminal:
                def prompted():
                    nonlocal seen
                    while select.select([master], [], [], 0)[0]:
                        seen += os.read(master, 4096)
                    return prompt.encode() in seen
                if not wait_for(prompted):
                    failures.append("%s: no prompt, got %r" % (label, seen))
                    proc.kill()
                    proc.wait()
                    continue
                echo_off = not termios.tcgetattr(slave)[3] & termios.ECHO
                if not echo_off:
                    failures.append("%s: echo is on while the password is asked" % label)
            else:
                # The phase is reached when the process waits: give it the time to get there.
                time.sleep(0.5)
            sent = time.monotonic()
            proc.send_signal(sig)
            try:
                proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
                failures.append("%s: still running 20 s after the signal" % label)
                continue
            took = time.monotonic() - sent
            if terminal:
                while select.select([master], [], [], 0.1)[0]:
                    try:
                        seen += os.read(master, 4096)
                    except OSError:
                        break
                err = seen.decode("utf-8", "replace").replace("\r", "")
                if not termios.tcgetattr(slave)[3] & termios.ECHO:
                    failures.append("%s: the terminal's echo stayed off" % label)
                os.close(master)
                os.close(slave)
            else:
                err = proc.stderr.read().decode("utf-8", "replace")
                proc.stderr.close()
            lines = [l for l in err.splitlines() if l and not (prompt and l.startswith(prompt))]
            if proc.returncode != 4 or lines != [LINE]:
                failures.append("%s: exit status %s, stderr %r" % (label, proc.returncode, err))
            print("%s: exit status %s %.2f s after the signal" % (label, proc.returncode, took))
    silent.close()
    locker.execute("ROLLBACK")
    locker.close()
    with sqlite3.connect(database) as db:
        if db.execute("SELECT COUNT(*) FROM sqlite_master WHERE name = 'created'").fetchone()[0]:
            failures.append("creating the table: the table exists after the signal")
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
