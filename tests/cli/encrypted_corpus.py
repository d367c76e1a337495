#!/usr/bin/python3
"""Opens every password-protected binary workbook of the shared corpus whose password the manifest notes, with
the password in XLIMPORT_FILE_PASSWORD, and compares the values with what python3-xlrd reads from the copy that
msoffcrypto-tool decrypts. Files the crypto tool cannot decrypt (XOR obfuscation) are compared with a file of
the same content: one whose exported sheets (_expected/) are the same. Also checks that a wrong password fails
with the invalid-password message, that an over-long one fails with the too-long message, and that neither
password shows in the output. Older (BIFF5) protected files must open, with a documented cell value where the
manifest gives one.

usage: encrypted_corpus.py XLIMPORT CORPUS_DIR"""
import glob
import os
import re
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

INVALID_PASSWORD = "xlimport: error 52: Invalid password to open or create a file.\n"
TOO_LONG = "xlimport: error 53: Password is too long. It must be less than 16 characters.\n"
WRONG = "wrong1"


def known_password(notes):
    if "password: default VelvetSweatshop" in notes:
        return "VelvetSweatshop", True
    m = re.search(r"password: '([^']*)'", notes)
    return (m.group(1), False) if m else (None, False)


def env_with(password):
    env = dict(os.environ)
    env["XLIMPORT_FILE_PASSWORD"] = password
    return env


def expected_exports(corpus, path):
    """The exported sheets of a file (contents in order), or None."""
    name = os.path.basename(path)
    files = sorted(glob.glob(os.path.join(corpus, "_expected", "*", "*", name + ".*")))
    if not files:
        return None
    return [open(f, "rb").read() for f in files]


def whole_records(path, scratch):
    """A copy of the file whose workbook stream ends with a whole record: a stream padded with fewer bytes than
    a record header after its last record gets them added to that record, which the crypto tool needs."""
    import olefile
    import struct
    with olefile.OleFileIO(path) as ole:
        stream = ole.openstream("Workbook").read()
    pos = last = 0
    while pos + 4 <= len(stream):
        last = pos
        pos += 4 + struct.unpack_from("<H", stream, pos + 2)[0]
    if pos == len(stream) or pos > len(stream):
        return path
    patched = bytearray(stream)
    struct.pack_into("<H", patched, last + 2, struct.unpack_from("<H", stream, last + 2)[0] + len(stream) - pos)
    copy = os.path.join(scratch, "whole-" + os.path.basename(path))
    with open(path, "rb") as src, open(copy, "wb") as dst:
        dst.write(src.read())
    with olefile.OleFileIO(copy, write_mode=True) as ole:
        ole.write_stream("Workbook", bytes(patched))
    return copy


def tolerate_unreadable_writer_names():
    """One writer stores a WRITEACCESS record whose text decrypts to invalid UTF-16 (the crypto tool's copy has
    the same bytes); xlrd fails on it although the record holds no values."""
    import xlrd.book
    handle = xlrd.book.Book.handle_writeaccess

    def tolerant(self, data):
        try:
            handle(self, data)
        except UnicodeDecodeError:
            self.user_name = ""

    xlrd.book.Book.handle_writeaccess = tolerant


def run_on_terminal(xlimport, path, answers, timeout=60):
    """Runs `xlimport sheets` with a terminal as stdin and stderr, typing each answer after each password
    prompt. Returns (exit status, everything the terminal showed, stdout)."""
    import pty
    import select
    import subprocess
    import time
    env = dict(os.environ)
    env.pop("XLIMPORT_FILE_PASSWORD", None)
    master, slave = pty.openpty()
    proc = subprocess.Popen([xlimport, "sheets", path], stdin=slave, stderr=slave, stdout=subprocess.PIPE,
                            env=env)
    os.close(slave)
    shown, pending, deadline = b"", list(answers), time.time() + timeout
    while time.time() < deadline:
        ready, _, _ = select.select([master], [], [], 0.2)
        if ready:
            try:
                chunk = os.read(master, 4096)
            except OSError:
                break
            if not chunk:
                break
            shown += chunk
            if shown.count(b"Password to open") > len(answers) - len(pending) and pending:
                os.write(master, pending.pop(0))
        elif proc.poll() is not None:
            break
    if proc.poll() is None:
        proc.kill()
    out = proc.stdout.read()
    proc.wait(timeout=timeout)
    os.close(master)
    return proc.returncode, shown.decode("utf-8", "replace"), out.decode("utf-8", "replace")


def prompt_checks(xlimport, path, password):
    """The terminal prompt: a wrong answer is asked again, the right one opens, an empty one gives up; the
    typed text is never echoed."""
    failures = []
    status, shown, out = run_on_terminal(xlimport, path, [b"wrong1\n", password.encode() + b"\n"])
    if status != 0 or "Wrong password. Password to open" not in shown or not out.startswith("1\t"):
        failures.append("prompt, wrong then right: status %d, %r" % (status, shown))
    prompt = "Password to open %s: " % path
    if any(line not in ("", prompt, "Wrong password. " + prompt) for line in shown.split("\r\n")):
        failures.append("prompt: the terminal shows more than the prompts (an echo?): %r" % shown)
    status, shown, out = run_on_terminal(xlimport, path, [b"\n"])
    if status != 1 or not shown.rstrip().endswith(INVALID_PASSWORD.strip()):
        failures.append("prompt, empty answer: status %d, %r" % (status, shown))
    return failures


def main():
    xlimport = sys.argv[1]
    # Without the corpus folder the build passes an empty argument, or none.
    corpus = sys.argv[2] if len(sys.argv) > 2 else ""
    manifest = os.path.join(corpus, "MANIFEST.tsv")
    if not corpus or not os.path.isfile(manifest):
        print("corpus not found%s: skipped" % (" at " + corpus if corpus else ""))
        return 77
    try:
        import msoffcrypto
        import xlrd_compare
    except ImportError:
        print("python3-xlrd or msoffcrypto-tool is missing: skipped")
        return 77
    tolerate_unreadable_writer_names()
    with open(manifest, encoding="utf-8") as f:
        rows = [line.rstrip("\n").split("\t") for line in f][1:]
    files = []
    row_notes = {}
    for row in rows:
        path, klass, notes = row[0], row[4], row[5] if len(row) > 5 else ""
        if "+FILEPASS" not in klass or not klass.startswith("xls/"):
            continue
        password, default = known_password(notes)
        full = os.path.join(corpus, path)
        if password is not None and os.path.isfile(full):
            files.append((path, full, klass, password, default))
            row_notes[path] = notes

    failures = []
    compared = 0
    prompted = False
    with tempfile.TemporaryDirectory() as scratch:
        decrypted = {}  # corpus path -> decrypted copy
        for path, full, klass, password, default in files:
            if not klass.startswith("xls/BIFF8"):
                continue
            try:
                office = msoffcrypto.OfficeFile(open(whole_records(full, scratch), "rb"))
                office.load_key(password=password)
                out = os.path.join(scratch, "%d.xls" % len(decrypted))
                with open(out, "wb") as target:
                    office.decrypt(target)
                decrypted[path] = out
            except Exception as e:  # the tool does not read this method
                print("%s: not decrypted by the crypto tool (%s)" % (path, e))

        for path, full, klass, password, default in files:
            status, out, err = xlrd_compare.dump(xlimport, full, env=env_with(password))
            if not klass.startswith("xls/BIFF8"):
                # Older files know only XOR obfuscation, which the crypto tool does not decrypt: they must open,
                # and a cell value the manifest documents must read back.
                if status != 0:
                    failures.append("%s: status %d: %r" % (path, status, err))
                    continue
                documented = re.search(r'cell A1 = ""([^"]*)""', row_notes[path])
                if documented and '"r":1,"c":1,"kind":"StringValue","value":"%s"' % documented.group(1) not in out:
                    failures.append("%s: A1 is not %r" % (path, documented.group(1)))
                    continue
                if not default:
                    status, out, err = xlrd_compare.dump(xlimport, full, env=env_with(WRONG))
                    if status != 1 or err != INVALID_PASSWORD:
                        failures.append("%s: wrong password: status %d, %r" % (path, status, err))
                        continue
                print("ok   %s (opened%s)" % (path, ", A1 as documented" if documented else ""))
                continue
            reference = decrypted.get(path)
            if reference is None:
                exports = expected_exports(corpus, path)
                for other, copy in decrypted.items():
                    if exports and expected_exports(corpus, other) == exports:
                        reference = copy
                        print("%s: compared with the decrypted %s (same exported sheets)" % (path, other))
                        break
            if reference is None:
                failures.append("%s: no decrypted reference to compare with" % path)
                continue
            compared += 1
            problems = xlrd_compare.compare(xlimport, full, reference=reference, env=env_with(password))
            if problems:
                failures.append("%s:\n    %s" % (path, "\n    ".join(problems)))
                continue
            print("ok   %s" % path)

            if default:
                continue  # any password given, the default one opens it first
            if not prompted:
                prompted = True
                failures += ["%s: %s" % (path, f) for f in prompt_checks(xlimport, full, password)]
            for given, expected in ((WRONG, INVALID_PASSWORD), ("x" * 300, TOO_LONG)):
                status, out, err = xlrd_compare.dump(xlimport, full, env=env_with(given))
                if status != 1 or err != expected:
                    failures.append("%s: password %r: status %d, %r" % (path, given[:20], status, err))
                if given in out or given in err:
                    failures.append("%s: the password shows in the output" % path)
            env = dict(os.environ)
            env.pop("XLIMPORT_FILE_PASSWORD", None)
            status, out, err = xlrd_compare.dump(xlimport, full, env=env)
            if status != 1 or err != INVALID_PASSWORD:
                failures.append("%s: without a password: status %d, %r" % (path, status, err))

    for failure in failures:
        print("FAIL " + failure)
    print("%d protected files, %d compared with xlrd, %d failures" % (len(files), compared, len(failures)))
    if not files:
        print("no protected files with known passwords in the corpus")
        return 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
