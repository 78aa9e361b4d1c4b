#!/usr/bin/env python3
"""clipinfo on small MXF clips written here: a clip whose name is not valid UTF-8 still gives
valid JSON (the bad bytes replaced), and a clip whose header parse fails reports no frames and
no XML, whatever the walk found before it failed, and ends with status 2 (nothing can be read).

With --clips (the standard test clips) and two clips made here whose frames' metadata cannot be
parsed: the output (text and JSON) and the exit status are the same with the frames parsed on the
main thread and on several threads, in batches of a few frames so that many are in flight.
"""

import argparse
import json
import os
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
CLIP_TOOL = os.path.join(HERE, "..", "fixtures", "make_clip.py")
# The runs compared with the frames parsed on the main thread (--threads 1).
THREADED = [("--threads", "4", "--batch", "3"), ("--threads", "2", "--batch", "1")]

PARTITION_KEY = bytes.fromhex("060e2b34020501010d01020101020400")
RIP_KEY = bytes.fromhex("060e2b34020501010d01020101110100")
FILL_KEY = bytes.fromhex("060e2b34010101020301021001000000")
XML_ITEM_KEY = bytes.fromhex("060e2b34010101050301022001000000")
XML = b'<NonRealTimeMeta><Duration value="5"/></NonRealTimeMeta>'


def partition_pack():
    value = struct.pack(">HHIQQQQQIQI", 1, 3, 1, 0, 0, 0, 0, 0, 0, 0, 0)
    value += b"\0" * (88 - len(value))
    return PARTITION_KEY + bytes([0x83, 0, 0, len(value)]) + value


def random_index_pack(offsets):
    entries = b"".join(struct.pack(">IQ", 0, o) for o in offsets)
    length = len(entries) + 4
    return RIP_KEY + bytes([0x83]) + length.to_bytes(3, "big") + entries + struct.pack(">I", 16 + 4 + length)


def clip(broken_header):
    """Header partition (an item with an invalid BER length when broken) and a footer with the XML."""
    data = partition_pack()
    data += FILL_KEY + (bytes([0x89]) + b"\0" * 16 if broken_header else bytes([0]))
    footer = len(data)
    data += partition_pack() + XML_ITEM_KEY + bytes([len(XML)]) + XML
    return data + random_index_pack([0, footer])


def library_layout(text):
    """The JSON output as clipinfo lays it out from nlohmann-json's dumps: the clip's fields as an
    object dumped with an indent of one space (its closing brace left off), the frames one compact
    object a line, then the two counts. Rebuilt from the parsed output: equal bytes show that every
    value is written as the library writes it."""
    doc = json.loads(text)
    head = {k: v for k, v in doc.items() if k not in ("frames", "frames_not_located", "frames_unreadable")}
    out = json.dumps(head, indent=1, sort_keys=True, ensure_ascii=False)[:-2]
    if "frames" in doc:
        frames = [json.dumps(f, sort_keys=True, separators=(",", ":"), ensure_ascii=False) for f in doc["frames"]]
        out += ',\n "frames": [' + ("\n  " + ",\n  ".join(frames) + "\n ]" if frames else "]")
    return out + ',\n "frames_not_located": %d,\n "frames_unreadable": %d\n}\n' % (
        doc["frames_not_located"], doc["frames_unreadable"])


def run(clipinfo, path, *options):
    done = subprocess.run([clipinfo, *options, path], capture_output=True)
    return done.returncode, done.stdout, done.stderr.decode("utf-8", "replace")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--clipinfo", required=True)
    ap.add_argument("--workdir", required=True)
    ap.add_argument("--clips", help="folder of the standard test clips (with manifest.json)")
    args = ap.parse_args()
    os.makedirs(args.workdir, exist_ok=True)
    work = os.fsencode(args.workdir)
    problems = []

    def check(what, ok):
        print("%-60s %s" % (what, "ok" if ok else "FAILED"))
        if not ok:
            problems.append(what)

    # A name with a byte that is not UTF-8.
    bad_name = os.path.join(work, b"bad\xff.mxf")
    with open(bad_name, "wb") as f:
        f.write(clip(broken_header=False))
    status, out, err = run(args.clipinfo, bad_name, "--json")
    check("non-UTF-8 name: status 0 (got %d: %s)" % (status, err.strip()), status == 0)
    try:
        info = json.loads(out.decode("utf-8"))
    except (UnicodeDecodeError, ValueError):
        info = None
    check("non-UTF-8 name: output is UTF-8 JSON", info is not None)
    if info is not None:
        check("non-UTF-8 name: the bad byte reads as U+FFFD", info["clip"].endswith("bad\ufffd.mxf"))
        check("non-UTF-8 name: the XML is found", info["xml_length"] == len(XML))

    # The header partition's walk fails after the footer's found the XML.
    broken = os.path.join(work, b"broken.mxf")
    with open(broken, "wb") as f:
        f.write(clip(broken_header=True))
    status, out, err = run(args.clipinfo, broken, "--json")
    info = json.loads(out.decode("utf-8")) if status == 2 else None
    check("failed header parse: status 2, the clip cannot be read (got %d)" % status, info is not None)
    check("failed header parse: a message says so", "not a readable MXF clip" in err)
    if info is not None:
        check("failed header parse: no XML, no frames",
              info["xml_length"] == 0 and info["xml"]["offset"] == -1 and info["frame_count"] == 0)
    status, out, err = run(args.clipinfo, broken)
    check("failed header parse: text output says 0 XML bytes", b"xml         0 bytes" in out)

    status, _, err = run(args.clipinfo, bad_name, "--threads", "0")
    check("--threads 0: the reason in one line, status 2",
          status == 2 and "--threads takes a whole number from 1 to 256, not \"0\"" in err and len(err.splitlines()) == 1)

    if args.clips:
        manifest = json.load(open(os.path.join(args.clips, "manifest.json")))
        clips = [os.path.join(args.clips, entry["file"]) for entry in manifest["clips"]]
        # Frames whose ANC packets (MXF) or first set (MP4) are malformed: parse errors on the workers.
        for name, corrupt in (("anc-count.mxf", "anc-count:4"), ("set-length.mp4", "set-length:5")):
            path = os.path.join(args.workdir, name)
            subprocess.run([sys.executable, CLIP_TOOL, "clip", path, "--frames", "11", "--size", "16x16",
                            "--corrupt", corrupt], check=True, stdout=subprocess.DEVNULL)
            clips.append(path)
        messages = ""
        rolls = 0
        for path in clips:
            outputs = {}
            for mode in ((), ("--json",)):
                want = run(args.clipinfo, path, "--threads", "1", *mode)
                outputs[mode] = want[1]
                messages += want[2]
                for options in THREADED:
                    got = run(args.clipinfo, path, *options, *mode)
                    check("%s %s: status %d and output as on one thread" %
                          (os.path.basename(path), " ".join(mode + options), want[0]), got == want)
            # The JSON is laid out and written as the library writes it, byte for byte.
            check("%s: JSON as the library writes it" % os.path.basename(path),
                  outputs[("--json",)].decode("utf-8") == library_layout(outputs[("--json",)].decode("utf-8")))
            # The text's roll is the JSON's, written as printf's "%f" writes it.
            text_rolls = {}
            for line in outputs[()].decode("utf-8", "replace").splitlines():
                fields = line.split()
                if len(fields) > 1 and fields[0].isdigit() and fields[1] != "error:":
                    text_rolls[int(fields[0])] = fields[-1]
            frames = [f for f in json.loads(outputs[("--json",)].decode("utf-8")).get("frames", [])
                      if f.get("roll") is not None]
            if frames:
                rolls += len(frames)
                wrong = [f["index"] for f in frames if text_rolls.get(f["index"]) != "%f" % f["roll"]]
                check("%s: roll of %d frames as in the JSON (wrong: %s)" %
                      (os.path.basename(path), len(frames), wrong[:5]), not wrong)
        check("rolls compared (%d)" % rolls, rolls > 0)
        # The clips compared include frames of each kind of failure.
        check("frames not located and frames unreadable among them",
              "not located" in messages and "unreadable" in messages)

    print("%d problems" % len(problems))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
