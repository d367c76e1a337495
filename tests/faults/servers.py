"""Throwaway PostgreSQL and MariaDB servers with durable commits, which a fault test may kill -9 and restart.

Each server gets a fresh free port, a fresh folder under /tmp and a fresh random password, so that several runs can
overlap. Run as root (MariaDB runs as root, PostgreSQL as the postgres user)."""
import glob
import os
import secrets
import shutil
import signal
import socket
import subprocess
import tempfile
import time
from contextlib import closing

import psycopg2
import pymysql


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_until(condition, timeout, step=0.05):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(step)
    return condition()


def child_pids(parent):
    """The processes whose parent is `parent`, read from /proc."""
    children = []
    for stat in glob.glob("/proc/[0-9]*/stat"):
        try:
            with open(stat) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == parent:
            children.append(int(stat.split("/")[2]))
    return children


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    return True


class Server:
    """What both servers share: the connection details xlimport is given, and the folder."""
    provider = ""

    def __init__(self):
        self.port = free_port()
        self.user = "xltester"
        self.password = secrets.token_hex(12)  # hex digits: no quoting issues anywhere
        self.database = "xltest"
        self.folder = tempfile.mkdtemp(prefix="xlimport-faults-%s." % self.provider.lower())

    def import_options(self):
        return ["--provider", self.provider, "--server", "127.0.0.1:%d" % self.port, "--database", self.database,
                "--user", self.user]

    def environment(self):
        return {"XLIMPORT_PASSWORD": self.password}

    def ensure_running(self):
        """Starts the server again when an earlier round left it down."""
        if not self.running():
            self.kill9()
            self.start()


class PostgresServer(Server):
    provider = "PostgreSQL"

    def __init__(self):
        super().__init__()
        bins = sorted(glob.glob("/usr/lib/postgresql/*/bin"), key=lambda p: [int(x) for x in p.split("/")[4].split(".")])
        if not bins:
            raise RuntimeError("PostgreSQL server binaries not found under /usr/lib/postgresql")
        self.bin = bins[-1]
        self.data = os.path.join(self.folder, "data")
        self.superpassword = secrets.token_hex(12)
        shutil.chown(self.folder, "postgres")
        pwfile = os.path.join(self.folder, "pw")
        with open(pwfile, "w") as f:
            f.write(self.superpassword + "\n")
        shutil.chown(pwfile, "postgres")
        os.chmod(pwfile, 0o600)
        self._as_postgres([os.path.join(self.bin, "initdb"), "-D", self.data, "-U", "postgres", "--pwfile=" + pwfile,
                           "--auth-local=scram-sha-256", "--auth-host=scram-sha-256", "-E", "UTF8",
                           "--locale=C.UTF-8", "--no-sync"])
        os.remove(pwfile)
        self.start()
        with closing(self.admin()) as db:
            db.autocommit = True
            with db.cursor() as cur:
                cur.execute("CREATE ROLE %s LOGIN PASSWORD '%s'" % (self.user, self.password))
                cur.execute("CREATE DATABASE %s OWNER %s ENCODING 'UTF8'" % (self.database, self.user))

    def _as_postgres(self, command):
        result = subprocess.run(["runuser", "-u", "postgres", "--"] + command, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if result.returncode != 0:
            raise RuntimeError("%s failed: %s" % (command[0], result.stdout.decode(errors="replace")))

    def start(self):
        # Durable commits: a commit is acknowledged only once its WAL is flushed.
        options = ("-p %d -k %s -c listen_addresses=127.0.0.1 -c fsync=on -c synchronous_commit=on "
                   "-c full_page_writes=on -c max_connections=60" % (self.port, self.folder))
        self._as_postgres([os.path.join(self.bin, "pg_ctl"), "-D", self.data, "-l",
                           os.path.join(self.folder, "server.log"), "-w", "-t", "120", "-o", options, "start"])

    def running(self):
        main = self.postmaster()
        return main is not None and alive(main)

    def postmaster(self):
        try:
            with open(os.path.join(self.data, "postmaster.pid")) as f:
                return int(f.readline())
        except (OSError, ValueError):
            return None

    def kill9(self):
        """kill -9 of every process of the server at once, then waits until they are gone."""
        main = self.postmaster()
        if main is None:
            return
        victims = [main] + child_pids(main)
        for pid in victims:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        wait_until(lambda: not any(alive(pid) for pid in victims), 30)

    def stop(self):
        if self.postmaster() is not None and alive(self.postmaster()):
            subprocess.run(["runuser", "-u", "postgres", "--", os.path.join(self.bin, "pg_ctl"), "-D", self.data,
                            "-m", "immediate", "-w", "stop"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(self.folder, ignore_errors=True)

    def admin(self, database="postgres"):
        db = psycopg2.connect(host="127.0.0.1", port=self.port, user="postgres", password=self.superpassword,
                              dbname=database, connect_timeout=10)
        db.autocommit = True
        return db

    def inspect(self):
        """A connection to the test database as another user than xlimport's, so it is none of its sessions."""
        return self.admin(self.database)

    def connect(self):
        db = psycopg2.connect(host="127.0.0.1", port=self.port, user=self.user, password=self.password,
                              dbname=self.database, connect_timeout=10)
        db.autocommit = True
        return db

    def sessions(self):
        """The server processes serving xlimport's user (not this test's own connections)."""
        with closing(self.admin()) as db, db.cursor() as cur:
            cur.execute("SELECT pid FROM pg_stat_activity WHERE usename = %s", (self.user,))
            return [row[0] for row in cur.fetchall()]

    def terminate(self, sessions):
        with closing(self.admin()) as db, db.cursor() as cur:
            for pid in sessions:
                cur.execute("SELECT pg_terminate_backend(%s)", (pid,))


class MariaDbServer(Server):
    provider = "MySQL"

    def __init__(self):
        super().__init__()
        self.data = os.path.join(self.folder, "data")
        self.socket = os.path.join(self.folder, "mysqld.sock")
        self.process = None
        result = subprocess.run(["mariadb-install-db", "--no-defaults", "--user=root", "--datadir=" + self.data,
                                 "--auth-root-authentication-method=socket", "--skip-test-db"],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if result.returncode != 0:
            raise RuntimeError("mariadb-install-db failed: " + result.stdout.decode(errors="replace"))
        self.start()
        with self.admin() as db, db.cursor() as cur:
            cur.execute("CREATE DATABASE %s CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci" % self.database)
            for host in ("localhost", "127.0.0.1"):
                cur.execute("CREATE USER '%s'@'%s' IDENTIFIED BY '%s'" % (self.user, host, self.password))
                cur.execute("GRANT ALL ON %s.* TO '%s'@'%s'" % (self.database, self.user, host))

    def start(self):
        # Durable commits: the redo log is flushed at every commit.
        self.process = subprocess.Popen(
            ["/usr/sbin/mariadbd", "--no-defaults", "--user=root", "--datadir=" + self.data, "--socket=" + self.socket,
             "--port=%d" % self.port, "--bind-address=127.0.0.1", "--pid-file=" + os.path.join(self.folder, "pid"),
             "--log-error=" + os.path.join(self.folder, "error.log"), "--skip-name-resolve",
             "--character-set-server=utf8mb4", "--collation-server=utf8mb4_unicode_ci", "--innodb-buffer-pool-size=64M",
             "--innodb-flush-log-at-trx-commit=1", "--skip-log-bin", "--max-connections=60"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def answers():
            if self.process.poll() is not None:
                raise RuntimeError("MariaDB did not start: " + self.error_log())
            try:
                self.admin().close()
                return True
            except pymysql.err.MySQLError:
                return False
        if not wait_until(answers, 120):
            raise RuntimeError("MariaDB did not answer within 120 s: " + self.error_log())

    def running(self):
        return self.process is not None and self.process.poll() is None

    def error_log(self):
        try:
            with open(os.path.join(self.folder, "error.log"), errors="replace") as f:
                return f.read()[-3000:]
        except OSError:
            return ""

    def kill9(self):
        if self.process is not None and self.process.poll() is None:
            self.process.kill()
            self.process.wait()

    def stop(self):
        self.kill9()  # nothing in it is worth a clean shutdown
        shutil.rmtree(self.folder, ignore_errors=True)

    def admin(self):
        return pymysql.connect(unix_socket=self.socket, user="root", connect_timeout=10, autocommit=True)

    def inspect(self):
        """A connection to the test database as another user than xlimport's, so it is none of its sessions."""
        return pymysql.connect(unix_socket=self.socket, user="root", database=self.database, connect_timeout=10,
                               autocommit=True)

    def connect(self):
        return pymysql.connect(host="127.0.0.1", port=self.port, user=self.user, password=self.password,
                               database=self.database, connect_timeout=10, autocommit=True)

    def sessions(self):
        with self.admin() as db, db.cursor() as cur:
            cur.execute("SELECT id FROM information_schema.processlist WHERE user = %s", (self.user,))
            return [row[0] for row in cur.fetchall()]

    def terminate(self, sessions):
        with self.admin() as db, db.cursor() as cur:
            for session in sessions:
                try:
                    cur.execute("KILL CONNECTION %d" % int(session))
                except pymysql.err.MySQLError:
                    pass  # it ended on its own meanwhile
