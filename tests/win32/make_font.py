#!/usr/bin/env python3
"""A TrueType font of our own name for the font tests: a copy of SOURCE whose naming table is replaced by
one that calls the font FAMILY (Macintosh and Windows records for family, style, full and PostScript
name). The new table goes at the end of the file; the directory entry points at it.
usage: make_font.py SOURCE OUTPUT FAMILY"""
import struct
import sys


def naming_table(family):
    names = {1: family, 2: "Regular", 4: family, 6: family.replace(" ", "") + "-Regular"}
    records, storage = [], b""
    for name_id, text in sorted(names.items()):
        for platform, encoding, language, data in ((1, 0, 0, text.encode("latin-1")),
                                                   (3, 1, 0x409, text.encode("utf-16-be"))):
            records.append((platform, encoding, language, name_id, len(data), len(storage)))
            storage += data
    records.sort()
    header = struct.pack(">HHH", 0, len(records), 6 + 12 * len(records))
    return header + b"".join(struct.pack(">6H", *r) for r in records) + storage


def main():
    source, output, family = sys.argv[1:4]
    data = bytearray(open(source, "rb").read())
    tables = struct.unpack(">H", data[4:6])[0]
    while len(data) % 4:
        data.append(0)
    table = naming_table(family)
    for i in range(tables):
        entry = 12 + 16 * i
        if data[entry:entry + 4] == b"name":
            struct.pack_into(">II", data, entry + 8, len(data), len(table))
            break
    else:
        sys.exit("no name table in " + source)
    data += table
    open(output, "wb").write(bytes(data))


main()
