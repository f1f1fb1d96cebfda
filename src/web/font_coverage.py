#!/usr/bin/env python3
"""Prints the characters each font file maps, for the page to know which face a text needs
before it fetches any: one JSON array per file, the ranges as [first, last, first, last, ...].
Every Unicode subtable of the file's character map is read, so a face is never thought to lack
a character that its cmap has (the module reads the same map through FreeType).

    font_coverage.py FONT...
"""
import json
import struct
import sys


def unicode_subtables(data):
    tables = struct.unpack_from(">H", data, 4)[0]
    for i in range(tables):
        tag, _, offset, _ = struct.unpack_from(">4sIII", data, 12 + 16 * i)
        if tag == b"cmap":
            count = struct.unpack_from(">H", data, offset + 2)[0]
            for k in range(count):
                platform, encoding, sub = struct.unpack_from(">HHI", data, offset + 4 + 8 * k)
                if platform == 0 or (platform == 3 and encoding in (1, 10)):
                    yield offset + sub
            return


def codes_of(data, at):
    form = struct.unpack_from(">H", data, at)[0]
    if form == 4:
        segments = struct.unpack_from(">H", data, at + 6)[0] // 2
        ends = at + 14
        starts = ends + 2 * segments + 2
        deltas = starts + 2 * segments
        ranges = deltas + 2 * segments
        for s in range(segments):
            end = struct.unpack_from(">H", data, ends + 2 * s)[0]
            start = struct.unpack_from(">H", data, starts + 2 * s)[0]
            delta = struct.unpack_from(">h", data, deltas + 2 * s)[0]
            range_offset = struct.unpack_from(">H", data, ranges + 2 * s)[0]
            for c in range(start, end + 1):
                if c == 0xFFFF:
                    continue
                if range_offset == 0:
                    glyph = (c + delta) & 0xFFFF
                else:
                    where = ranges + 2 * s + range_offset + 2 * (c - start)
                    glyph = struct.unpack_from(">H", data, where)[0]
                    glyph = (glyph + delta) & 0xFFFF if glyph else 0
                if glyph:
                    yield c
    elif form == 12:
        groups = struct.unpack_from(">I", data, at + 12)[0]
        for g in range(groups):
            first, last, glyph = struct.unpack_from(">III", data, at + 16 + 12 * g)
            for c in range(first, last + 1):
                if glyph + (c - first):
                    yield c
    elif form == 0:
        for c in range(256):
            if data[at + 6 + c]:
                yield c
    elif form == 6:
        first, count = struct.unpack_from(">HH", data, at + 6)
        for k in range(count):
            if struct.unpack_from(">H", data, at + 10 + 2 * k)[0]:
                yield first + k


def ranges_of(path):
    with open(path, "rb") as f:
        data = f.read()
    codes = set()
    for at in unicode_subtables(data):
        codes.update(codes_of(data, at))
    out = []
    for c in sorted(codes):
        if out and out[-1] == c - 1:
            out[-1] = c
        else:
            out += [c, c]
    return out


if __name__ == "__main__":
    print(";".join(json.dumps(ranges_of(p), separators=(",", ":")) for p in sys.argv[1:]))
