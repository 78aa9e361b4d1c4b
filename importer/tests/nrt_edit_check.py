#!/usr/bin/env python3
"""NonRealtimeXMLEditor (through nrt_edit) against xmllint, ElementTree and the printing rules.

- The built-in template is 342 bytes: eight lines, each ended by a line feed, as specified.
- A created and flushed document equals, byte for byte, what the printing rules (implemented here,
  independently) give for the template with TargetMaterial@umidRef and CreationDate@value added.
- A script of setters, marks, updateRange and flush on tests/data/nrt_edit/clip.xml: the written
  file passes xmllint --noout, and ElementTree reads back the expected duration, marks (key,
  frameCount, status), key frame, LTC rows, acquisition events and element order, with the moved
  elements keeping their other attributes and children.
- Every written file: ElementTree (which refuses duplicate attributes) reads it, printing it again
  by the rules gives the same bytes, and nrt_dump (the first step's reader) loads it with the
  values set.
"""
import argparse
import json
import os
import subprocess
import sys
import xml.etree.ElementTree as ET
from xml.parsers import expat

HERE = os.path.dirname(os.path.abspath(__file__))
SPOT_KEY = "060E2B34010101050301020A02000000"
UNICODE_KEY = "060E2B34010101050301020A02010000"
TEMPLATE_LINES = [
    '<?xml version="1.0" encoding="UTF-8" ?>',
    '<NonRealTimeMeta lastUpdate="" xmlns="urn:schemas-opticalCartridge:nonRealTimeMeta:ver.2.00" '
    'xmlns:lib="urn:schemas-opticalCartridge:lib:ver.2.00" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">',
    "<TargetMaterial/>", "<Duration/>", "<LtcChangeTable>", "</LtcChangeTable>", "<CreationDate/>",
    "</NonRealTimeMeta>"]


# ---- the printing rules, over a tree parsed as the editor reads a document: declaration,
# comments, processing instructions and DOCTYPE kept; an element holding only text (CDATA joined
# in, blank text included) has it as its value; blank text between the child elements of an
# element holding no other text is layout; any other text stays beside the elements ----

class Node:
    def __init__(self, kind, name="", attrs=None, text=""):
        self.kind, self.name, self.attrs, self.text = kind, name, list(attrs or []), text
        self.value, self.children = None, []


def is_blank(text):
    return text.strip(" \t\n\r") == ""


def settle(node):
    """The editor's reading of an element's children, once the element has ended."""
    elements = any(c.kind == "element" for c in node.children)
    others = any(c.kind in ("comment", "pi") for c in node.children)
    texts = [c for c in node.children if c.kind in ("text", "cdata")]
    if elements and not any(c.kind == "cdata" or not is_blank(c.text) for c in texts):
        node.children = [c for c in node.children if c.kind not in ("text", "cdata")]
    elif not elements and not others:
        node.value = "".join(c.text for c in texts) or None
        node.children = []


def parse_for_printing(data):
    document = Node("document")
    stack = [document]
    in_cdata = [False]

    def add(node):
        stack[-1].children.append(node)
        return node

    def characters(text):
        siblings = stack[-1].children
        kind = "cdata" if in_cdata[0] else "text"
        if siblings and siblings[-1].kind == kind and (kind == "text" or in_cdata[0] == "open"):
            siblings[-1].text += text
        else:
            add(Node(kind, text=text))
        if in_cdata[0]:
            in_cdata[0] = "open"

    def start(name, attrs):
        stack.append(add(Node("element", name, zip(attrs[::2], attrs[1::2]))))

    def end(name):
        settle(stack.pop())

    def decl(version, encoding, standalone):
        attrs = [("version", version)] + ([("encoding", encoding)] if encoding else [])
        if standalone != -1:
            attrs.append(("standalone", "yes" if standalone else "no"))
        add(Node("declaration", attrs=attrs))

    def start_cdata():
        in_cdata[0] = True

    def end_cdata():
        if in_cdata[0] is True:  # an empty section
            add(Node("cdata"))
        in_cdata[0] = False

    parser = expat.ParserCreate()
    parser.ordered_attributes = True
    parser.StartElementHandler = start
    parser.EndElementHandler = end
    parser.CharacterDataHandler = characters
    parser.StartCdataSectionHandler = start_cdata
    parser.EndCdataSectionHandler = end_cdata
    parser.XmlDeclHandler = decl
    parser.CommentHandler = lambda text: add(Node("comment", text=text))
    parser.ProcessingInstructionHandler = lambda target, text: add(Node("pi", target, text=text))
    parser.StartDoctypeDeclHandler = lambda name, sysid, pubid, subset: add(Node("doctype", name))
    parser.Parse(data, True)
    return document


def escape(text, keep="", attribute=False):
    table = {"<": "&lt;", ">": "&gt;", "'": "&apos;", '"': "&quot;", "&": "&amp;", "\r": "&#13;"}
    if attribute:
        table.update({"\t": "&#9;", "\n": "&#10;"})
    return "".join(c if c == keep or c not in table else table[c] for c in text)


def print_attrs(attrs):
    out = ""
    for name, value in attrs:
        out += f" {name}=" + (f"'{escape(value, chr(34), True)}'" if '"' in value
                              else f'"{escape(value, chr(39), True)}"')
    return out


def print_inline(node):
    if node.kind == "text":
        return escape(node.text)
    if node.kind == "cdata":
        return f"<![CDATA[{node.text}]]>"
    if node.kind == "comment":
        return f"<!--{node.text}-->"
    if node.kind == "pi":
        return f"<?{node.name} {node.text}?>" if node.text else f"<?{node.name}?>"
    if node.kind == "doctype":
        return f"<!DOCTYPE {node.name}>"
    if node.kind == "declaration":
        return f"<?xml{print_attrs(node.attrs)}?>"
    out = f"<{node.name}{print_attrs(node.attrs)}"
    if node.value is None and not node.children:
        return out + "/>"
    return out + ">" + (escape(node.value) if not node.children else children_inline(node)) + f"</{node.name}>"


def children_inline(node):
    texts = [c for c in node.children if c.kind in ("text", "cdata")]
    # Blank mixed text alone beside elements: its first piece as references, read as text again.
    references = any(c.kind == "element" for c in node.children) and texts and \
        all(c.kind == "text" and is_blank(c.text) for c in texts)
    out = ""
    for c in node.children:
        if references and c.kind == "text":
            out += "".join({"\t": "&#9;", "\n": "&#10;", "\r": "&#13;"}.get(ch, "&#32;") for ch in c.text)
            references = False
        else:
            out += print_inline(c)
    return out


def print_node(node, level=0):
    pad = "  " * level
    if node.kind == "document":
        return "".join(print_node(c, level) for c in node.children) + "\n"
    if node.kind != "element" or not node.children:
        return pad + print_inline(node) + "\n"
    if any(c.kind == "element" for c in node.children) and not any(c.kind in ("text", "cdata") for c in node.children):
        out = f"{pad}<{node.name}{print_attrs(node.attrs)}>\n"
        return out + "".join(print_node(c, level + 1) for c in node.children) + f"{pad}</{node.name}>\n"
    return pad + print_inline(node) + "\n"


def printed(data):
    return print_node(parse_for_printing(data)).encode("utf-8")


def find(node, name):
    return next(c for c in node.children if c.kind == "element" and c.name == name)


# ---- expectations ----

def length_value(name):
    data = name.encode("ascii") if name.isascii() else name.encode("utf-16-be")
    return f"{len(data):02X}" + data.hex().upper(), SPOT_KEY if name.isascii() else UNICODE_KEY


def ltc_value(frame, fps=25):
    """BCD bytes frames, seconds, minutes, hours of a non-drop timecode as eight hex digits."""
    f, s = frame % fps, frame // fps
    return f"{f:02d}{s % 60:02d}{s // 60 % 60:02d}{s // 3600 % 24:02d}"


def run(tool, *args):
    r = subprocess.run([tool, *args], capture_output=True, text=True, timeout=120)
    if r.returncode != 0:
        raise SystemExit(f"{os.path.basename(tool)} {args} exited {r.returncode}: {r.stderr}")
    return r.stdout


def script(edit, workdir, name, calls):
    path = os.path.join(workdir, name + ".json")
    with open(path, "w") as f:
        json.dump(calls, f, ensure_ascii=False)
    return json.loads(run(edit, path))


def check_written(path, dump, failures):
    """xmllint, ElementTree, printing again, and the first step's reader on one written file."""
    lint = subprocess.run(["xmllint", "--noout", path], capture_output=True, text=True)
    if lint.returncode != 0:
        failures.append(f"xmllint refuses {path}: {lint.stderr}")
    try:
        ET.parse(path)
    except ET.ParseError as e:
        failures.append(f"ElementTree refuses {path}: {e}")
    with open(path, "rb") as f:
        data = f.read()
    if printed(data) != data:
        failures.append(f"{path} is not what the printing rules give for it")
    return json.loads(run(dump, path))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--edit", required=True)
    ap.add_argument("--dump", required=True)
    ap.add_argument("--workdir", required=True)
    a = ap.parse_args()
    os.makedirs(a.workdir, exist_ok=True)
    failures = []

    # The template.
    template_path = os.path.join(a.workdir, "template.xml")
    run(a.edit, "--template", template_path)
    with open(template_path, "rb") as f:
        template = f.read()
    if len(template) != 342:
        failures.append(f"template is {len(template)} bytes")
    if template.decode("utf-8").split("\n") != TEMPLATE_LINES + [""]:
        failures.append(f"template lines differ: {template!r}")

    # Create and flush: byte for byte the printing rules over the template plus two attributes.
    created = os.path.join(a.workdir, "created.xml")
    got = script(a.edit, a.workdir, "create", [["create", "060A2B34UMID", "2024-04-01T00:00:00Z"],
                                                ["flush", created]])
    if got["results"] != [True, True]:
        failures.append(f"create/flush answered {got['results']}")
    tree = parse_for_printing(template)
    root = find(tree, "NonRealTimeMeta")
    find(root, "LtcChangeTable").value = None  # the template's line break there is its layout
    find(root, "TargetMaterial").attrs.append(("umidRef", "060A2B34UMID"))
    find(root, "CreationDate").attrs.append(("value", "2024-04-01T00:00:00Z"))
    with open(created, "rb") as f:
        if f.read() != print_node(tree).encode("utf-8"):
            failures.append("the created document differs from the printing rules")
    dumped = check_written(created, a.dump, failures)
    if not dumped["loaded"] or dumped["record"]["umidRef"] != "060A2B34UMID":
        failures.append(f"created document read back as {dumped}")

    # Setters, marks and a range on a clip's document.
    clip = os.path.join(HERE, "data", "nrt_edit", "clip.xml")
    edited = os.path.join(a.workdir, "edited.xml")
    start, length, ltc_start = 5, 80, 90000  # the new start timecode 01:00:00:00 at 25 frames
    calls = [["open", clip], ["setStatus", 1], ["setCreator", "director"], ["setDescription", "a <first> take"],
             ["setMarkIn", 2], ["setMarkOut", 90], ["setEssenceMark", 50, "Shot A"],
             ["setEssenceMark", 60, "\u65e5\u672c"], ["setEssenceMark", 500, "outside"],
             ["removeEssenceMark", 10], ["setLastUpdate", "2024-04-02T00:00:00Z"],
             ["updateRange", start, length, "060A2B34NEWUMID", ltc_start, "horizontal"],
             ["flush", edited]]
    got = script(a.edit, a.workdir, "edit", calls)
    want_results = [0, None, 0, 0, 0, 0, 0, 0, 0x8004E005, True, 0, None, True]
    if got["results"] != want_results:
        failures.append(f"edit results {got['results']} != {want_results}")
    dumped = check_written(edited, a.dump, failures)
    ed = ET.parse(edited).getroot()
    ns = "{urn:schemas-opticalCartridge:nonRealTimeMeta:ver.2.00}"
    lib = "{urn:schemas-opticalCartridge:lib:ver.2.00}"
    child = lambda name: ed.find(ns + name)  # noqa: E731
    if child("Duration").get("value") != str(length) or dumped["frameCount"] != length:
        failures.append("duration not cut to the range")
    if child("KeyFrame").get("frameCount") != str(30 - start):
        failures.append(f"key frame {child('KeyFrame').attrib}")
    if child("TargetMaterial").attrib != {"umidRef": "060A2B34NEWUMID", "status": "KEEP"}:
        failures.append(f"TargetMaterial {child('TargetMaterial').attrib}")
    if child("VideoFormat").find(ns + "VideoLayout").get("flip") != "horizontal":
        failures.append("flip not set")
    # Marks: shot marks 50, 60 and 120 (10 removed), mark in 2, mark out 90; frames 5 to 84 stay.
    marks = {50: "Shot A", 60: "\u65e5\u672c", 120: "shot 2"}
    want_marks = []
    for frame in sorted(marks):
        if start <= frame < start + length:
            lv, key = length_value(marks[frame])
            want_marks.append((key, str(frame - start), "spot", lv))
    got_marks = [(p.get("key"), p.get("frameCount"), p.get("status"), p.get("lengthValue"))
                 for p in child("KlvPacketTable")]
    if got_marks != want_marks:
        failures.append(f"marks {got_marks} != {want_marks}")
    if [[m[0], m[2]] for m in dumped["marks"]] != [[int(m[1]), n] for m, n in
                                                  zip(want_marks, ["Shot A", "\u65e5\u672c"])]:
        failures.append(f"nrt_dump marks {dumped['marks']}")
    # LTC rows: an increment row at 0 and the end row at length - 1, values from the new start.
    rows = [(r.get("frameCount"), r.get("value"), r.get("status")) for r in child("LtcChangeTable")]
    want_rows = [("0", ltc_value(ltc_start), "increment"), (str(length - 1), ltc_value(ltc_start + length - 1), "end")]
    if rows != want_rows or child("LtcChangeTable").attrib != {"halfStep": "false", "tcFps": "25"}:
        failures.append(f"LTC rows {rows} {child('LtcChangeTable').attrib} != {want_rows}")
    events = [(e.get("frameCount"), e.get("status")) for e in child("AcquisitionRecord").find(ns + "ChangeTable")]
    if events != [("0", "start"), ("15", "change")]:
        failures.append(f"acquisition events {events}")
    order = [c.tag.replace(ns, "") for c in ed]
    want_order = ["TargetMaterial", "Duration", "LtcChangeTable", "CreationDate", "LastUpdate", "KeyFrame",
                  "KlvPacketTable", "VideoFormat", "AudioFormat", "AcquisitionRecord",
                  "Creator", "Title", "Description", "RecordingMode"]
    if order != want_order:
        failures.append(f"element order {order}")
    # Moved whole: the other attributes and the alias stay.
    creator, title, mode = child("Creator"), child("Title"), child("RecordingMode")
    if creator.attrib != {"name": "director", lib + "team": "B unit"}:
        failures.append(f"Creator {creator.attrib}")
    if title.get("note") != "kept" or title.find(lib + "Alias").text != "\u30c6\u30a4\u30af":
        failures.append("Title lost its attribute or alias")
    if mode.attrib != {"type": "normal", "cacheRec": "false", "extra": "kept"}:
        failures.append(f"RecordingMode {mode.attrib}")
    if child("Description").text != "a <first> take" or ed.get("lastUpdate") != "2024-04-02T00:00:00Z":
        failures.append("description or lastUpdate not written")
    record = dumped["record"]
    if (record["status"], record["creator"], record["description"], record["duration"]) != \
            ("KEEP", "director", "a <first> take", str(length)):
        failures.append(f"nrt_dump record {record}")

    # Flushing twice, with setters between: the second file keeps one attribute per name.
    twice = [os.path.join(a.workdir, f"twice{i}.xml") for i in (1, 2)]
    got = script(a.edit, a.workdir, "twice", [
        ["create", "U", "D"], ["setUnicodeTitle", "\u00e9t\u00e9"], ["setCreator", "a"], ["flush", twice[0]],
        ["setCreator", "b"], ["setAsciiTitle", "summer"], ["setRecordingMode", "cache", "true"],
        ["setDuration", "40"], ["resetEssenceMarks", [[4, "_IN-001"], [8, "m"]]], ["setKeyFrame", 9],
        ["flush", twice[1]]])
    for path in twice:
        check_written(path, a.dump, failures)
    last = ET.parse(twice[1]).getroot()
    tags = [c.tag.replace("{urn:schemas-opticalCartridge:nonRealTimeMeta:ver.2.00}", "") for c in last]
    # RecordingMode and KeyFrame are not among the elements whose creation sets the node-added flag:
    # they stay where they were appended.
    if tags != ["TargetMaterial", "Duration", "LtcChangeTable", "CreationDate", "Creator", "Title",
                "RecordingMode", "KeyFrame"]:
        failures.append(f"second flush order {tags}")

    # Texts XML 1.0 cannot hold are refused (0x8004E006) and change nothing; CDATA and mixed text
    # survive a load and a flush, and what is written loads again and prints the same.
    source = os.path.join(a.workdir, "mixed.xml")
    with open(source, "w", encoding="utf-8") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<?note &#0;?>\n'
                '<NonRealTimeMeta xmlns="urn:schemas-opticalCartridge:nonRealTimeMeta:ver.2.00">\n'
                '<TargetMaterial umidRef="U"/>\n<Duration value="10"/>\n'
                '<Description>head <b>bold &amp; <i>it</i></b> tail<![CDATA[ <raw> & ]]></Description>\n'
                '<Creator name="c"><![CDATA[x<y]]></Creator>\n</NonRealTimeMeta>\n')
    flushed = [os.path.join(a.workdir, f"mixed{i}.xml") for i in (1, 2)]
    bad = [["setCreator", "a\u0001b"], ["setDescription", "x\u0000y"], ["setUnicodeTitle", "uni\u001b"],
           ["setUmid", "\ufffe"], ["setEssenceMark", 3, "m\u0002"]]
    got = script(a.edit, a.workdir, "mixed", [["open", source], *bad, ["flush", flushed[0]]])
    if got["results"] != [0] + [0x8004E006] * len(bad) + [True]:
        failures.append(f"refused texts: results {got['results']}")
    got = script(a.edit, a.workdir, "mixed_again", [["open", flushed[0]], ["flush", flushed[1]]])
    if got["results"] != [0, True]:
        failures.append(f"flushed mixed document: results {got['results']}")
    for path in flushed:
        lint = subprocess.run(["xmllint", "--noout", path], capture_output=True, text=True)
        if lint.returncode != 0:
            failures.append(f"xmllint refuses {path}: {lint.stderr}")
    with open(flushed[0], "rb") as f1, open(flushed[1], "rb") as f2:
        if f1.read() != f2.read():
            failures.append("a flushed mixed document prints differently when loaded again")
    ns = "{urn:schemas-opticalCartridge:nonRealTimeMeta:ver.2.00}"
    texts = ["".join(ET.parse(p).getroot().find(ns + name).itertext()) for p in (source, flushed[1])
             for name in ("Description", "Creator")]
    if texts[:2] != texts[2:]:
        failures.append(f"CDATA and mixed text changed: {texts[:2]} became {texts[2:]}")

    if failures:
        print("\n".join(failures))
        return 1
    print("nrt_edit: template, created document, edited document and re-flushes match")
    return 0


if __name__ == "__main__":
    sys.exit(main())
