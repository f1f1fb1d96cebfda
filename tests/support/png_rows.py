#!/usr/bin/env python3
"""Prints a digest of a PNG file's header and decompressed image rows: equal for two files
that hold the same picture, whatever their other chunks (a time stamp, say) hold."""
import hashlib
import struct
import sys
import zlib

data = open(sys.argv[1], "rb").read()
pos, idat, ihdr = 8, b"", b""
while pos + 8 <= len(data):
    n, t = struct.unpack(">I4s", data[pos:pos + 8])
    if t == b"IHDR":
        ihdr = data[pos + 8:pos + 8 + n]
    if t == b"IDAT":
        idat += data[pos + 8:pos + 8 + n]
    pos += 12 + n
print(hashlib.sha1(ihdr + zlib.decompress(idat)).hexdigest())
