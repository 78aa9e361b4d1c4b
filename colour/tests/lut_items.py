#!/usr/bin/env python3
"""Look-table items for the parser tests, made with the clip tool's own item writer.

  lut_items.py OUTDIR         writes <case>.bin for every case and lattice17_python.floats (one
                              repr of struct.unpack('>f') per table value, as Python reads them)
  lut_items.py --seeds OUTDIR the fuzz target's small seed corpus (tests/fuzz/corpus/lut_parser_fuzzer)
"""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "metadata", "fixtures"))
from cliptool.items import elut_item  # noqa: E402
from cliptool.klv import local_set_ber  # noqa: E402

HEADER = 256


def parts(item):
    """(offset of the 0xFE01 block inside the item, the block) of a tool-written item."""
    at = item.index(b"\xfe\x01")
    n = item[at + 2]
    if n & 0x80:
        size = n & 0x7F
        length = int.from_bytes(item[at + 3:at + 3 + size], "big")
        start = at + 3 + size
    else:
        length, start = n, at + 3
    return start, item[start:start + length]


def with_block(block, flag=b"\x01", key7=None, leading=0):
    key = bytearray(bytes.fromhex("060e2b34021301010e060c0201020242"))
    if key7 is not None:
        key[7] = key7
    body = local_set_ber([(0xFE00, flag), (0xFE01, block)])
    return bytes(leading) + bytes(key) + ber(len(body)) + body


def ber(n, long_form=False):
    if n < 0x80 and not long_form:
        return bytes([n])
    raw = n.to_bytes(8, "big").lstrip(b"\0") or b"\0"
    return bytes([0x80 | len(raw)]) + raw


def header_field(block, offset, value):
    block = bytearray(block)
    block[offset:offset + 4] = struct.pack(">I", value)
    return bytes(block)


def seeds(out):
    os.makedirs(out, exist_ok=True)
    small = elut_item(2, "s.cube")[0]
    _, block = parts(small)
    for name, data in {"lattice2": small, "leading_zeros": elut_item(2, "s.cube", leading_zeros=3)[0],
                       "flag_zero": with_block(block, flag=b"\x00"),
                       "name_past_end": with_block(header_field(block, 16, len(block) + 5))}.items():
        with open(os.path.join(out, name + ".bin"), "wb") as f:
            f.write(data)


def main():
    if sys.argv[1] == "--seeds":
        seeds(sys.argv[2])
        return
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    cases = {}
    for lattice in (17, 33, 65):
        cases["lattice%d" % lattice] = elut_item(lattice, "look_%d.cube" % lattice)[0]
    base = elut_item(17, "look.cube")[0]
    _, block = parts(base)
    cases["leading_zeros"] = elut_item(17, "look.cube", leading_zeros=7)[0]
    cases["key_byte7_changed"] = with_block(block, key7=0x05)
    cases["flag_zero"] = with_block(block, flag=b"\x00")
    key = bytes.fromhex("060e2b34021301010e060c0201020242")
    body = local_set_ber([(0xFE00, b"\x01\x01"), (0xFE01, block)])
    cases["flag_length_two"] = key + ber(len(body)) + body
    lattice66 = elut_item(65, "big.cube")[0]
    start, block65 = parts(lattice66)
    cases["lattice66"] = lattice66[:start] + header_field(block65, 128, 66) + lattice66[start + len(block65):]
    # The block item claims more bytes than follow: cut the item short.
    cases["block_past_end"] = base[:-100]
    # The name lies past the end of the bytes; the table stays.
    cases["name_past_end"] = with_block(header_field(block, 16, len(block) + 50))
    # Long-form BER lengths everywhere: the set, the flag and the block.
    body = (b"\xfe\x00" + ber(1, True) + b"\x01" + b"\xfe\x01" + ber(len(block), True) + block)
    cases["long_form_lengths"] = key + ber(len(body), True) + body
    cases["all_zero"] = bytes(64)
    cases["wrong_key"] = bytes.fromhex("060e2b34021301010e060c0201020241") + base[16:]
    for name, data in cases.items():
        with open(os.path.join(out, name + ".bin"), "wb") as f:
            f.write(data)
    # Python's reading of the 17-point table's floats.
    start, block = parts(base)
    table_off, table_len = struct.unpack(">II", block[136:144])
    values = struct.unpack(">%df" % (table_len // 4), block[table_off:table_off + table_len])
    with open(os.path.join(out, "lattice17_python.floats"), "w") as f:
        f.write("\n".join(repr(v) for v in values) + "\n")


if __name__ == "__main__":
    main()
