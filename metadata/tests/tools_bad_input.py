#!/usr/bin/env python3
"""clipinfo, klvdump and vop_host_cli on bad input: each run is bounded to a few seconds and must
end with the expected exit status and a message that says what is wrong (never a hang, a crash or
a silent success).
"""

import argparse
import errno
import os
import socket
import shutil
import struct
import subprocess
import sys

PARTITION_KEY = bytes.fromhex("060e2b34020501010d01020101020400")
RIP_KEY = bytes.fromhex("060e2b34020501010d01020101110100")
XML_ITEM_KEY = bytes.fromhex("060e2b34010101050301022001000000")
XML = b"<NonRealTimeMeta/>"
TIMEOUT = 10


def partition_pack():
    value = struct.pack(">HHIQQQQQIQI", 1, 3, 1, 0, 0, 0, 0, 0, 0, 0, 0)
    value += b"\0" * (88 - len(value))
    return PARTITION_KEY + bytes([0x83, 0, 0, len(value)]) + value


def clip_with_destroyed_header():
    """A header partition whose pack is overwritten with zeros, a footer with the XML, a RIP."""
    data = bytearray(partition_pack())
    data[:32] = b"\0" * 32
    footer = len(data)
    data += partition_pack() + XML_ITEM_KEY + bytes([len(XML)]) + XML
    entries = b"".join(struct.pack(">IQ", 0, o) for o in (0, footer))
    length = len(entries) + 4
    return bytes(data) + RIP_KEY + bytes([0x83]) + length.to_bytes(3, "big") + entries + struct.pack(">I", 16 + 4 + length)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--clipinfo", required=True)
    ap.add_argument("--klvdump", required=True)
    ap.add_argument("--host-cli", required=True)
    ap.add_argument("--bundle", required=True)
    ap.add_argument("--workdir", required=True)
    args = ap.parse_args()
    work = args.workdir
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)

    def path(name):
        return os.path.join(work, name)

    def write(name, data):
        with open(path(name), "wb") as f:
            f.write(data)
        return path(name)

    write("empty.mxf", b"")
    write("one-byte.mxf", b"\x06")
    write("zeros.mxf", b"\0" * (1 << 20))
    write("zeros.mp4", b"\0" * (1 << 20))
    write("destroyed.mxf", clip_with_destroyed_header())
    write("empty.klv", b"")
    os.mkdir(path("folder.mxf"))
    os.mkfifo(path("fifo.mxf"))
    with socket.socket(socket.AF_UNIX) as listener:  # the name stays once bound
        listener.bind(path("socket.txt"))
    with open(path("sparse.mxf"), "wb") as f:
        f.truncate(3 << 30)  # 3 GiB of nothing, without using the disk
    write("long-line.txt", b"register " + b"x" * 10000 + b"\n")
    write("garbage.txt", b"\x01\x02\x1b[31m\xff\xfe\n")
    # A frame for render (PPM, 2x1).
    write("in.ppm", b"P6\n2 1\n255\n" + bytes(6))

    cli = [args.host_cli, "--bundle", args.bundle]
    long_bundle = "/" + "b" * 100000 + ".plugin"
    cases = [
        # (what, argv, status, text in the messages)
        ("clipinfo: empty file", [args.clipinfo, path("empty.mxf")], 2, "not a readable MXF clip"),
        ("clipinfo: 1-byte file", [args.clipinfo, path("one-byte.mxf")], 2, "not a readable MXF clip"),
        ("clipinfo: a megabyte of zeros (MXF)", [args.clipinfo, path("zeros.mxf")], 2, "not a readable MXF clip"),
        ("clipinfo: a megabyte of zeros (MP4)", [args.clipinfo, path("zeros.mp4")], 2, "not a readable MP4 clip"),
        ("clipinfo: destroyed header partition", [args.clipinfo, path("destroyed.mxf")], 2, "not a readable MXF clip"),
        ("clipinfo: a folder", [args.clipinfo, path("folder.mxf")], 2, "is a folder"),
        ("clipinfo: a FIFO", [args.clipinfo, path("fifo.mxf")], 2, "not a regular file"),
        ("clipinfo: a FIFO, mapped", [args.clipinfo, "--source", "mapped", path("fifo.mxf")], 2, "not a regular file"),
        ("clipinfo: 3 GiB into memory", [args.clipinfo, "--source", "memory", path("sparse.mxf")], 2,
         "too large to read into memory"),
        ("klvdump: empty file", [args.klvdump, path("empty.klv")], 1, "empty, no KLV element"),
        ("klvdump: a FIFO", [args.klvdump, path("fifo.mxf")], 2, "not a regular file"),
        ("klvdump: a folder", [args.klvdump, path("folder.mxf")], 2, "is a folder"),
        ("vop_host_cli: script is a FIFO", cli + ["--script", path("fifo.mxf")], 1, "not a regular file"),
        ("vop_host_cli: script is a folder", cli + ["--script", path("folder.mxf")], 1, "is a folder"),
        ("vop_host_cli: script without a name", cli + ["--script", ""], 1, "empty file name"),
        ("vop_host_cli: script is a socket", cli + ["--script", path("socket.txt")], 1, os.strerror(errno.ENXIO)),
        ("vop_host_cli: script line too long", cli + ["--script", path("long-line.txt")], 1, "longer than 4096 bytes"),
        ("vop_host_cli: garbage command", cli + ["--script", path("garbage.txt")], 1,
         'unknown command "\\x01\\x02\\x1b[31m'),
        ("vop_host_cli: 100,000-character bundle path", [args.host_cli, "--bundle", long_bundle], 1,
         "File name too long"),
        ("vop_host_cli: command number past 32 bits", cli + ["cmd", "4294967297"], 1,
         "cmd: the command number must be a whole number from -2147483648 to 2147483647, not \"4294967297\""),
        ("vop_host_cli: parameter index past 32 bits", cli + ["instance", "change", "4294967296", "1"], 1,
         "change: the parameter index must be a whole number"),
        ("vop_host_cli: value that is no number", cli + ["instance", "change", "1", "abc"], 1,
         "change: the value must be a finite number"),
        ("vop_host_cli: draw index not a number", cli + ["instance", "draw", "1x"], 1,
         "draw: the parameter index must be a whole number"),
        ("vop_host_cli: render frame past 32 bits", cli + ["instance", "render", path("in.ppm"), path("out.pam"), "2147483648"], 1,
         "render: the frame number must be a whole number"),
        ("vop_host_cli: render frame whose time overflows", cli + ["instance", "render", path("in.ppm"), path("out.pam"), "2147484"], 2,
         "frame 2147484 lies outside the host's time range"),
    ]

    problems = []
    for what, argv, status, text in cases:
        try:
            done = subprocess.run(argv, capture_output=True, timeout=TIMEOUT, stdin=subprocess.DEVNULL)
        except subprocess.TimeoutExpired:
            problems.append(what)
            print("%-55s HANG (more than %d s)" % (what, TIMEOUT))
            continue
        messages = (done.stdout + done.stderr).decode("utf-8", "replace")
        ok = done.returncode == status and text in messages
        if what.startswith("vop_host_cli: garbage"):
            ok = ok and b"\x01" not in done.stderr and b"\x1b" not in done.stderr  # shown escaped only
        print("%-55s %s (status %d)" % (what, "ok" if ok else "FAILED", done.returncode))
        if not ok:
            problems.append(what)
            print("    expected status %d and %r in:\n    %s" % (status, text, messages.strip()[:600]))
    os.remove(path("sparse.mxf"))
    print("%d problems" % len(problems))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
