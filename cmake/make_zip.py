#!/usr/bin/env python3
"""Writes the release ZIP so that the same files give the same bytes on any machine.

usage: make_zip.py OUT.zip EPOCH DIR NAME...

Each NAME (a file in DIR) goes in at the top of the archive in the order given, with the
time EPOCH (seconds since 1970, UTC), mode 755 for .exe files and 644 for the rest, and no
extra fields: no owner, no access or change time, nothing the packing machine would add.
"""
import sys
import time
import zipfile

# DOS dates run from 1980 to 2107.
DOS_FIRST, DOS_LAST = 315532800, 4354819198


def main(argv):
    if len(argv) < 5:
        print(__doc__, file=sys.stderr)
        return 2
    out, epoch, folder, names = argv[1], int(argv[2]), argv[3], argv[4:]
    stamp = time.gmtime(min(max(epoch, DOS_FIRST), DOS_LAST))[:6]
    with zipfile.ZipFile(out, "w") as archive:
        for name in names:
            info = zipfile.ZipInfo(name, date_time=stamp)
            info.create_system = 3  # Unix, so that the mode below is read
            mode = 0o755 if name.lower().endswith(".exe") else 0o644
            info.external_attr = (0o100000 | mode) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            with open(f"{folder}/{name}", "rb") as f:
                archive.writestr(info, f.read(), compresslevel=9)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
