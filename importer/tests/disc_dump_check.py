#!/usr/bin/env python3
"""The media-profile, SMIL, disc and planning readers against Python's ElementTree.

Every fixture in tests/data/disc is accepted by xmllint; disc_dump's JSON must equal what this
script extracts with ElementTree by the readers' rules (first child of a name, the siblings after
it, ensureURI, documentKind). Element and attribute names are kept as written (no namespace
processing), as the readers match them. Then the media profile's path form: a file that a second
process completes between two attempts gives the full list and no report; one that stays cut
short gives one report and an empty list; bad documents (malformed, cut short, nested too deep,
invalid UTF-8) never crash a reader and give empty records with one report.
"""
import argparse
import json
import os
import subprocess
import sys
import time
import xml.etree.ElementTree as ET
from xml.parsers import expat


def parse_raw(path):
    """An ElementTree of the file with names exactly as written (prefixes kept, xmlns visible)."""
    builder = ET.TreeBuilder()
    parser = expat.ParserCreate()
    parser.ordered_attributes = True

    parser.StartElementHandler = lambda name, attrs: builder.start(name, dict(zip(attrs[::2], attrs[1::2])))
    parser.EndElementHandler = builder.end
    parser.CharacterDataHandler = builder.data
    with open(path, "rb") as f:
        parser.ParseFile(f)
    return builder.close()


def attr(e, name):
    return e.attrib.get(name, "") if e is not None else ""


def first(e, name):
    if e is None:
        return None
    return next((c for c in e if c.tag == name), None)


def from_first(e, name):
    """The first child of that name and every later sibling element."""
    children = list(e) if e is not None else []
    for i, c in enumerate(children):
        if c.tag == name:
            return children[i:]
    return []


def text(e):
    """The element's value as rapidxml sets it: its first text that is not white space before a tag."""
    if e is None:
        return ""
    if (e.text or "").strip():
        return e.text
    for c in e:
        if (c.tail or "").strip():
            return c.tail
    return ""


def ensure_uri(path):
    if path == "" or path.startswith(".") or path.startswith("file::///"):
        return path
    if path.startswith("/"):
        return "." + path
    return "./" + path if "/" in path else path


CLIP_FIELDS = ["mediaId", "mediaKind", "mediaName", "systemId", "systemKind", "uri", "title", "type",
               "videoType", "audioType", "fps", "dur", "ch", "aspectRatio", "offset", "umid", "status",
               "proxyUri", "proxyType", "proxyVideoType", "proxyAudioType", "proxyUmid", "xmlUri", "bimUri",
               "ppnUri", "pdEdlUri", "jpgUri"]
COMPONENT_KEYS = ["type", "offset", "dur", "fps", "aspectRatio", "ch", "videoType", "audioType", "umid"]
RELEVANT = {"XML": "xmlUri", "BiM": "bimUri", "PPN": "ppnUri", "PD-EDL": "pdEdlUri", "JPG": "jpgUri"}


def expected_mediapro(root):
    if root.tag != "MediaProfile":
        return []
    base = {k: "" for k in CLIP_FIELDS}
    props = first(root, "Properties")
    for k in ("systemId", "systemKind"):
        base[k] = attr(first(props, "System"), k)
    for k in ("mediaId", "mediaKind", "mediaName"):
        base[k] = attr(first(props, "Attached"), k)
    clips = []
    for m in from_first(first(root, "Contents"), "Material"):
        clip = dict(base, components=[], componentUris=[])
        for k in ("title", "type", "videoType", "audioType", "fps", "dur", "ch", "aspectRatio", "offset",
                  "umid", "status"):
            if k in m.attrib:
                clip[k] = m.attrib[k]
        if "uri" in m.attrib:
            clip["uri"] = ensure_uri(m.attrib["uri"])
        for p in from_first(m, "Proxy"):
            if p.tag != "Proxy":
                continue
            if "uri" in p.attrib:
                clip["proxyUri"] = ensure_uri(p.attrib["uri"])
            for k, field in (("type", "proxyType"), ("videoType", "proxyVideoType"),
                             ("audioType", "proxyAudioType"), ("umid", "proxyUmid")):
                if k in p.attrib:
                    clip[field] = p.attrib[k]
        for c in from_first(m, "Component"):
            if c.tag != "Component":
                continue
            entry = {k: c.attrib[k] for k in COMPONENT_KEYS if k in c.attrib}
            if "uri" in c.attrib:
                entry["uri"] = ensure_uri(c.attrib["uri"])
            clip["components"].append(entry)
            clip["componentUris"].append(c.attrib.get("uri", ""))
        for r in from_first(m, "RelevantInfo"):
            field = RELEVANT.get(r.attrib.get("type", ""))
            if field and "uri" in r.attrib:
                clip[field] = ensure_uri(r.attrib["uri"])
        if "uri" in m.attrib:
            clips.append(clip)
    return clips


def expected_smil(root):
    out = {"xmlns": "", "umid": "", "refs": [], "documentKind": -1}
    if root.tag != "smil":
        return out
    out["xmlns"], out["umid"] = attr(root, "xmlns"), attr(root, "umid")
    last = out["xmlns"].rsplit(":", 1)[1] if ":" in out["xmlns"] else None
    out["documentKind"] = {"editList": 0, "takeInfo": 1, "clipInfo": 2}.get(last, -1)
    par = first(first(root, "body"), "par")
    for ref in from_first(par, "ref"):
        if ref.attrib:
            out["refs"].append({k: attr(ref, k) for k in ("src", "begin", "clipBegin", "clipEnd", "alt", "title")})
    return out


def expected_discmeta(root):
    out = {k: "" for k in ("proavIdRef", "initializedDate", "mainTitle", "mainTitleAlias", "userDiscId",
                           "description")}
    out.update(subTitles=[], userSpecificDates=[])
    if root.tag != "DiscMeta":
        return out
    out["proavIdRef"] = attr(first(root, "ProavIdRef"), "value")
    out["initializedDate"] = attr(first(root, "InitializedDate"), "value")
    title = first(root, "MainTitle")
    out["mainTitle"], out["mainTitleAlias"] = attr(title, "usAscii"), text(first(title, "lib:Alias"))
    sub = first(root, "SubTitle")
    if sub is not None:
        out["subTitles"].append({"usAscii": attr(sub, "usAscii"), "alias": text(first(sub, "lib:Alias"))})
    date = first(root, "UserSpecificDate")
    if date is not None:
        out["userSpecificDates"].append({"type": attr(date, "type"), "value": attr(date, "value")})
    out["userDiscId"] = attr(first(root, "UserDiscId"), "value")
    out["description"] = text(first(root, "Description"))
    return out


def expected_planning(root):
    out = {k: "" for k in ("xmlns", "assignId", "creationDate", "lastUpdate", "version", "load")}
    out.update(properties=[], materials=[])
    if root.tag != "PlanningMetadata":
        return out
    for k in ("xmlns", "assignId", "creationDate", "lastUpdate", "version", "load"):
        out[k] = attr(root, k)
    for child in from_first(root, "Properties"):
        if child.tag == "Properties":
            p = {"propertyId": attr(child, "propertyId"), "class": attr(child, "class"),
                 "update": attr(child, "update"), "modifiedBy": attr(child, "modifiedBy"),
                 "titleUsAscii": "", "title": "", "metas": []}
            for c in from_first(child, "Title"):
                if c.tag == "Title":
                    if "usAscii" in c.attrib:
                        p["titleUsAscii"] = c.attrib["usAscii"]
                    if "xml:lang" in c.attrib:
                        p["title"] = text(c)
                elif c.tag == "Meta":
                    p["metas"].append({"name": attr(c, "name"), "content": attr(c, "content")})
            out["properties"].append(p)
        elif child.tag == "MaterialGroup":
            material = first(child, "Material")
            if material is None:
                continue
            m = {"umidRef": attr(material, "umidRef"), "type": attr(material, "type"), "metaName": "",
                 "metaContent": ""}
            for meta in from_first(material, "Meta"):
                if meta.tag == "Meta":
                    for k, field in (("name", "metaName"), ("content", "metaContent")):
                        if k in meta.attrib:
                            m[field] = meta.attrib[k]
            out["materials"].append(m)
    return out


def dump(tool, *args):
    """The tool's JSON. A document the reader parsed exits 0; one it reported, 2 with one line on
    standard error naming the file."""
    run = subprocess.run([tool, *args], capture_output=True, text=True, timeout=120)
    got = json.loads(run.stdout) if run.stdout else {}
    failed = bool(got.get("reports"))
    if run.returncode != (2 if failed else 0) or \
            (failed and (run.stderr.count("\n") != 1 or f"cannot load {args[1]}" not in run.stderr)):
        raise SystemExit(f"disc_dump {args} exited {run.returncode}: {run.stderr}")
    return got


def check(what, got, want, failures):
    if got != want:
        failures.append(f"{what}:\n  disc_dump {json.dumps(got, ensure_ascii=False)}\n"
                        f"  python    {json.dumps(want, ensure_ascii=False)}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dump", required=True)
    ap.add_argument("--fixtures", required=True)
    ap.add_argument("--workdir", required=True)
    a = ap.parse_args()
    os.makedirs(a.workdir, exist_ok=True)
    failures = []
    kinds = {"MEDIAPRO.XML": "mediapro", "DISCMETA.XML": "discmeta", "PLANNING.XML": "planning"}
    extract = {"mediapro": lambda r: {"clips": expected_mediapro(r)}, "smil": expected_smil,
               "discmeta": expected_discmeta, "planning": expected_planning}
    files = sorted(os.listdir(a.fixtures))
    for name in files:
        path = os.path.join(a.fixtures, name)
        lint = subprocess.run(["xmllint", "--noout", path], capture_output=True, text=True)
        if lint.returncode != 0:
            failures.append(f"xmllint refuses {name}: {lint.stderr}")
        kind = kinds.get(name, "smil" if name.endswith(".SMI") else None)
        root = parse_raw(path)
        # Every reader on every fixture: a document of another kind gives an empty record.
        for reader in ("mediapro", "smil", "discmeta", "planning"):
            got = dump(a.dump, reader, path)
            check(f"{reader} of {name} reports", got.pop("reports"), [], failures)
            check(f"{reader} of {name}", got, extract[reader](root), failures)
        if kind == "mediapro":
            got = dump(a.dump, "kind", path)
            check("media kind", got["mediaKind"], attr(first(first(root, "Properties"), "Attached"), "mediaKind"),
                  failures)
            # The path form reads the complete file in one attempt.
            got = dump(a.dump, "mediapro-path", path)
            check("path form", (got["clips"], got["attempts"], got["reports"]),
                  (expected_mediapro(root), 1, []), failures)
    with open(os.path.join(a.fixtures, "MEDIAPRO.XML"), "rb") as f:
        full = f.read()
    want = expected_mediapro(parse_raw(os.path.join(a.fixtures, "MEDIAPRO.XML")))

    # A second process completes the cut-short file between the first and the second attempt.
    target = os.path.join(a.workdir, "MEDIAPRO.XML")
    marker = os.path.join(a.workdir, "between.marker")
    for stale in (target, marker):
        if os.path.exists(stale):
            os.remove(stale)
    with open(target, "wb") as f:
        f.write(full[: len(full) // 3])
    writer = subprocess.Popen([sys.executable, "-c", (
        "import os, sys, time\n"
        "target, marker, rest_from = sys.argv[1], sys.argv[2], int(sys.argv[3])\n"
        "full = open(sys.argv[4], 'rb').read()\n"
        "deadline = time.time() + 120\n"
        "while not os.path.exists(marker) and time.time() < deadline: time.sleep(0.01)\n"
        "with open(target, 'ab') as f: f.write(full[rest_from:])\n"
        "os.remove(marker)\n"), target, marker, str(len(full) // 3), os.path.join(a.fixtures, "MEDIAPRO.XML")])
    got = dump(a.dump, "mediapro-path", target, "--wait-between", marker)
    writer.wait(timeout=120)
    check("completed between attempts", (got["clips"], got["attempts"], got["reports"]), (want, 2, []), failures)

    # Stays cut short: one report after the attempts, an empty list.
    with open(target, "wb") as f:
        f.write(full[: len(full) // 3])
    got = dump(a.dump, "mediapro-path", target)
    if got["clips"] != [] or len(got["reports"]) != 1 or not got["reports"][0]["what"] or got["attempts"] != 2:
        failures.append(f"stays cut short: {got}")

    # Bad documents: empty records and exactly one report from every reader.
    bad = {"malformed.xml": b"<MediaProfile><Contents><Material uri=/></Contents></MediaProfile>",
           "cut_short.xml": full[:200],
           "deep.xml": b"<smil>" + b"<body><par>" * 3000,
           "binary.xml": bytes(range(1, 256))}
    for name, data in bad.items():
        path = os.path.join(a.workdir, name)
        with open(path, "wb") as f:
            f.write(data)
        for reader in ("mediapro", "kind", "smil", "discmeta", "planning"):
            got = dump(a.dump, reader, path)
            reports = got.pop("reports")
            empty = {"mediapro": {"clips": []}, "kind": {"mediaKind": ""}}.get(reader)
            if empty is None:
                empty = extract[reader](ET.Element("none"))
            check(f"{reader} of {name}", got, empty, failures)
            if len(reports) != 1:
                failures.append(f"{reader} of {name}: {len(reports)} reports")
    # Invalid UTF-8 in a value: that value is empty, the rest is read.
    path = os.path.join(a.workdir, "invalid_utf8.xml")
    with open(path, "wb") as f:
        f.write(b"<DiscMeta><MainTitle usAscii=\"bad \xC3\x28\"/><UserDiscId value=\"\xED\xA0\x80\"/>"
                b"<Description>kept</Description></DiscMeta>")
    got = dump(a.dump, "discmeta", path)
    check("invalid UTF-8", (got["mainTitle"], got["userDiscId"], got["description"], got["reports"]),
          ("", "", "kept", []), failures)

    if failures:
        print("\n".join(failures))
        return 1
    print(f"disc readers match ElementTree on {len(files)} fixtures; path form and bad input checked")
    return 0


if __name__ == "__main__":
    sys.exit(main())
