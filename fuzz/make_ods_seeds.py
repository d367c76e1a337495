#!/usr/bin/python3
"""Seeds of the ods_package fuzz target: the content of each committed .ods fixture in a package of only
its mimetype and content.xml (stored, so that the mutator reaches the XML at once), and a flat document.
Usage: make_ods_seeds.py OUT_DIR"""
import os
import sys
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "tests", "fixtures", "ods")
out = sys.argv[1]
os.makedirs(out, exist_ok=True)
for name in ("libreoffice", "gnumeric"):
    with zipfile.ZipFile(os.path.join(FIXTURES, name + ".ods")) as source:
        content = source.read("content.xml")
    with zipfile.ZipFile(os.path.join(out, name + ".ods"), "w", zipfile.ZIP_STORED) as package:
        package.writestr("mimetype", "application/vnd.oasis.opendocument.spreadsheet")
        package.writestr("content.xml", content)
flat = ('<?xml version="1.0" encoding="UTF-8"?><office:document '
        'xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
        'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
        'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
        'office:mimetype="application/vnd.oasis.opendocument.spreadsheet"><office:body><office:spreadsheet>'
        '<table:table table:name="S"><table:table-row table:number-rows-repeated="2">'
        '<table:table-cell office:value-type="float" office:value="1.5" table:number-columns-repeated="2"/>'
        '<table:table-cell office:value-type="string"><text:p>a<text:s text:c="2"/>b</text:p><text:p>c</text:p>'
        '</table:table-cell><table:covered-table-cell/>'
        '<table:table-cell office:value-type="date" office:date-value="2024-02-29T12:00:00"/>'
        '<table:table-cell office:value-type="time" office:time-value="PT1H"/></table:table-row>'
        '</table:table></office:spreadsheet></office:body></office:document>')
with open(os.path.join(out, "flat.fods"), "w", encoding="utf-8") as f:
    f.write(flat)
