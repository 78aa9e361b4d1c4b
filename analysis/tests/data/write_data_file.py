#!/usr/bin/env python3
"""Writes an analysis data file as the format states it, independently of the plug-in's code:
a 32-bit little-endian version length, the version text, then the analysis bytes.

    write_data_file.py OUT VERSION HEX_BYTES
"""
import struct
import sys


def main():
    out, version, data = sys.argv[1], sys.argv[2].encode("utf-8"), bytes.fromhex(sys.argv[3])
    with open(out, "wb") as f:
        f.write(struct.pack("<I", len(version)) + version + data)


if __name__ == "__main__":
    main()
