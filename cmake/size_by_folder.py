#!/usr/bin/env python3
"""Prints how many bytes of a linked stub each source folder (and each library) contributes.

Reads the GNU ld map file: every input section placed into an output section that occupies file
space is charged to the object it came from; headers and alignment padding make up the rest.
Usage: size_by_folder.py MAP IMAGE SOURCES_FILE (the program's source paths, one a line)
"""
import os
import re
import sys

FILE_SECTIONS = {".text", ".data", ".rdata", ".idata", ".rsrc", ".CRT", ".tls", ".pdata", ".xdata", ".reloc"}
ENTRY = re.compile(r"^\s+0x([0-9a-fA-F]+)\s+0x([0-9a-fA-F]+)\s+(\S.*)$")


def folder_of(rel):
    parts = rel.split("/")
    if parts[0] in ("platform", "ui") and len(parts) > 2:
        return "/".join(parts[:2]) + "/"
    return parts[0] + "/"


def owner(path, root):
    path = path.strip()
    m = re.match(r"(.*)\((.*)\)$", path)  # archive(member)
    if m:
        lib = os.path.basename(m.group(1))
        if lib.startswith("libkestrin"):
            member = re.sub(r"\.obj$|\.o$", "", m.group(2))
            return root.get(member, "other objects")
        if lib == "libz.a":
            return "zlib (inflate)"
        if lib == "libbz2.a":
            return "bzip2 (decoder)"
        if lib.startswith(("libgcc", "libstdc++", "libmingw", "libmoldname", "libmsvcrt")):
            return "compiler runtime"
        return "import stubs"
    m = re.search(r"\.dir/(.+?)\.(?:c|cpp|rc)\.(?:obj|res)$", path) or re.search(r"\.dir/(.+?)\.(?:c|cpp|rc)\.o$", path)
    if m:
        return folder_of(m.group(1))
    if path == "dll stuff":  # the linker's own: base relocations
        return "relocations"
    return "other objects"


def main():
    map_path, image, sources_file = sys.argv[1:4]
    # Archive members carry only their file name: find each one's folder in the source list.
    root = {}
    for rel in open(sources_file).read().split():
        root.setdefault(os.path.basename(rel), folder_of(rel))
    sizes = {}
    output = None
    pending = None
    in_map = False
    for line in open(map_path, errors="replace"):
        if line.startswith("Linker script and memory map"):
            in_map = True
            continue
        if not in_map:
            continue
        m = re.match(r"^(\.\S+)", line)
        if m:
            output = m.group(1)
            pending = None
            continue
        m = re.match(r"^ (\.\S+|COMMON)\s*$", line)
        if m:
            pending = m.group(1)
            continue
        m = re.match(r"^ (\.\S+|COMMON)\s+0x([0-9a-fA-F]+)\s+0x([0-9a-fA-F]+)\s+(\S.*)$", line)
        if m:
            name, size, obj = m.group(1), int(m.group(3), 16), m.group(4)
        elif pending:
            e = ENTRY.match(line)
            pending_name, pending = pending, None
            if not e:
                continue
            name, size, obj = pending_name, int(e.group(2), 16), e.group(3)
        else:
            continue
        if output not in FILE_SECTIONS or size == 0:
            continue
        key = owner(obj, root)
        sizes[key] = sizes.get(key, 0) + size
    total = os.path.getsize(image)
    counted = sum(sizes.values())
    name = os.path.basename(image)
    print(f"-- {name} by folder (bytes):")
    for key, size in sorted(sizes.items(), key=lambda kv: -kv[1]):
        print(f"--   {key:<20} {size:>7}")
    print(f"--   {'headers, imports, alignment':<20} {total - counted:>7}")


if __name__ == "__main__":
    main()
