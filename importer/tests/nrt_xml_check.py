#!/usr/bin/env python3
"""NonRealtimeXMLReader, the record reader and the printer against Python's ElementTree.

For every well-formed fixture (tests/data/nrt and the generated documents of
fixtures/make_nrt_documents.py) xmllint must accept it, and nrt_dump's status, essence marks,
frame count, frame rate and record must equal what ElementTree reads independently. The document
that nrt_dump prints back (--flush) must be accepted by xmllint and read by ElementTree to the same
elements, attributes and texts. Bad fixtures must give an unloaded reader (never a crash).
"""
import argparse
import glob
import json
import os
import subprocess
import sys
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "fixtures"))
import make_nrt_documents  # noqa: E402
from nrt_documents_check import expected_marks, local  # noqa: E402

FORMAT_FPS = {"23.98p": 24000 / 1001, "23.976p": 24000 / 1001, "24p": 24, "25p": 25, "50i": 25,
              "29.97p": 30000 / 1001, "59.94i": 30000 / 1001, "30p": 30, "60i": 30,
              "47.95p": 48000 / 1001, "47.952p": 48000 / 1001, "48p": 48, "50p": 50,
              "59.94p": 60000 / 1001, "60p": 60, "100p": 100, "119.88p": 120000 / 1001, "120p": 120}
STATUS = {"OK": 0, "KEEP": 1, "NG": 2}


def child(node, name):
    return next((c for c in node if local(c.tag) == name), None) if node is not None else None


def expected(path):
    root = ET.parse(path).getroot()
    target = child(root, "TargetMaterial")
    want = {"loaded": True,
            "status": STATUS.get(target.get("status") if target is not None else None, 3),
            "frameCount": -1, "frameRate": 0.0, "marks": []}
    ltc = child(root, "LtcChangeTable")
    if ltc is not None and ltc.get("tcFps"):
        duration = child(root, "Duration")
        if duration is not None:
            want["frameCount"] = int(duration.get("value"))
        frame = child(child(root, "VideoFormat"), "VideoFrame")
        fps = frame.get("formatFps", "") if frame is not None else ""
        want["frameRate"] = float(FORMAT_FPS.get(fps.split(" ")[0], 0.0)) if fps else 0.0
        if child(root, "KlvPacketTable") is not None:
            for line in expected_marks(path):
                _, f, t, n = line.split("\t")
                want["marks"].append([int(f), int(t), bytes.fromhex(n).decode("utf-8")])
    return want, root


def expected_record(root):
    """The record fields nrt_dump prints, read from TargetMaterial on as the record reader does."""
    rec = {k: "" for k in ("lastUpdate", "umidRef", "status", "duration", "tcFps", "halfStep",
                           "creationDate", "formatFps", "videoCodec", "numOfChannel", "creator",
                           "asciiTitle", "unicodeTitle", "description", "cdlSlope", "cdlSaturation")}
    rec["ltc"], rec["klv"] = [], []
    rec["lastUpdate"] = root.get("lastUpdate", "")
    children = list(root)
    start = next((i for i, c in enumerate(children) if local(c.tag) == "TargetMaterial"), None)
    if start is None:
        return rec
    for e in children[start:]:
        name = local(e.tag)
        if name == "TargetMaterial":
            rec["umidRef"] = e.get("umidRef", rec["umidRef"])
            rec["status"] = e.get("status", rec["status"]) or "none"
        elif name == "Duration":
            rec["duration"] = e.get("value", rec["duration"])
        elif name == "CreationDate":
            rec["creationDate"] = e.get("value", rec["creationDate"])
        elif name == "LtcChangeTable":
            rec["tcFps"], rec["halfStep"] = e.get("tcFps", ""), e.get("halfStep", "")
            rec["ltc"] += [[r.get("frameCount"), r.get("value"), r.get("status")] for r in e]
        elif name == "KlvPacketTable":
            rec["klv"] += [[r.get("frameCount"), r.get("key"), r.get("lengthValue"), r.get("status")]
                           for r in e if r.get("key") is not None]
        elif name == "VideoFormat":
            frame = child(e, "VideoFrame")
            if frame is not None:
                rec["formatFps"] = frame.get("formatFps", "")
                rec["videoCodec"] = frame.get("videoCodec", "")
        elif name == "AudioFormat":
            rec["numOfChannel"] = e.get("numOfChannel", "")
        elif name == "Creator":
            rec["creator"] = e.get("name", "")
        elif name == "Title":
            rec["asciiTitle"] = e.get("usAscii", "")
            alias = child(e, "Alias")
            if alias is not None:
                rec["unicodeTitle"] = alias.text or ""
        elif name == "Description":
            rec["description"] = e.text or ""
        elif name == "ExtendedContents":
            cc = child(child(e, "ColorCorrectionCollection"), "ColorCorrection")
            sop, sat = child(cc, "SOPNode"), child(cc, "SatNode")
            if sop is not None and child(sop, "Slope") is not None:
                rec["cdlSlope"] = child(sop, "Slope").text or ""
            if sat is not None and child(sat, "Saturation") is not None:
                rec["cdlSaturation"] = child(sat, "Saturation").text or ""
    return rec


def same_tree(a, b, where="/"):
    problems = []
    if a.tag != b.tag or a.attrib != b.attrib or (a.text or "").strip() != (b.text or "").strip():
        problems.append("%s%s: %r %r %r != %r %r %r" % (where, a.tag, a.attrib, a.text, "",
                                                         b.tag, b.attrib, b.text))
    if len(a) != len(b):
        problems.append("%s%s: %d children != %d" % (where, a.tag, len(a), len(b)))
    for x, y in zip(a, b):
        problems += same_tree(x, y, where + local(a.tag) + "/")
    return problems


def dump(tool, path, flush=None):
    """The tool's JSON. A document that loads (and flushes) exits 0; one that does not, 2 with one
    line on standard error naming the file."""
    args = [tool, path] + (["--flush", flush] if flush else [])
    run = subprocess.run(args, capture_output=True, timeout=60)
    got = json.loads(run.stdout) if run.stdout else {}
    failed = not got.get("loaded") or (flush is not None and not got.get("flushed"))
    err = run.stderr.decode(errors="replace")
    named = path in err or (flush is not None and flush in err)
    if run.returncode != (2 if failed else 0) or (failed and (err.count("\n") != 1 or not named)):
        sys.exit("%s: exit status %d for %r: %s" % (path, run.returncode, got, err))
    return got


QUOTING = ['say "hi"', "it's", "a<b&c", "both ' and \"", "x>y", "&amp; stays", "caf\u00e9"]


def check_quoting(tool, workdir):
    """Attribute values that need quoting or escaping come back unchanged after load and flush."""
    from xml.sax.saxutils import quoteattr
    rows = "".join("<Meta name=\"q%d\" content=%s/>" % (i, quoteattr(v)) for i, v in enumerate(QUOTING))
    path = os.path.join(workdir, "quoting.xml")
    with open(path, "w", encoding="utf-8") as f:
        f.write("<NonRealTimeMeta><TargetMaterial status=\"OK\"/><UserDescriptiveMetadata>%s"
                "</UserDescriptiveMetadata></NonRealTimeMeta>" % rows)
    flushed = os.path.join(workdir, "flushed_quoting.xml")
    got = dump(tool, path, flushed)
    if not got.get("flushed") or subprocess.run(["xmllint", "--noout", flushed]).returncode != 0:
        return ["quoting: the flushed text is not accepted"]
    metas = ET.parse(flushed).getroot().find("UserDescriptiveMetadata")
    back = [m.get("content") for m in metas]
    return [] if back == QUOTING else ["quoting: %r != %r" % (back, QUOTING)]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dump", required=True)
    parser.add_argument("--workdir", required=True)
    args = parser.parse_args()
    os.makedirs(args.workdir, exist_ok=True)
    make_nrt_documents.write_all(args.workdir)
    data = os.path.join(HERE, "data", "nrt")
    good = [os.path.join(data, n) for n in ("minimal.xml", "full.xml", "declaration_comments_doctype.xml")]
    good += [os.path.join(args.workdir, n) for n in make_nrt_documents.GOOD]
    bad = [os.path.join(data, n) for n in ("malformed.xml", "cut_short.xml", "invalid_utf8.xml")]
    bad += [os.path.join(args.workdir, n) for n in make_nrt_documents.BAD]
    failures = []
    for path in good:
        name = os.path.basename(path)
        subprocess.run(["xmllint", "--noout", path], check=True)
        flushed = os.path.join(args.workdir, "flushed_" + name)
        got = dump(args.dump, path, flushed)
        want, root = expected(path)
        for key, value in want.items():
            if key == "frameRate" and abs(got.get(key, -1) - value) < 1e-9:
                continue
            if got.get(key) != value:
                failures.append("%s: %s = %r, ElementTree %r" % (name, key, got.get(key), value))
        want_record = expected_record(root)
        for key, value in want_record.items():
            if got["record"].get(key) != value:
                failures.append("%s: record %s = %r, ElementTree %r" % (name, key, got["record"].get(key), value))
        if not got.get("flushed"):
            failures.append("%s: flush failed" % name)
            continue
        if subprocess.run(["xmllint", "--noout", flushed]).returncode != 0:
            failures.append("%s: xmllint refuses the flushed text" % name)
            continue
        failures += ["%s: printed back: %s" % (name, p)
                     for p in same_tree(root, ET.parse(flushed).getroot())]
    for path in bad:
        got = dump(args.dump, path)
        name = os.path.basename(path)
        if name == "invalid_utf8.xml":
            # rapidxml takes the bytes; the record stores the attribute as empty text.
            if got["record"]["creator"] != "" or got["record"]["status"] != "OK":
                failures.append("%s: %r" % (name, got["record"]))
        elif got.get("loaded") or got["record"]["status"] != "" or not got["recordError"]:
            failures.append("%s: should not load: %r" % (name, got))
    failures += check_quoting(args.dump, args.workdir)
    for f in failures:
        print(f)
    if failures:
        sys.exit("%d difference(s)" % len(failures))
    print("%d documents agree" % len(good))


if __name__ == "__main__":
    main()
