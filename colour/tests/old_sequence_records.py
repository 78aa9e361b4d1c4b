#!/usr/bin/env python3
"""Writes sequence-data records as older projects of the colour effect kept them.

  old_sequence_records.py OUTDIR CLIP_PATH

Version-2 layout (host byte order): byte 2 version, byte 24 has exposure index, byte 25 has look
table, bytes 60-63 exposure index, bytes 64-67 ISO, from byte 332 the clip path (UTF-8, NUL-ended
when it fits). Files: <name>.bin for each record below.
"""
import os
import struct
import sys


def record(size, version, has_ei, has_lut, ei, iso, path=b"", nul=True):
    data = bytearray(size)
    if size >= 68:
        data[2] = version
        data[24] = has_ei
        data[25] = has_lut
        struct.pack_into("=II", data, 60, ei, iso)
    if size > 332:
        text = path + (b"\0" if nul else b"")
        text = text[: size - 332]
        data[332:332 + len(text)] = text
    return bytes(data)


def main():
    out, clip = sys.argv[1], sys.argv[2].encode("utf-8")
    os.makedirs(out, exist_ok=True)
    records = {
        "id_4": struct.pack("=i", 0x1234),
        "v2_67": record(67, 2, 1, 1, 1600, 800),
        "v2_68": record(68, 2, 1, 0, 1000, 800),
        "v1_400": record(400, 1, 1, 1, 1600, 800, clip),
        "v2_400": record(400, 2, 1, 1, 1600, 800, clip),
        # The path runs to the record's end without a NUL.
        "v2_nonul": record(332 + len(clip), 2, 0, 1, 3200, 800, clip, nul=False),
    }
    for name, data in records.items():
        with open(os.path.join(out, name + ".bin"), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
