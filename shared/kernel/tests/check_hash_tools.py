#!/usr/bin/env python3
"""Compares the library's digests and encodings with md5sum, sha1sum, xxhsum and Python.

Usage: check_hash_tools.py <kv_hash_tool>
"""
import base64
import os
import random
import subprocess
import sys
import tempfile

TOOL = sys.argv[1]
MIB = 1 << 20
failures = []


def check(what, got, expected):
    if got != expected:
        failures.append(f"{what}: got {got!r}, expected {expected!r}")


# ---- CRC-32C in plain Python: a byte table, and GF(2) matrices to skip runs of zero bytes ----------
POLY = 0x82F63B78
TABLE = []
for i in range(256):
    c = i
    for _ in range(8):
        c = (c >> 1) ^ POLY if c & 1 else c >> 1
    TABLE.append(c)


def crc_bytes(reg, data):
    t = TABLE
    for b in data:
        reg = t[(reg ^ b) & 0xFF] ^ (reg >> 8)
    return reg


def mat_times(mat, vec):
    r = 0
    i = 0
    while vec:
        if vec & 1:
            r ^= mat[i]
        vec >>= 1
        i += 1
    return r


def crc_zeros(reg, count):
    """Feeds `count` zero bytes through the register by squaring the one-bit operator."""
    mat = [POLY] + [1 << (i - 1) for i in range(1, 32)]
    bits = count * 8
    while bits:
        if bits & 1:
            reg = mat_times(mat, reg)
        mat = [mat_times(mat, col) for col in mat]
        bits >>= 1
    return reg


def crc32c(segments):
    """segments: (offset, bytes) pieces of data; the gaps between them are zeros."""
    reg, pos = 0xFFFFFFFF, 0
    for offset, data in segments:
        reg = crc_zeros(reg, offset - pos)
        reg = crc_bytes(reg, data)
        pos = offset + len(data)
    return reg, pos


assert crc32c([(0, b"123456789")])[0] ^ 0xFFFFFFFF == 0xE3069283  # the CRC-32C check value


def run(*args):
    return subprocess.run([str(a) for a in args], check=True, capture_output=True).stdout


def tool_digest(path, chunk):
    out = {}
    for line in run(TOOL, "digest", path, chunk).decode().splitlines():
        key, value = line.split()
        out[key] = value
    return out


def first_word(output):
    return output.decode().split()[0].upper()


def check_file(name, path, segments, size, chunks):
    reg, end = crc32c(segments)
    reg = crc_zeros(reg, size - end)
    crc = (reg ^ 0xFFFFFFFF).to_bytes(4, "little").hex().upper()
    expected = {
        "md5": first_word(run("md5sum", "-b", path)),
        "sha1": first_word(run("sha1sum", "-b", path)),
        "xxh64": first_word(run("xxhsum", "-H64", path)),
        "crc32c": crc,
        "crc32c-table": crc,
        "bytes": str(size),
    }
    for chunk in chunks:
        got = tool_digest(path, chunk)
        if "crc32c-hardware" in got:
            check(f"{name} chunk {chunk} crc32c-hardware", got.pop("crc32c-hardware"), crc)
        check(f"{name} chunk {chunk}", got, expected)


def base64_layout(data, flags):
    """The library's layout, built from Python's encoding: 19 groups (76 characters) per line."""
    whole = len(data) // 3 * 3
    body = base64.b64encode(data[:whole]).decode()
    tail = base64.b64encode(data[whole:]).decode()
    if flags & 1:
        tail = tail.rstrip("=")
    if flags & 2:
        return body + tail
    lines = [body[i:i + 76] for i in range(0, len(body), 76)]
    if len(body) % 76 == 0:
        lines.append("")  # a full last line is followed by an empty one
    lines[-1] += tail
    return "\r\n" + "\r\n".join(lines) + "\r\n"


def main():
    rng = random.Random(20240607)
    with tempfile.TemporaryDirectory() as tmp:
        os.environ["TMPDIR"] = tmp
        os.environ["HOME"] = tmp

        small = {"empty": b"", "one": bytes([rng.randrange(256)]), "odd": rng.randbytes(12345),
                 "1MiB": rng.randbytes(MIB)}
        for name, data in small.items():
            path = os.path.join(tmp, name)
            with open(path, "wb") as f:
                f.write(data)
            check_file(name, path, [(0, data)], len(data), [1, 4096, MIB])

        # 100 MiB, mostly a hole: random head, a random piece in the middle and a random tail.
        size = 100 * MIB
        segments = [(0, rng.randbytes(64 * 1024 + 3)), (37 * MIB + 5, rng.randbytes(4099)),
                    (size - 8191, rng.randbytes(8191))]
        path = os.path.join(tmp, "100MiB")
        with open(path, "wb") as f:
            for offset, data in segments:
                f.seek(offset)
                f.write(data)
        assert os.path.getsize(path) == size
        check_file("100MiB", path, segments, size, [4096, MIB])

        for n in [0, 1, 2, 3, 4, 5, 56, 57, 58, 59, 60, 113, 114, 115, 1000, 4096]:
            data = rng.randbytes(n)
            path = os.path.join(tmp, f"enc{n}")
            with open(path, "wb") as f:
                f.write(data)
            for flags in range(4):
                check(f"base64 n={n} flags={flags}", run(TOOL, "base64", path, flags).decode(),
                      base64_layout(data, flags))
            check(f"hex n={n}", run(TOOL, "hex", path).decode(), data.hex().upper())

    for f in failures:
        print("FAIL", f)
    if failures:
        return 1
    print("all digests and encodings agree with the reference tools")
    return 0


if __name__ == "__main__":
    sys.exit(main())
