#!/usr/bin/env python3
"""The importer's reading of NonRealTimeMeta documents against Python's ElementTree.

For each fixture document (fixtures/make_nrt_documents.py) the KlvPackets are listed with
ElementTree, their names decoded with codecs, and the marks that the KLV packet table should give
are worked out; nrt_marks_dump must print exactly those. The bad documents must give status 2 and
one line naming the reader's error, never a crash. Then the LTC tables that the clip tool writes must give the start and end
ticks that its frame counts imply.
"""
import argparse
import codecs
import os
import subprocess
import sys
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "fixtures"))
import make_nrt_documents  # noqa: E402

STATUS_TYPES = {"spot": 1, "start": 2, "none": 3, "over": 4}


def local(tag):
    return tag.rsplit("}", 1)[-1]


def decode_name(packet):
    lv = packet.get("lengthValue", "")
    length = int(lv[2:8], 16) if lv.startswith("83") else int(lv[:2], 16)
    value = bytes.fromhex(lv[len(lv) - 2 * length:]) if length else b""
    unicode = packet.get("key", "").endswith("010000")
    return codecs.decode(value, "utf-16-be" if unicode else "ascii")


def spot_kind(name):
    trimmed = name.strip(" ").upper()
    for prefix, kind in (("_IN-", 1), ("_OUT-", 2), ("_RECSTART", 4), ("_KEYFRAME", 3)):
        if trimmed.startswith(prefix):
            return kind
    return 0


def expected_marks(path):
    root = ET.parse(path).getroot()
    table = next(c for c in root if local(c.tag) == "KlvPacketTable")
    children = list(table)
    first = next(i for i, c in enumerate(children) if local(c.tag) == "KlvPacket")
    mark_in = mark_out = None
    shots = {}
    for packet in children[first:]:
        kind = STATUS_TYPES[packet.get("status")]
        name = "" if kind == 3 else decode_name(packet)
        mark = (int(packet.get("frameCount")), kind, name)
        spot = spot_kind(name)
        if spot == 1:
            mark_in = mark
        elif spot == 2:
            mark_out = mark
        else:
            shots.setdefault(mark[0], mark)
    ordered = [shots[f] for f in sorted(shots)]
    # A stable sort keeps shot marks before the mark in before the mark out at one frame.
    listed = sorted(ordered + [m for m in (mark_in, mark_out) if m], key=lambda m: m[0])
    return ["mark\t%d\t%d\t%s" % (f, t, n.encode("utf-8").hex()) for f, t, n in listed]


def dump(tool, path):
    run = subprocess.run([tool, path], capture_output=True, timeout=60)
    if run.returncode != 0:
        sys.exit("%s: exit status %d\n%s" % (path, run.returncode, run.stderr.decode()))
    return run.stdout.decode().splitlines()


def check_fixtures(tool, workdir):
    make_nrt_documents.write_all(workdir)
    failures = 0
    for name in make_nrt_documents.GOOD:
        path = os.path.join(workdir, name)
        subprocess.run(["xmllint", "--noout", path], check=True)
        got = [line for line in dump(tool, path) if line.startswith("mark")]
        want = expected_marks(path)
        if got != want:
            failures += 1
            print("%s: marks differ\n got  %s\n want %s" % (name, got, want))
    lines = dump(tool, os.path.join(workdir, "half_step_drop.xml"))
    if "ltc\t3600\t21583" not in lines:  # 00:01:00;02 and 00:06:00;03 (second half), 30 drop
        failures += 1
        print("half_step_drop.xml: LTC ticks", lines)
    for name in make_nrt_documents.BAD:
        run = subprocess.run([tool, os.path.join(workdir, name)], capture_output=True, timeout=60)
        err = run.stderr.decode().splitlines()
        if run.returncode != 2 or run.stdout or len(err) != 1 or "is not an XML document it can read: " not in err[0]:
            failures += 1
            print("%s: expected status 2 and one line naming the reader's error, got %d %s %s" %
                  (name, run.returncode, run.stdout, err))
    return failures


def check_clip_tool_ltc(tool, workdir, fixtures):
    sys.path.insert(0, fixtures)
    from cliptool import nrt, params  # noqa: E402
    failures = 0
    for fps, rate in (("25", (25, 1)), ("29.97", (30000, 1001)), ("50", (50, 1)),
                      ("59.94", (60000, 1001))):
        for frames in (1, 2, 7, 300, 4500):
            p = params.params_for("mxf-basic", fps=fps, frames=frames)
            text, facts = nrt.build_xml(p, frames, rate, 64, 36, "00" * 32)
            path = os.path.join(workdir, "cliptool_%s_%d.xml" % (fps, frames))
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
            half = facts["LtcChangeTable"]["halfStep"]
            last = frames - 1
            # The tool writes whole timecode frames: a half-step table names every second frame.
            end = (last // 2) * 2 if half else last
            want = "ltc\t0\t%d" % (end if frames > 1 else -1)
            lines = dump(tool, path)
            got = [line for line in lines if line.startswith("ltc")]
            if got != [want]:
                failures += 1
                print("clip tool %s fps, %d frames: %s, want %s" % (fps, frames, got, want))
            # The record reader's marks and LTC table agree with the document reading.
            from_record = [line for line in lines if line.startswith("record-ltc")]
            if from_record != ["record-" + want]:
                failures += 1
                print("clip tool %s fps, %d frames: record %s, want %s" % (fps, frames, from_record, want))
            table_marks = {tuple(line.split("\t")[1:]) for line in lines if line.startswith("mark")}
            record_marks = [tuple(line.split("\t")[1:]) for line in lines if line.startswith("record-mark")]
            if not table_marks <= set(record_marks) or any(m[1] == "3" for m in record_marks):
                failures += 1
                print("clip tool %s fps, %d frames: record marks %s, table %s"
                      % (fps, frames, record_marks, table_marks))
    return failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dump", required=True)
    parser.add_argument("--workdir", required=True)
    parser.add_argument("--fixtures", required=True, help="the clip tool's folder")
    args = parser.parse_args()
    os.makedirs(args.workdir, exist_ok=True)
    failures = check_fixtures(args.dump, args.workdir)
    failures += check_clip_tool_ltc(args.dump, args.workdir, args.fixtures)
    if failures:
        sys.exit("%d check(s) failed" % failures)
    print("all documents agree")


if __name__ == "__main__":
    main()
