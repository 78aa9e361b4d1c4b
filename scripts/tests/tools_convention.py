#!/usr/bin/env python3
"""The project's command-line tools answer as one: --help (status 0, naming every command and
option), --version (status 0, "<tool> <version>"), and for every mistake a non-zero status with one
line on standard error that names the problem. Also the host's script quoting and its exit status
after a failed plug-in command.
"""

import argparse
import os
import shutil
import subprocess
import sys

TIMEOUT = 60


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True, help="the build folder")
    ap.add_argument("--source", required=True, help="the source folder")
    ap.add_argument("--version", required=True)
    ap.add_argument("--workdir", required=True)
    args = ap.parse_args()
    work = args.workdir
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    b = args.bin
    tools = {
        "clipinfo": [os.path.join(b, "metadata", "clipinfo")],
        "klvdump": [os.path.join(b, "metadata", "klvdump")],
        "vop_host_cli": [os.path.join(b, "host", "vop_host_cli")],
        "nrt_dump": [os.path.join(b, "importer", "nrt_dump")],
        "nrt_marks_dump": [os.path.join(b, "importer", "nrt_marks_dump")],
        "nrt_acquisition_dump": [os.path.join(b, "importer", "nrt_acquisition_dump")],
        "nrt_edit": [os.path.join(b, "importer", "nrt_edit")],
        "disc_dump": [os.path.join(b, "importer", "disc_dump")],
        "make_clip.py": [sys.executable, os.path.join(args.source, "metadata", "fixtures", "make_clip.py")],
        "vop_steadiness": [os.path.join(b, "host", "vop_steadiness")],
    }
    # The companion applications (their command lines are their own: only --help and --version here)
    # and the scripts (which must answer --help and --version before they install or build anything).
    apps = {
        "VopExternalTool": [os.path.join(b, "apps", "signin", "VopExternalTool.app", "Contents", "MacOS",
                                         "VopExternalTool")],
        "VopNotifier": [os.path.join(b, "apps", "notifier", "VopNotifier.app", "Contents", "MacOS", "VopNotifier")],
    }
    scripts = {name: [os.path.join(args.source, "scripts", name)]
               for name in ("demo", "test", "bundle", "install", "uninstall", "check-format")}
    velm = os.path.join(b, "framework", "adobe", "vireon_omnel_plugin_velm_effect.plugin")
    importer_bundle = os.path.join(b, "importer", "vireon_omnel_plugin_importer.plugin")

    def path(name):
        return os.path.join(work, name)

    def write(name, data):
        with open(path(name), "wb") as f:
            f.write(data)
        return path(name)

    os.mkdir(path("folder.xml"))
    os.mkfifo(path("fifo.xml"))
    os.mkfifo(path("fifo.mp4"))
    write("doc.xml", b"<NonRealTimeMeta/>")
    write("script.json", b"[]")
    write("object.json", b"{}")
    write("in.ppm", b"P6\n2 1\n255\n" + bytes(6))
    write("open-quote.txt", b'instance "unclosed\n')
    write("not-xml.xml", b"this is no XML\n")
    write("empty.mp4", b"")
    write("flush-nowhere.json", b'[["create", "U", "2024-01-01T00:00:00Z"], ["flush", "nodir/out.xml"]]')
    write("bogus-call.json", b'[["create", "U", "2024-01-01T00:00:00Z"], ["bogusCall", 1], ["flush", "bogus.xml"]]')
    write("open-not-xml.json", b'[["open", "not-xml.xml"]]')
    missing = path("missing.xml")
    problems = []

    def run(argv, env=None):
        try:
            return subprocess.run(argv, capture_output=True, timeout=TIMEOUT, stdin=subprocess.DEVNULL, cwd=work,
                                  env=env)
        except subprocess.TimeoutExpired:
            return None

    def expect(what, argv, status, text, one_line=True):
        done = run(argv)
        if done is None:
            problems.append(what)
            print("%-60s HANG" % what)
            return None
        err = done.stderr.decode("utf-8", "replace")
        messages = err + done.stdout.decode("utf-8", "replace")
        ok = (done.returncode == status if status is not None else done.returncode != 0) and text in messages
        if ok and one_line and status != 0:
            ok = len([line for line in err.splitlines() if line.strip()]) == 1
        print("%-60s %s (status %d)" % (what, "ok" if ok else "FAILED", done.returncode))
        if not ok:
            problems.append(what)
            print("    expected status %s and %r in one line; got:\n    %s" % (
                status if status is not None else "non-zero", text, messages.strip()[:800]))
        return done

    # --help names every command and option; --version the tool and the project's version.
    help_words = {
        "clipinfo": ["--json", "--no-frames", "--source", "--threads", "--batch", "--version", "Exit status"],
        "klvdump": ["--top", "--values", "--version", "Exit status"],
        "vop_host_cli": ["register", "about", "global-setup", "global-setdown", "params-setup", "instance",
                         "setclip", "sequence-setup", "sequence-resetup", "sequence-flatten", "sequence-setdown", "update-ui",
                         "params", "change", "draw", "render", "arbitrary", "cmd", "ui", "progress-test",
                         "--bundle", "--script", "--app", "--language", "--format", "--bottom-up", "--keep-going",
                         "--strict", "--ui-record", "--importer", "--version", "Exit status", "Script file"],
        "nrt_dump": ["--flush", "--version"],
        "nrt_marks_dump": ["--version"],
        "nrt_acquisition_dump": ["--version"],
        "nrt_edit": ["--template", "setMarkIn", "flush", "--version"],
        "disc_dump": ["mediapro", "mediapro-path", "kind", "smil", "discmeta", "planning", "--wait-between",
                      "--version"],
        "make_clip.py": ["clip", "set", "list", "--version"],
        "vop_steadiness": ["--count", "--first", "--at-most", "--pairs", "--against", "--version", "Exit status"],
        "VopExternalTool": ["--lang", "--signout", "--cn", "--ver", "--version", "Exit status"],
        "VopNotifier": ["version", "infomation", "--version"],
        "demo": ["VOP_BUILD_DIR", "VOP_DEMO_FRAMES", "--version"],
        "test": ["VOP_BUILD_DIR", "--version"],
        "bundle": ["VOP_BUILD_DIR", "--version"],
        "install": ["--build", "VOP_SYSTEM_LIBRARY_ROOT", "--version"],
        "uninstall": ["VOP_SYSTEM_LIBRARY_ROOT", "--version"],
        "check-format": ["CLANG-FORMAT", "--version"],
    }
    for name, argv in list(apps.items()) + list(scripts.items()):
        done = expect(name + " --help", argv + ["--help"], 0, "usage", one_line=False)
        if done is not None:
            absent = [w for w in help_words[name] if w not in done.stdout.decode()]
            if absent:
                problems.append(name + " --help")
                print("    --help does not name: %s" % ", ".join(absent))
        expect(name + " --version", argv + ["--version"], 0, "%s %s" % (name, args.version), one_line=False)
    for name in ("install", "uninstall", "check-format"):
        expect(name + ": unknown option", scripts[name] + ["--no-such-option"], 2, "--no-such-option")
    done = expect("vop_host_cli --importer --help", tools["vop_host_cli"] + ["--importer", "--help"], 0, "usage",
                  one_line=False)
    if done is not None and not all(w in done.stdout.decode() for w in ("Selectors", "39", "import metadata")):
        problems.append("vop_host_cli --importer --help names no selectors")
    for name, argv in tools.items():
        done = expect(name + " --help", argv + ["--help"], 0, "usage", one_line=False)
        if done is not None:
            text = done.stdout.decode()
            absent = [w for w in help_words[name] if w not in text]
            if absent:
                problems.append(name + " --help")
                print("    --help does not name: %s" % ", ".join(absent))
        expect(name + " --version", argv + ["--version"], 0, "%s %s" % (name, args.version), one_line=False)
        expect(name + ": unknown option", argv + (["list"] if name == "make_clip.py" else []) + ["--no-such-option"],
               2 if name != "vop_host_cli" else 1, "--no-such-option")

    host = tools["vop_host_cli"] + ["--bundle", velm]
    importer = tools["vop_host_cli"] + ["--importer"]
    cases = [
        # (what, argv, status (None: any non-zero), text in the one line)
        ("clipinfo: missing clip", tools["clipinfo"] + [path("missing.mxf")], 2, "No such file"),
        ("clipinfo: a folder", tools["clipinfo"] + [path("clips.mxf")], 2, "is a folder"),
        ("clipinfo: no clip", tools["clipinfo"], 2, "no CLIP given"),
        ("clipinfo: --threads 0", tools["clipinfo"] + ["--threads", "0", "x.mxf"], 2,
         "--threads takes a whole number from 1 to 256, not \"0\""),
        ("clipinfo: --source other", tools["clipinfo"] + ["--source", "disk", "x.mxf"], 2,
         "--source takes file, mapped or memory"),
        ("clipinfo: --threads without a value", tools["clipinfo"] + ["--threads"], 2, "--threads needs a value"),
        ("clipinfo: not a clip by its name", tools["clipinfo"] + [path("doc.xml")], 2, "not an MXF or MP4 clip"),
        ("klvdump: missing file", tools["klvdump"] + [missing], 2, "No such file"),
        ("klvdump: no file", tools["klvdump"], 2, "no FILE given"),
        ("klvdump: two files", tools["klvdump"] + ["a", "b"], 2, "one FILE only"),
        ("nrt_dump: missing file", tools["nrt_dump"] + [missing], 2, "cannot read %s: No such file" % missing),
        ("nrt_dump: a folder", tools["nrt_dump"] + [path("folder.xml")], 2, "is a folder"),
        ("nrt_dump: a FIFO", tools["nrt_dump"] + [path("fifo.xml")], 2, "not a regular file"),
        ("nrt_dump: no file", tools["nrt_dump"], 2, "no FILE given"),
        ("nrt_dump: --flush into no folder", tools["nrt_dump"] + [path("doc.xml"), "--flush", path("nodir/o.xml")],
         2, "cannot write"),
        ("nrt_marks_dump: missing file", tools["nrt_marks_dump"] + [missing], 2, "No such file"),
        ("nrt_marks_dump: a folder", tools["nrt_marks_dump"] + [path("folder.xml")], 2, "is a folder"),
        ("nrt_acquisition_dump: missing file", tools["nrt_acquisition_dump"] + [missing], 2, "No such file"),
        ("nrt_acquisition_dump: a folder", tools["nrt_acquisition_dump"] + [path("folder.xml")], 2, "is a folder"),
        ("nrt_edit: missing script", tools["nrt_edit"] + [missing], 2, "No such file"),
        ("nrt_edit: script is a folder", tools["nrt_edit"] + [path("folder.xml")], 2, "is a folder"),
        ("nrt_edit: script is no array", tools["nrt_edit"] + [path("object.json")], 2, "no JSON array"),
        ("nrt_edit: --template into no folder", tools["nrt_edit"] + ["--template", path("nodir/t.xml")], 2,
         "cannot write %s" % path("nodir/t.xml")),
        ("nrt_edit: --template without OUT", tools["nrt_edit"] + ["--template"], 2, "--template takes one OUT"),
        ("disc_dump: missing file", tools["disc_dump"] + ["mediapro", missing], 2, "No such file"),
        ("disc_dump: a folder", tools["disc_dump"] + ["smil", path("folder.xml")], 2, "is a folder"),
        ("disc_dump: unknown kind", tools["disc_dump"] + ["bogus", path("doc.xml")], 2, "unknown KIND \"bogus\""),
        ("disc_dump: no file", tools["disc_dump"] + ["smil"], 2, "no FILE given"),
        ("make_clip.py: missing folder", tools["make_clip.py"] + ["clip", path("nodir/A.mxf")], 2, "no folder"),
        ("make_clip.py: a folder", tools["make_clip.py"] + ["clip", path("folder.xml")], 2, "ends in .mxf or .mp4"),
        ("make_clip.py: a folder named .mxf", tools["make_clip.py"] + ["clip", path("clips.mxf")], 2,
         "is a folder"),
        ("make_clip.py: MXF named .avi", tools["make_clip.py"] + ["clip", path("A.avi"), "--variant", "mxf-basic"],
         2, "ends in .mxf or .mp4"),
        ("make_clip.py: MXF named .mp4", tools["make_clip.py"] + ["clip", path("A.mp4"), "--variant", "mxf-basic"],
         2, "an MXF clip's name ends in .mxf"),
        ("make_clip.py: unknown variant", tools["make_clip.py"] + ["clip", path("A.mxf"), "--variant", "nope"],
         2, "nope"),
        ("vop_host_cli: no bundle", tools["vop_host_cli"] + ["register"], 1, "no bundle"),
        ("vop_host_cli: missing bundle", tools["vop_host_cli"] + ["--bundle", path("none.plugin")], 1,
         "cannot load"),
        ("vop_host_cli: --format other", host + ["--format", "12"], 1, "--format takes 8, 16 or 32f"),
        ("vop_host_cli: --app other", host + ["--app", "other"], 1, "--app takes premiere or encoder"),
        ("vop_host_cli: --script without a file", host + ["--script"], 1, "--script needs a value"),
        ("vop_host_cli: missing script", host + ["--script", missing], 1, "No such file"),
        ("vop_host_cli: unclosed quote in a script", host + ["--script", path("open-quote.txt")], 1,
         "line 1: a double quote is not closed"),
        ("vop_host_cli: unknown parameter index", host + ["instance", "change", "999", "1"], 1,
         "change: no parameter 999"),
        ("vop_host_cli: draw of an unknown row", host + ["instance", "draw", "-1"], 1, "draw: no parameter -1"),
        ("vop_host_cli: render into .jpg", host + ["instance", "render", path("in.ppm"), path("out.jpg")], 1,
         "render: cannot write"),
        ("vop_host_cli: render of a missing picture", host + ["instance", "render", missing + ".png",
                                                              path("out.png")], 1, "render:"),
        ("vop_host_cli --importer: no bundle", importer, 1, "--importer needs a value"),
        ("vop_host_cli --importer: bad --selector", importer + [velm, "--selector", "x"], 1,
         "--selector takes a whole number"),
        ("vop_host_cli --importer: missing clip", importer + [importer_bundle, missing + ".mp4"], 2,
         "importer: cannot update"),
        ("vop_host_cli --importer: empty clip", importer + [importer_bundle, path("empty.mp4")], 2,
         "importer: cannot update"),
        ("vop_host_cli --importer: a folder", importer + [importer_bundle, path("clips.mxf")], 2,
         "importer: cannot update"),
        ("vop_host_cli --importer: a FIFO", importer + [importer_bundle, path("fifo.mp4")], 2,
         "importer: cannot update"),
        ("nrt_edit: a flush that cannot be written", tools["nrt_edit"] + [path("flush-nowhere.json")], 2,
         "cannot write nodir/out.xml"),
        ("nrt_marks_dump: not XML", tools["nrt_marks_dump"] + [path("not-xml.xml")], 2, "not an XML document"),
        # The XML tools fail loudly: a document not taken, an output not written, an unknown call.
        ("nrt_dump: not XML", tools["nrt_dump"] + [path("not-xml.xml")], 2, "cannot load %s" % path("not-xml.xml")),
        ("nrt_dump: --flush into a folder", tools["nrt_dump"] + [path("doc.xml"), "--flush", path("folder.xml")], 2,
         "cannot write %s" % path("folder.xml")),
        ("nrt_edit: an unknown call", tools["nrt_edit"] + [path("bogus-call.json")], 2,
         "call 2 is unknown: \"bogusCall\""),
        ("nrt_edit: an open that does not load", tools["nrt_edit"] + [path("open-not-xml.json")], 2,
         "cannot load not-xml.xml"),
        ("disc_dump: not XML", tools["disc_dump"] + ["discmeta", path("not-xml.xml")], 2,
         "cannot load %s" % path("not-xml.xml")),
        ("nrt_acquisition_dump: not XML", tools["nrt_acquisition_dump"] + [path("not-xml.xml")], 2,
         "not an XML document"),
        ("make_clip.py: a frame count that would run away",
         tools["make_clip.py"] + ["clip", path("A.mxf"), "--frames", "100000000000"], 2, "1 to 100000 frames"),
        ("vop_steadiness: no INPUT", tools["vop_steadiness"] + ["--count", "3"], 2, "no INPUT given"),
        ("vop_steadiness: --count 1", tools["vop_steadiness"] + ["--count", "1", "f%d.png"], 2,
         "--count takes a whole number from 2 to 1000000, not \"1\""),
        ("vop_steadiness: --count without a value", tools["vop_steadiness"] + ["f%d.png", "--count"], 2,
         "--count needs a value"),
        ("vop_steadiness: no --count", tools["vop_steadiness"] + ["f%d.png"], 2, "--count N is needed"),
        ("vop_steadiness: --at-most without CORRECTED",
         tools["vop_steadiness"] + ["--count", "3", "--at-most", "0.5", "f%d.png"], 2, "--at-most needs a CORRECTED"),
        ("vop_steadiness: no frame number in the name", tools["vop_steadiness"] + ["--count", "3", "frame.png"], 2,
         "needs one %d"),
        ("vop_steadiness: missing picture", tools["vop_steadiness"] + ["--count", "3", path("none%d.png")], 2,
         "none1.png"),
    ]
    # Numbers out of range: refused with their range, never wrapped or cut; and messages that name
    # the file and the problem.
    int32_range = "a whole number from -2147483648 to 2147483647"
    write("short.bin", b"not KLV\n")
    ranges = [
        ("vop_host_cli --importer: --selector past 32 bits", importer + [importer_bundle, "--selector", "4294967335"],
         1, "--selector takes %s, not \"4294967335\"" % int32_range),
        ("vop_host_cli --importer: --selector below 32 bits", importer + [importer_bundle, "--selector", "-2147483649"],
         1, "--selector takes %s" % int32_range),
        ("vop_host_cli --importer: --interface-version past 32 bits",
         importer + [importer_bundle, "--interface-version", "4294967296"], 1,
         "--interface-version takes %s" % int32_range),
        ("vop_host_cli: change of an index past 32 bits", host + ["instance", "change", "4294967298", "1"], 1,
         "change: the parameter index must be %s, not \"4294967298\"" % int32_range),
        ("vop_host_cli: render of a frame past 32 bits",
         host + ["instance", "render", path("in.ppm"), path("out.png"), "4294967296"], 1,
         "render: the frame number must be %s" % int32_range),
        ("vop_host_cli: change to a value past double", host + ["instance", "change", "2", "1e999"], 1,
         "change: the value must be a finite number, not \"1e999\""),
        ("clipinfo: --threads 257", tools["clipinfo"] + ["--threads", "257", "x.mxf"], 2,
         "--threads takes a whole number from 1 to 256, not \"257\""),
        ("clipinfo: --threads past 64 bits", tools["clipinfo"] + ["--threads", "18446744073709551617", "x.mxf"], 2,
         "--threads takes a whole number from 1 to 256"),
        ("clipinfo: --batch 0", tools["clipinfo"] + ["--batch", "0", "x.mxf"], 2,
         "--batch takes a whole number from 1 to 1000000, not \"0\""),
        ("clipinfo: --batch past its range", tools["clipinfo"] + ["--batch", "18446744073709551615", "x.mxf"], 2,
         "--batch takes a whole number from 1 to 1000000"),
        ("vop_steadiness: --count past its range", tools["vop_steadiness"] + ["--count", "1000001", "f%d.png"], 2,
         "--count takes a whole number from 2 to 1000000, not \"1000001\""),
        ("vop_steadiness: --first below 0", tools["vop_steadiness"] + ["--count", "3", "--first", "-1", "f%d.png"], 2,
         "--first takes a whole number from 0 to 1000000000"),
        ("vop_steadiness: --at-most past its range",
         tools["vop_steadiness"] + ["--count", "3", "--at-most", "1e7", "f%d.png", "g%d.png"], 2,
         "--at-most takes a number from 0 to 1000000"),
        ("make_clip.py: --rotation-code past a byte", tools["make_clip.py"] + ["clip", path("A.mxf"), "--rotation-code",
                                                                           "300"], 2, "0 to 255, not 300"),
        ("make_clip.py: --mxf-index-segments that would run away",
         tools["make_clip.py"] + ["clip", path("A.mxf"), "--mxf-index-segments", "100000000"], 2, "0 to 100000"),
        ("make_clip.py: --frames 0", tools["make_clip.py"] + ["clip", path("A.mxf"), "--frames", "0"], 2,
         "1 to 100000 frames"),
        ("klvdump: a short file that is not KLV", tools["klvdump"] + [path("short.bin")], 1,
         "klvdump: %s: not KLV, or cut short: it ends inside a KLV element" % path("short.bin")),
    ]
    os.mkdir(path("clips.mxf"))
    for what, argv, status, text in cases + ranges:
        expect(what, argv, status, text)
    if os.path.exists(path("out.jpg")):
        problems.append("render into .jpg wrote a file")
    if os.path.exists(path("bogus.xml")):
        problems.append("nrt_edit ran a script with an unknown call")
    leftovers = [n for n in os.listdir(work) if n.endswith(".part")]
    if leftovers:
        problems.append("make_clip.py left %s" % leftovers)

    # A plug-in command that fails stops the host with status 2 (the rest is not run); --keep-going
    # runs every command and still reports the failure; a session without failures ends with 0.
    failing = ["instance", "render", path("in.ppm"), path("out.pam"), "2147484", "params"]
    done = run(host + failing)
    stopped = done is not None and done.returncode == 2 and b"[ 0]" not in done.stdout and \
        b"answered a command with an error" in done.stderr
    done = run(host + ["--keep-going"] + failing)
    kept = done is not None and done.returncode == 2 and b"[ 0]" in done.stdout
    done = run(host + ["global-setup", "params-setup", "instance", "params"])
    clean = done is not None and done.returncode == 0
    print("%-60s %s" % ("vop_host_cli: exit status of a failed plug-in command",
                        "ok" if stopped and kept and clean else "FAILED"))
    if not (stopped and kept and clean):
        problems.append("host exit status")

    # Script words: quotes keep spaces, backslashes and '#'; quoted and plain parts join.
    quoting = [
        ('instance "/tmp/a b/c.mxf"', "/tmp/a b/c.mxf"),
        ("instance '/tmp/it''s #1.mxf'", "/tmp/its #1.mxf"),
        ('instance "say \\"hi\\" \\\\ \\n"', 'say "hi" \\ \\n'),
        ("instance /tmp/a\\ b.mxf # a comment", "/tmp/a b.mxf"),
        ('instance pre"fix mid"\'dle end\'', "prefix middle end"),
    ]
    # One session for all of them (each instance line prints its clip): the bundle is started once.
    script = write("quoting.txt", "".join(line + "\n" for line, _ in quoting).encode())
    done = run(host + ["--script", script])
    got = done.stdout.decode() if done is not None else ""
    clips = [line.split(", clip ", 1)[1] for line in got.splitlines()
             if line.startswith("instance:") and ", clip " in line]
    for k, (line, expected) in enumerate(quoting):
        ok = done is not None and done.returncode == 0 and k < len(clips) and clips[k] == expected
        print("%-60s %s" % ("script: " + line, "ok" if ok else "FAILED"))
        if not ok:
            problems.append("script: " + line)
            print("    expected the clip %r; got:\n    %s" % (expected, got.strip()[:400]))

    print("%d problems" % len(problems))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
