#!/usr/bin/env python3
"""Writes a release archive so that the same files give the same bytes on any machine.

usage: make_archive.py OUT EPOCH DIR NAME...

OUT ends in .zip or .tar.gz. Each NAME (a file in DIR) goes in in the order given: at the top of
a ZIP, in one folder named after the archive in a .tar.gz (a tar is expected to unpack into
one). Every entry carries the time EPOCH (seconds since 1970, UTC, within the years a ZIP can
date: 1980 to 2107), mode 755 for what runs (a name ending in .exe or .desktop, or with no
suffix) and 644 for the rest, and nothing the packing machine would add: no owner, no access or
change time, no extra fields; a tar entry has uid and gid 0 and no user or group name, and the
gzip header holds EPOCH and no file name.
"""
import gzip
import io
import sys
import tarfile
import time
import zipfile

DOS_FIRST, DOS_LAST = 315532800, 4354819198


def mode_of(name):
    runs = name.lower().endswith((".exe", ".desktop")) or "." not in name
    return 0o755 if runs else 0o644


def write_zip(out, epoch, folder, names):
    stamp = time.gmtime(epoch)[:6]
    with zipfile.ZipFile(out, "w") as archive:
        for name in names:
            info = zipfile.ZipInfo(name, date_time=stamp)
            info.create_system = 3  # Unix, so that the mode below is read
            info.external_attr = (0o100000 | mode_of(name)) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            with open(f"{folder}/{name}", "rb") as f:
                archive.writestr(info, f.read(), compresslevel=9)


def tar_entry(name, mode, epoch, kind=tarfile.REGTYPE, size=0):
    info = tarfile.TarInfo(name)
    info.type, info.mode, info.mtime, info.size = kind, mode, epoch, size
    info.uid = info.gid = 0
    info.uname = info.gname = ""
    return info


def write_tar_gz(out, epoch, folder, names):
    top = out.rsplit("/", 1)[-1][: -len(".tar.gz")]
    tar = io.BytesIO()
    with tarfile.open(fileobj=tar, mode="w", format=tarfile.USTAR_FORMAT) as archive:
        archive.addfile(tar_entry(top + "/", 0o755, epoch, tarfile.DIRTYPE))
        for name in names:
            with open(f"{folder}/{name}", "rb") as f:
                data = f.read()
            archive.addfile(tar_entry(f"{top}/{name}", mode_of(name), epoch, size=len(data)),
                            io.BytesIO(data))
    # GzipFile writes the file name it is given into the header: give it none.
    with open(out, "wb") as raw, gzip.GzipFile(filename="", mode="wb", fileobj=raw,
                                               compresslevel=9, mtime=epoch) as packed:
        packed.write(tar.getvalue())


def main(argv):
    if len(argv) < 5:
        print(__doc__, file=sys.stderr)
        return 2
    out, epoch, folder, names = argv[1], int(argv[2]), argv[3], argv[4:]
    # The one time is chosen (and brought into this range) before packing: a time outside would
    # be a different one in the ZIP than in the record.
    if not DOS_FIRST <= epoch <= DOS_LAST:
        print(f"make_archive.py: {epoch} is outside the years 1980 to 2107 a ZIP can date",
              file=sys.stderr)
        return 2
    if out.endswith(".zip"):
        write_zip(out, epoch, folder, names)
    elif out.endswith(".tar.gz"):
        write_tar_gz(out, epoch, folder, names)
    else:
        print(f"make_archive.py: {out} is neither a .zip nor a .tar.gz", file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
