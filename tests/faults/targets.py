"""The three target databases as the fault tests see them: a fresh table per round, its ids, the sessions of
the import, and the options that point `xlimport import` at it."""
import os
import sqlite3
from contextlib import closing

COLUMNS = ("id INTEGER NOT NULL, ref INTEGER NOT NULL{key}, code VARCHAR(10) NOT NULL{check}, qty INTEGER NOT NULL, "
           "amount {double}, day DATE")


class SqliteTarget:
    name = "sqlite"
    has_server = False

    def __init__(self, folder):
        self.folder = folder
        self.path = None

    def fresh_table(self, table, keyed, folder=None):
        """A new database file (in `folder`, default the target's own) holding an empty table."""
        self.path = os.path.join(folder or self.folder, table + ".db")
        for suffix in ("", "-journal", "-wal", "-shm"):
            if os.path.exists(self.path + suffix):
                os.remove(self.path + suffix)
        with closing(sqlite3.connect(self.path)) as db:
            db.execute("CREATE TABLE %s (%s)" % (table, COLUMNS.format(
                key=" PRIMARY KEY" if keyed else "", check=" CHECK (length(code) <= 10)", double="REAL")))
            db.commit()

    def import_options(self):
        return ["--provider", "SQLite", "--database", self.path]

    def environment(self):
        return {}

    def ids(self, table):
        with closing(sqlite3.connect(self.path, timeout=60)) as db:
            return [row[0] for row in db.execute("SELECT id FROM %s" % table)]

    def sessions(self):
        return []

    def drop(self, table):
        for suffix in ("", "-journal", "-wal", "-shm"):
            if os.path.exists(self.path + suffix):
                os.remove(self.path + suffix)


class ServerTarget:
    has_server = True

    def __init__(self, server, name, double):
        self.server = server
        self.name = name
        self.double = double

    def fresh_table(self, table, keyed, folder=None):
        with closing(self.server.connect()) as db, db.cursor() as cur:
            cur.execute("DROP TABLE IF EXISTS %s" % table)
            cur.execute("CREATE TABLE %s (%s)" % (table, COLUMNS.format(
                key=" PRIMARY KEY" if keyed else "", check="", double=self.double)))

    def import_options(self):
        return self.server.import_options()

    def environment(self):
        return self.server.environment()

    def ids(self, table):
        with closing(self.server.inspect()) as db, db.cursor() as cur:
            cur.execute("SELECT id FROM %s" % table)
            return [row[0] for row in cur.fetchall()]

    def sessions(self):
        return self.server.sessions()

    def counter(self, table):
        """A function that counts the table's rows on a connection of its own, kept open until it is closed."""
        db = self.server.inspect()
        cur = db.cursor()

        def count():
            cur.execute("SELECT COUNT(*) FROM %s" % table)
            return cur.fetchone()[0]
        count.close = db.close
        return count

    def terminate(self, sessions):
        self.server.terminate(sessions)

    def drop(self, table):
        with closing(self.server.connect()) as db, db.cursor() as cur:
            cur.execute("DROP TABLE IF EXISTS %s" % table)
