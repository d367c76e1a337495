#!/usr/bin/python3
"""Writes ByteTables.inc: the upper halves (bytes 0x80-0xFF) of the single-byte code pages that the system's
converters lack or get wrong, from the mapping tables that Python's codecs are generated from (the Unicode
consortium's vendor tables). 0 marks a byte the code page leaves undefined. Run from this folder."""
import os

TABLES = [  # (C++ name, Python codec, code page)
    ("kCp720", "cp720", 720),               # OEM Arabic: not among glibc's converters
    ("kMacArabic", "mac_arabic", 10004),
    ("kMacGreek", "mac_greek", 10006),
    ("kMacRomanian", "mac_romanian", 10010),
    ("kMacIcelandic", "mac_iceland", 10079),  # glibc's MAC-IS has a different layout (0xA0 is not Ý)
    ("kMacTurkish", "mac_turkish", 10081),
    ("kMacCroatian", "mac_croatian", 10082),
]

lines = ["// Written by make_code_page_tables.py; do not edit.", ""]
for name, codec, code_page in TABLES:
    units = []
    for byte in range(0x80, 0x100):
        try:
            text = bytes([byte]).decode(codec)
        except UnicodeDecodeError:
            text = ""
        if len(text) > 1 or (text and ord(text) > 0xFFFF):
            raise SystemExit(f"{codec} 0x{byte:02X} is not one UTF-16 unit")
        units.append(ord(text) if text else 0)
    lines.append(f"// Code page {code_page}, bytes 0x80-0xFF.")
    lines.append(f"constexpr TByteTable {name} = {{{{")
    for row in range(0, 128, 8):
        lines.append("    " + ", ".join(f"0x{u:04X}" for u in units[row:row + 8]) + ",")
    lines.append("}};")
    lines.append("")
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "ByteTables.inc"), "w") as f:
    f.write("\n".join(lines))
