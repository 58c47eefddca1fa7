#!/usr/bin/env python3
"""Prints what a release archive says about its entries, one line each, for the release checks
to compare with what they expect; a .tar.gz's gzip header comes first.

usage: archive_entries.py ARCHIVE (a .zip or a .tar.gz)

  zip:    NAME MODE TIME               (TIME as the entry's DOS date, UTC; MODE only when the
                                        entry was made on Unix, else "no-unix-mode")
  tar.gz: gzip mtime=N name=NAME|none
          NAME MODE TIME uid=N gid=N user=NAME group=NAME
"""
import struct
import sys
import tarfile
import time
import zipfile


def zip_lines(path):
    for info in zipfile.ZipFile(path).infolist():
        mode = oct(info.external_attr >> 16 & 0o7777)[2:] if info.create_system == 3 else "no-unix-mode"
        stamp = "%04d-%02d-%02d %02d:%02d:%02d" % info.date_time
        yield f"{info.filename} {mode} {stamp}"


def gzip_header(path):
    with open(path, "rb") as f:
        head = f.read(10)
        magic, method, flags, mtime = struct.unpack("<HBBI", head[:8])
        if magic != 0x8B1F or method != 8:
            return "not gzip"
        name = "none"
        if flags & 0x04:  # FEXTRA comes before the name
            f.read(struct.unpack("<H", f.read(2))[0])
        if flags & 0x08:
            name = b"".join(iter(lambda: f.read(1), b"\0")).decode("latin-1")
        return f"gzip mtime={mtime} name={name}"


def tar_lines(path):
    yield gzip_header(path)
    with tarfile.open(path, "r:gz") as archive:
        for info in archive.getmembers():
            stamp = time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(info.mtime))
            yield (f"{info.name} {oct(info.mode)[2:]} {stamp} uid={info.uid} gid={info.gid} "
                   f"user={info.uname or '-'} group={info.gname or '-'}")


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    path = argv[1]
    lines = zip_lines(path) if path.endswith(".zip") else tar_lines(path)
    for line in lines:
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
