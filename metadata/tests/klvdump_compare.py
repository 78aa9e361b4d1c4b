#!/usr/bin/env python3
"""Checks klvdump's trace of an MXF made by ffmpeg against mediainfo and exiftool.

Every top-level KLV element that mediainfo --Details=1 lists must appear in klvdump's trace at
the same offset, with the same key and the same total size, and the two lists must hold the
same offsets. Every element that exiftool -v3 lists must appear with the same key, value offset
and value length. The trace read through a pipe (position counting) must equal the file's.
"""
import argparse
import os
import re
import subprocess
import sys

TRACE = re.compile(r"^0x([0-9A-F]+) (\S+) ([0-9A-F]{2}(?:\.[0-9A-F]{2}){15}) length=(\d+) header=(\d+)")
MI_TOP = re.compile(r"^([0-9A-F]{4,}) (\S.*) \((\d+) bytes\)$")
MI_CODE = re.compile(r"^[0-9A-F]{4,}\s+Code \(16 bytes\)$")
MI_BYTE = re.compile(r"^([0-9A-F]{4,})\s.*\(0x([0-9A-F]{2})\)")
EX_TAG = re.compile(r"^  - Tag '([0-9a-f.]+)' \((\d+) bytes\):$")
EX_DUMP = re.compile(r"^\s+([0-9a-f]{4,}): ")


def run(cmd, env, stdin=None):
    result = subprocess.run(cmd, env=env, stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    if result.returncode != 0:
        sys.exit(f"{cmd[0]} failed ({result.returncode}): {result.stderr.decode(errors='replace')}")
    return result.stdout.decode(errors="replace")


def trace_elements(text):
    elements = {}
    for line in text.splitlines():
        m = TRACE.match(line)
        if not m:
            continue
        offset, key = int(m.group(1), 16), m.group(3).replace(".", "")
        length, header = int(m.group(4)), int(m.group(5))
        elements[offset] = (key, header + length, offset + header, length)
    return elements


def mediainfo_elements(text):
    lines = text.splitlines()
    elements = {}
    for i, line in enumerate(lines):
        m = MI_TOP.match(line)
        if not m:
            continue
        offset, size = int(m.group(1), 16), int(m.group(3))
        key = []
        j = i + 1
        while j < len(lines) and j < i + 8 and not MI_CODE.match(lines[j]):
            j += 1
        if j < len(lines) and MI_CODE.match(lines[j]):
            seen = set()
            for line2 in lines[j + 1:j + 40]:
                b = MI_BYTE.match(line2)
                if b and b.group(1) not in seen:
                    seen.add(b.group(1))
                    key.append(b.group(2))
                if len(key) == 16:
                    break
        elements[offset] = ("".join(key) if len(key) == 16 else None, size)
    return elements


def exiftool_elements(text):
    lines = text.splitlines()
    elements = []
    for i, line in enumerate(lines):
        m = EX_TAG.match(line)
        if not m:
            continue
        key, length = m.group(1).replace(".", "").upper(), int(m.group(2))
        value_offset = None
        if i + 1 < len(lines):
            d = EX_DUMP.match(lines[i + 1])
            if d:
                value_offset = int(d.group(1), 16)
        elements.append((key, length, value_offset))
    return elements


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--klvdump", required=True)
    parser.add_argument("--workdir", required=True)
    args = parser.parse_args()

    os.makedirs(args.workdir, exist_ok=True)
    env = dict(os.environ)
    for name in ("HOME", "TMPDIR"):
        folder = os.path.join(args.workdir, name.lower())
        os.makedirs(folder, exist_ok=True)
        env[name] = folder

    mxf = os.path.join(args.workdir, "testsrc.mxf")
    run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=d=0.2", "-f", "mxf", mxf], env)

    trace_text = run([args.klvdump, "--top", mxf], env)
    trace = trace_elements(trace_text)
    with open(mxf, "rb") as f:
        piped = run([args.klvdump, "--top", "-"], env, stdin=f)
    if piped != trace_text:
        sys.exit("the trace read through a pipe differs from the file's")
    if sum(total for _, total, _, _ in trace.values()) != os.path.getsize(mxf):
        sys.exit("the top-level elements do not cover the file")

    failures = []
    info = mediainfo_elements(run(["mediainfo", "--Details=1", mxf], env))
    for offset, (key, size) in sorted(info.items()):
        got = trace.get(offset)
        if got is None:
            failures.append(f"mediainfo element at 0x{offset:X} missing from the trace")
        elif key is None or got[0] != key or got[1] != size:
            failures.append(f"0x{offset:X}: mediainfo {key} {size} bytes, trace {got[0]} {got[1]} bytes")
    if set(info) != set(trace):
        failures.append(f"offsets differ: only mediainfo {sorted(set(info) - set(trace))}, "
                        f"only trace {sorted(set(trace) - set(info))}")

    by_value = {value_offset: (key, length) for key, _, value_offset, length in trace.values()}
    exif = exiftool_elements(run(["exiftool", "-v3", mxf], env))
    checked = 0
    for key, length, value_offset in exif:
        if value_offset is None:
            continue
        checked += 1
        if by_value.get(value_offset) != (key, length):
            failures.append(f"exiftool {key} ({length} bytes) at 0x{value_offset:X}, trace {by_value.get(value_offset)}")

    if len(info) < 20 or checked < 10:
        failures.append(f"too few elements compared: mediainfo {len(info)}, exiftool {checked}")
    for failure in failures:
        print(failure)
    print(f"compared {len(info)} elements with mediainfo and {checked} with exiftool: "
          f"{'mismatch' if failures else 'all agree'}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
