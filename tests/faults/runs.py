"""One `xlimport import` process as the fault tests drive it, what it prints at its end, and its reject files."""
import csv
import glob
import io
import os
import re
import shlex
import subprocess

SUMMARY = re.compile(r"^xlimport import: (\d+) rows read, (\d+) committed, (\d+) rejected, (\d+) not reached: "
                     r"(done with rejected rows \(see (.*)\)|done|failed after worksheet row (\d+)|failed|"
                     r"cancelled after worksheet row (\d+)|cancelled)(?:: .*)?$", re.M)  # a failure adds its message
CONTINUE = re.compile(r"^xlimport import: to continue: (.*)$", re.M)
CUT = re.compile(r"拒绝文件中进度表未记录的\[(\d+)条\]已删除")


class Summary:
    def __init__(self, match):
        self.read, self.committed, self.rejected, self.unreached = (int(match.group(k)) for k in range(1, 5))
        self.ending = re.match(r"[a-z]+", match.group(5)).group(0)  # done, failed, cancelled
        self.reject_file = match.group(6)
        after = match.group(7) or match.group(8)
        self.after_row = int(after) if after else None
        self.line = match.group(0)

    def adds_up(self):
        return self.read == self.committed + self.rejected + self.unreached


class ImportRun:
    """A started import: its command, and once it has ended its exit status, log and summary."""

    def __init__(self, command, cwd, environment, label):
        self.command = command
        self.cwd = cwd
        self.environment = environment
        self.label = label
        env = dict(os.environ)
        env.update(environment)
        self.process = subprocess.Popen(command, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.code = None
        self.out = self.err = ""
        self.hung = False

    def running(self):
        return self.process.poll() is None

    def signal(self, number):
        if self.running():
            self.process.send_signal(number)
            return True
        return False

    def wait(self, timeout=300):
        try:
            out, err = self.process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.hung = True
            self.process.kill()
            out, err = self.process.communicate()
        self.code = self.process.returncode
        self.out, self.err = out.decode("utf-8", "replace"), err.decode("utf-8", "replace")
        return self

    def summary(self):
        match = None
        for match in SUMMARY.finditer(self.err):
            pass
        return Summary(match) if match else None

    def reject_records_cut(self):
        """How many records of the job's reject file a resume cut before it went on (those its progress had not
        counted: written past the last commit of the run before)."""
        match = CUT.search(self.out)
        return int(match.group(1)) if match else 0

    def did_nothing(self):
        """Ended (failed, cancelled or refused) without a row committed or rejected and with nothing to go on
        from; needs ids/rejects before and after."""
        return self.code in (1, 4) and self.ids_after == self.ids_before and \
            self.rejects_after == self.rejects_before and self.continue_command("") is None

    def continue_command(self, xlimport):
        """The printed command to go on, with the tool's path in place of its name; None when none was printed."""
        match = None
        for match in CONTINUE.finditer(self.err):
            pass
        if match is None:
            return None
        words = shlex.split(match.group(1))
        if words and words[0] == "xlimport":
            words[0] = xlimport
        return words

    def describe(self):
        """The command (as a shell line, with the environment it needs) and how it ended, for a failure message."""
        env = " ".join("%s=..." % name for name in sorted(self.environment))
        lines = ["  %s: cd %s && %s%s" % (self.label, shlex.quote(self.cwd), env + " " if env else "",
                                           " ".join(shlex.quote(w) for w in self.command))]
        if self.code is not None:
            tail = self.err.strip().splitlines()[-6:]
            lines.append("    exit %s%s; stderr ends: %s" % (self.code, " (hung, killed)" if self.hung else "",
                                                             " | ".join(tail) if tail else "(nothing)"))
            log = self.out.strip().splitlines()[-4:]
            if log:
                lines.append("    log ends: " + " | ".join(log))
        return "\n".join(lines)


class RejectRecord:
    def __init__(self, path, fields, header):
        self.path = path
        self.fields = fields
        self.row = int(fields[0]) if fields[0].isdigit() else None
        self.cells = dict(zip(header, fields))
        self.message = fields[-1] if fields else ""
        # The id is the sheet's first column: headed by its letter (or by the field's name).
        self.id = self.cells.get("A", self.cells.get("id"))


def read_rejects(paths):
    """The records of the reject files, and what is wrong with their form: one header line at the top (row,
    column, ..., message), every record as many fields as the header, a worksheet row number first, CRLF line
    ends, the file ending with a whole record, no access for others than the owner."""
    records, problems = [], []
    for path in sorted(paths):
        with open(path, "rb") as f:
            data = f.read()
        mode = os.stat(path).st_mode & 0o777
        if mode & 0o077:
            problems.append("%s: mode %o, others may read it" % (path, mode))
        if not data:
            continue
        if not data.endswith(b"\r\n"):
            problems.append("%s: ends inside a record: %r" % (path, data[-60:]))
        try:
            text = data.decode("utf-8")
        except UnicodeDecodeError as e:
            problems.append("%s: not UTF-8: %s" % (path, e))
            continue
        try:
            rows = list(csv.reader(io.StringIO(text, newline=""), strict=True))
        except csv.Error as e:
            problems.append("%s: not CSV: %s" % (path, e))
            continue
        if not rows or rows[0][:2] != ["row", "column"] or rows[0][-1] != "message":
            problems.append("%s: no header line at the top: %r" % (path, rows[0] if rows else None))
            continue
        header = rows[0]
        broken = []
        for number, fields in enumerate(rows[1:], 2):
            if fields == header:
                broken.append("%s: header line again at line %d" % (path, number))
            elif len(fields) != len(header) or not fields[0].isdigit():
                broken.append("%s: record %d is not whole: %r" % (path, number, fields))
            else:
                records.append(RejectRecord(path, fields, header))
        problems.extend(broken[:5])
        if len(broken) > 5:
            problems.append("%s: %d more records like these" % (path, len(broken) - 5))
    return records, problems


def reject_files(folder):
    return glob.glob(os.path.join(folder, "*.csv"))
