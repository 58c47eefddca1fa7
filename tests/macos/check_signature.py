#!/usr/bin/env python3
"""Checks the ad-hoc code signature of a thin 64-bit Mach-O file, as arm64 macOS does before it
runs a program: the LC_CODE_SIGNATURE blob must hold a CodeDirectory whose hash of every page
up to the signature matches the file, and whose special slots match the blobs beside it.

Usage: check_signature.py FILE. Exit status 0 when the signature holds, 1 with the reason."""
import hashlib
import struct
import sys

LC_CODE_SIGNATURE = 0x1D
MH_MAGIC_64 = 0xFEEDFACF
SUPERBLOB_MAGIC = 0xFADE0CC0
CODEDIRECTORY_MAGIC = 0xFADE0C02
CODEDIRECTORY_SLOT = 0
CS_ADHOC = 0x2
HASHES = {1: hashlib.sha1, 2: hashlib.sha256}


def check(data):
    """The reason the signature does not hold, or None, and a line saying what was checked."""
    if len(data) < 32 or struct.unpack_from("<I", data, 0)[0] != MH_MAGIC_64:
        return "not a thin 64-bit Mach-O file", None
    ncmds, sizeofcmds = struct.unpack_from("<II", data, 16)
    signature = None
    offset = 32
    for _ in range(ncmds):
        if offset + 8 > 32 + sizeofcmds:
            return "load commands run past their size", None
        cmd, cmdsize = struct.unpack_from("<II", data, offset)
        if cmd == LC_CODE_SIGNATURE:
            signature = struct.unpack_from("<II", data, offset + 8)
        offset += cmdsize
    if signature is None:
        return "no LC_CODE_SIGNATURE load command", None
    dataoff, datasize = signature
    if dataoff + datasize > len(data):
        return "the signature runs past the end of the file", None
    blob = data[dataoff:dataoff + datasize]
    magic, _length, count = struct.unpack_from(">III", blob, 0)
    if magic != SUPERBLOB_MAGIC:
        return "the signature is no embedded-signature SuperBlob (magic %#x)" % magic, None
    slots = {}
    for i in range(count):
        slot_type, slot_offset = struct.unpack_from(">II", blob, 12 + 8 * i)
        slots[slot_type] = slot_offset
    if CODEDIRECTORY_SLOT not in slots:
        return "the signature has no CodeDirectory", None
    cd_at = slots[CODEDIRECTORY_SLOT]
    (cd_magic, _cd_length, version, flags, hash_offset, _ident_offset, n_special, n_code, code_limit,
     hash_size, hash_type, _platform, page_log2) = struct.unpack_from(">9I4B", blob, cd_at)
    if cd_magic != CODEDIRECTORY_MAGIC:
        return "the CodeDirectory's magic is %#x" % cd_magic, None
    if not flags & CS_ADHOC:
        return "the CodeDirectory is not ad-hoc (flags %#x)" % flags, None
    if hash_type not in HASHES:
        return "unknown hash type %d" % hash_type, None
    if code_limit != dataoff:
        return "the pages signed end at %d, not where the signature starts (%d)" % (code_limit, dataoff), None
    page = 1 << page_log2
    if n_code != (code_limit + page - 1) // page:
        return "%d page hashes for %d bytes in pages of %d" % (n_code, code_limit, page), None

    def digest(chunk):
        return HASHES[hash_type](chunk).digest()[:hash_size]

    def stored(slot):  # slot < 0: a special slot
        at = cd_at + hash_offset + slot * hash_size
        return blob[at:at + hash_size]

    for i in range(n_code):
        if digest(data[i * page:min((i + 1) * page, code_limit)]) != stored(i):
            return "page %d (bytes from %d) does not match its hash" % (i, i * page), None
    for k in range(1, n_special + 1):
        if k in slots:
            special_length = struct.unpack_from(">I", blob, slots[k] + 4)[0]
            expected = digest(blob[slots[k]:slots[k] + special_length])
        else:
            expected = bytes(hash_size)
        if stored(-k) != expected:
            return "special slot %d does not match its blob" % k, None
    return None, ("ad-hoc CodeDirectory version %#x: %d page hashes (%d-byte pages, %s) up to the signature"
                  " and %d special slots match" % (version, n_code, page, HASHES[hash_type]().name, n_special))


def main():
    if len(sys.argv) != 2:
        print("usage: check_signature.py FILE", file=sys.stderr)
        return 2
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    try:
        reason, checked = check(data)
    except struct.error as e:
        reason, checked = "the signature is cut short (%s)" % e, None
    if reason:
        print("%s: signature invalid: %s" % (sys.argv[1], reason), file=sys.stderr)
        return 1
    print("%s: %s" % (sys.argv[1], checked))
    return 0


if __name__ == "__main__":
    sys.exit(main())
