#!/usr/bin/python3
"""The floor: raw inflate of the first sheet part alone (no XML work). Prints seconds and sizes."""
import sys
import time
import zipfile
import zlib

with zipfile.ZipFile(sys.argv[1]) as z:
    info = z.getinfo("xl/worksheets/sheet1.xml")
    with open(sys.argv[1], "rb") as f:
        f.seek(info.header_offset)
        header = f.read(30)
        name_length = int.from_bytes(header[26:28], "little")
        extra_length = int.from_bytes(header[28:30], "little")
        f.seek(info.header_offset + 30 + name_length + extra_length)
        raw = f.read(info.compress_size)
# Streamed through a small buffer, as a reader inflates a part: the whole inflated part is never held.
start = time.perf_counter()
cpu = time.process_time()
inflater = zlib.decompressobj(-15)
inflated = 0
view = memoryview(raw)
for offset in range(0, len(raw), 1 << 16):
    chunk = view[offset:offset + (1 << 16)]
    while chunk:
        inflated += len(inflater.decompress(chunk, 1 << 20))
        chunk = inflater.unconsumed_tail
seconds = time.perf_counter() - start
cpu = time.process_time() - cpu
print('{"total_s":%.3f,"cpu_s":%.3f,"compressed":%d,"inflated":%d}' % (seconds, cpu, len(raw), inflated))
