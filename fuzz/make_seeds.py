#!/usr/bin/python3
"""Writes the checked-in seed inputs of the fuzz targets (fuzz/seeds/<target>/) from the project's own
fixtures: small files only. scripts/fuzz.sh adds the shared corpus as further seeds when it is present
(seeds_from_corpus below, into a folder of the build).

usage: make_seeds.py                      the checked-in seeds
       make_seeds.py --corpus DIR OUT     seeds from a corpus of workbooks into OUT/<target>/"""
import glob
import hashlib
import io
import os
import re
import struct
import sys
import zipfile

from xlrd import compdoc

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
MAX_SEED = 64 * 1024


def write(out, target, data):
    if not data or len(data) > MAX_SEED:
        return
    folder = os.path.join(out, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, hashlib.sha1(data).hexdigest()[:16]), "wb") as f:
        f.write(data)


def workbook_stream(data):
    try:
        doc = compdoc.CompDoc(data, logfile=open(os.devnull, "w"))
        for name in ("Workbook", "Book"):
            stream = doc.get_named_stream(name)
            if stream:
                return bytes(stream)
    except Exception:
        pass
    return None


def records(stream):
    at = 0
    while at + 4 <= len(stream):
        rid, length = struct.unpack_from("<HH", stream, at)
        yield rid, stream[at + 4:at + 4 + length]
        at += 4 + length


def from_xls(out, data, formulas_per_file=40):
    write(out, "compound_document", data)
    stream = workbook_stream(data)
    if not stream:
        return
    write(out, "biff8_loader", stream)
    taken = 0
    for rid, body in records(stream):
        if rid == 0x0006 and len(body) > 22 and taken < formulas_per_file:
            cce = struct.unpack_from("<H", body, 20)[0]
            write(out, "formula_decoder", b"\x00" + struct.pack("<H", cce) + body[22:])
            taken += 1


def from_xlsx(out, data):
    write(out, "openxml_package", data)
    write(out, "zip_reader", data)
    try:
        z = zipfile.ZipFile(io.BytesIO(data))
        for name in z.namelist():
            body = z.read(name)
            if name.endswith((".xml", ".rels")):
                write(out, "xml_reader", body[:MAX_SEED])
                # A sheet's cells after two bytes that choose where they stand among the pieces read ahead.
                sheet_data = re.search(rb"<sheetData>(.*)</sheetData>", body, re.S)
                if name.startswith("xl/worksheets/") and sheet_data:
                    offset = hashlib.sha1(body).digest()[:2]
                    write(out, "sheet_read_ahead", offset + sheet_data.group(1)[:MAX_SEED - 2])
                for formula in re.findall(rb"<f[^>]*>([^<]*)</f>", body)[:40]:
                    write(out, "formula_parser", formula.replace(b"&amp;", b"&").replace(b"&lt;", b"<")
                          .replace(b"&gt;", b">").replace(b"&quot;", b'"'))
    except Exception:
        pass


# Delimited text after one byte that chooses the encoding, the delimiter and the piece size (see
# TextReaderFuzz.cpp): 0 is UTF-8 with the delimiter found from the lines.
TEXT_SAMPLES = [
    (0x00, b'id,name\r\n1,"Smith, J"\r\n2,"say ""hi"""\r\n\r\n3,"two\nlines"\r\n'),
    (0x10, b"a;b;c\n1,5;2,25;3\n"),
    (0x20, b"a\tb\n\"x\ty\"\tz\r"),
    (0x30, b"a|b\n1|2|3\n"),
    (0x40, b'a,b\n"say \\"hi\\"",\\\\x\n'),
    (0x01, b"n\xe4me;\x80\n"),
    (0x02, b"\x93\xfa\x96\x7b,\x8c\xea\n"),
    (0x03, b"a\x00,\x00b\x00\n\x00"),
    (0x00, b"\xef\xbb\xbfa,b\n\xc3\xa4,\xe2\x82\xac\n"),
    (0x00, b"\xff\xfea\x00;\x00b\x00\r\x00\n\x00"),
    (0x00, b'a,"open\n'),
]


def text_seeds(out):
    for choice, text in TEXT_SAMPLES:
        write(out, "text_reader", bytes([choice]) + text)


def from_files(out, paths):
    for path in paths:
        with open(path, "rb") as f:
            data = f.read()
        if path.lower().endswith((".csv", ".tsv", ".txt")):
            write(out, "text_reader", b"\x00" + data)
        elif data.startswith(b"PK"):
            from_xlsx(out, data)
        elif data.startswith(b"\xD0\xCF\x11\xE0"):
            from_xls(out, data)


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--corpus":
        corpus, out = sys.argv[2], sys.argv[3]
        paths = [p for p in glob.glob(os.path.join(corpus, "**", "*"), recursive=True)
                 if os.path.isfile(p) and os.path.getsize(p) <= 256 * 1024 and "/_expected/" not in p]
        from_files(out, sorted(paths))
        return
    out = os.path.join(HERE, "seeds")
    fixtures = sorted(p for p in glob.glob(os.path.join(ROOT, "tests", "fixtures", "*", "*")) if os.path.isfile(p)
                      if not p.endswith((".py", ".sh", ".js", ".json", ".tsv")))
    from_files(out, fixtures)
    text_seeds(out)
    # A few formula texts the loaders met in real files, deep nesting and the union forms included.
    for text in ["SUM((A1:A3,C1:C3))", "SUM((A1:A3~C1:C3))", "IF(A1>0,\"pos\",\"neg\")", "'Other Sheet'!A1+1",
                 "{1,2;3,4}*2", "Table1[[#This Row],[Col]]", "_xlfn.CONCAT(A1:B2)", "A:A 1:1", "-+-1%^2&\"x\"",
                 "(" * 300 + "1" + ")" * 300, "SUM(Sheet1:Sheet3!A1)", "#REF!+#N/A"]:
        write(out, "formula_parser", text.encode())
    mapping_seeds(out)


def mapping_seeds(out):
    """Mapping files as the window saves them, with options, and the forms a reader must refuse."""
    saved = '[["A","OrderNo","ORDERNO","Integer"],["","","NAME","WideString"],["XFD","caf\\u00e9","F","Float"]]'
    for text in [saved, saved[:-1] + ',{"maxRejects":0,"onError":"skip"}]', "\ufeff " + saved.replace(",", ",\n "),
                 '[[1,2.5,true,false],null,[],["B",-0,1e5,18446744073709551616]]', '[["a"],["XFE"],["A1"]]',
                 '[["A"],{"onError":"maybe","later":[[[[{"k":null}]]]]},["B"]]', '{"a":1}', '[["A" "B"]]',
                 '[["\\ud83d\\ude00","\\ude00"]]', '[' + '[' * 40 + ']' * 40 + ']']:
        write(out, "mapping_file", text.encode("utf-8"))


if __name__ == "__main__":
    main()
