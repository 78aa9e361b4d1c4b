#!/usr/bin/env python3
"""The importer bundle on clips made by the clip tool, driven through vop_host_cli --importer and
checked with exiftool, ffmpeg and ffprobe: rating and marker track of MP4 clips, untouched
pictures, kept XMP written beforehand, the MXF sidecar route, bad clips, the clips the importer
may not update (as root and as another, unprivileged user), safety copies that are not the
import's own, kills at each step of an update, and two imports of one clip at once."""
import argparse
import filecmp
import os
import queue
import re
import shutil
import stat
import subprocess
import sys
import threading
import time
import xml.etree.ElementTree as ET

RDF = "{http://www.w3.org/1999/02/22-rdf-syntax-ns#}"
XMP_DM = "{http://ns.exiftool.org/XMP/XMP-xmpDM/1.0/}"
XMP_XMP = "{http://ns.exiftool.org/XMP/XMP-xmp/1.0/}"
COLOUR = 4294741314
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, errors="replace", **kw)


def make(args, path, *options):
    r = run([sys.executable, args.make_clip, "clip", path, *options])
    if r.returncode != 0:
        raise SystemExit("clip tool failed: %s" % r.stderr)


# The unprivileged user the writers' table runs as (the kernel tests' other user).
OTHER_UID = 12345


def import_clip(args, path, *options, cwd=None):
    return import_run(args, path, *options, cwd=cwd)[0]


def import_run(args, path, *options, cwd=None, env=None, uid=None, home=None):
    """Imports one clip: its selector 39 result and what the importer logged. uid: run as that
    user (setpriv, from root) with home as HOME."""
    command = [args.cli, "--importer", args.bundle, *options, path]
    if uid is not None:
        command = ["setpriv", "--reuid=%d" % uid, "--regid=%d" % uid, "--clear-groups", "--"] + command
        env = dict(env or os.environ, HOME=home)
    r = run(command, cwd=cwd, env=env)
    m = re.search(r"selector 39 .*: result (-?\d+)", r.stdout)
    if m is None:
        raise SystemExit("no selector 39 line:\n%s\n%s" % (r.stdout, r.stderr))
    return int(m.group(1)), r.stderr


def backup_of(clip):
    """The name of the safety copy beside a clip."""
    folder, name = os.path.split(clip)
    return os.path.join(folder, ".%s.%x.import-backup" % (name, os.stat(clip).st_ino))


def snapshot(path):
    """Bytes, mode, owner and modification time of a file, to tell that it was left as it was."""
    if not os.path.lexists(path):
        return None
    info = os.lstat(path)
    data = open(path, "rb").read() if stat.S_ISREG(info.st_mode) else None
    return data, stat.S_IMODE(info.st_mode), info.st_uid, info.st_mtime_ns


def xmp_of(path):
    """Rating and the tracks' frame rates and markers as exiftool -X shows them (structured)."""
    r = run(["exiftool", "-X", "-struct", "-XMP:all", path])
    root = ET.fromstring(r.stdout)
    desc = root.find(RDF + "Description")
    rating = desc.find(XMP_XMP + "Rating")
    tracks = []
    t = desc.find(XMP_DM + "Tracks")
    if t is not None:
        for li in t.iter(RDF + "li"):
            rate = li.find(XMP_DM + "FrameRate")
            if rate is None:
                continue
            markers = []
            m = li.find(XMP_DM + "Markers")
            if m is not None:
                for mk in (list(m)[0].findall(RDF + "li") if len(m) else []):
                    params = [(p.findtext(XMP_DM + "Key"), p.findtext(XMP_DM + "Value"))
                              for p in mk.iter(RDF + "li") if p.find(XMP_DM + "Key") is not None]
                    markers.append((mk.findtext(XMP_DM + "Name"), mk.findtext(XMP_DM + "StartTime"), params))
            tracks.append((rate.text, markers))
    return (rating.text if rating is not None else None), tracks


def framemd5(path):
    r = run(["ffmpeg", "-v", "error", "-i", path, "-f", "framemd5", "-"])
    return [l for l in r.stdout.splitlines() if not l.startswith("#")]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", required=True)
    ap.add_argument("--bundle", required=True)
    ap.add_argument("--make-clip", required=True)
    ap.add_argument("--workdir", required=True)
    args = ap.parse_args()
    if os.path.isdir(args.workdir):
        run(["chattr", "-R", "-i", args.workdir])
    shutil.rmtree(args.workdir, ignore_errors=True)
    os.makedirs(args.workdir)
    w = lambda name: os.path.join(args.workdir, name)
    param = [("KEY_%d" % COLOUR).replace("KEY_", "keywordExtDVAv1_"), '{"color":%d}' % COLOUR]

    # Rating and marker track for the three statuses and rates; markers in frame order.
    marks = "7:Zürich Ω;2:_ShotMark2;4:日本語"
    # (the clip tool adds "_ShotMark1" at the middle frame)
    expected_marks = [("_ShotMark2", "2"), ("日本語", "4"), ("_ShotMark1", "5"), ("Zürich Ω", "7")]
    for status, rating, fps, rate in (("OK", "5", "25", "f25"), ("KEEP", "3", "30000/1001", "f30000s1001"),
                                      ("NG", "1", "24000/1001", "f24000s1001")):
        clip = w("clip_%s.mp4" % status)
        make(args, clip, "--fps", fps, "--frames", "10", "--clip-status", status, "--marks", marks)
        before = framemd5(clip)
        os.chmod(clip, 0o640)
        check(import_clip(args, clip) == 23, "%s: result 23" % status)
        check(stat.S_IMODE(os.stat(clip).st_mode) == 0o640, "%s: the clip keeps its permissions" % status)
        got_rating, tracks = xmp_of(clip)
        check(got_rating == rating, "%s: Rating %s (got %s)" % (status, rating, got_rating))
        check(len(tracks) == 1 and tracks[0][0] == rate, "%s: one track at %s (got %s)" % (status, rate, tracks))
        if tracks:
            check([(n, s) for n, s, _ in tracks[0][1]] == expected_marks,
                  "%s: markers in frame order (got %s)" % (status, tracks[0][1]))
            check(all(p == [tuple(param)] for _, _, p in tracks[0][1]), "%s: marker colour" % status)
        check(framemd5(clip) == before and before, "%s: pictures unchanged" % status)
        check(run(["ffprobe", "-v", "error", clip]).returncode == 0, "%s: ffprobe reads the clip" % status)

    # No marks: the rating is written, the result is 0.
    clip = w("nomarks.mp4")
    make(args, clip, "--fps", "25", "--frames", "5", "--clip-status", "OK", "--shot-marks", "0", "--marks", "")
    check(import_clip(args, clip) == 0, "no marks: result 0")
    check(xmp_of(clip)[0] == "5", "no marks: Rating 5")
    check(re.search(rb"<xmpDM:markers>\s*<rdf:Seq/>", open(clip, "rb").read()) is not None,
          "no marks: the track's empty markers array is written")

    # Empty and non-BMP mark names (surrogate pairs in UTF-16) are written as they are.
    clip = w("names.mp4")
    make(args, clip, "--fps", "25", "--frames", "10", "--clip-status", "KEEP", "--shot-marks", "0",
         "--marks", "3:;6:\U0001D11E clef \U0001F600")
    check(import_clip(args, clip) == 23, "names: result 23")
    data = open(clip, "rb").read()
    check(re.search(rb'xmpDM:name=""|<xmpDM:name/>', data) is not None, "names: the empty name is written")
    check("\U0001D11E clef \U0001F600".encode() in data, "names: the non-BMP name is written")

    # A second import changes nothing: the rating and the marker track are there already, so the
    # clip is not written at all (bytes and time stamp), and nothing of the first import is lost.
    for name in ("clip_OK.mp4", "clip_KEEP.mp4", "clip_NG.mp4", "nomarks.mp4", "names.mp4"):
        clip = w(name)
        before = open(clip, "rb").read()
        info = os.stat(clip)
        got = import_clip(args, clip)
        check(got == 0, "%s imported twice: result 0 (got %d)" % (name, got))
        check(open(clip, "rb").read() == before, "%s imported twice: byte-identical" % name)
        check(os.stat(clip).st_mtime_ns == info.st_mtime_ns, "%s imported twice: time stamp kept" % name)
        check(len(xmp_of(clip)[1]) == 1, "%s imported twice: still one track" % name)

    # A relative path (a one-letter first folder) and a file name that is not UTF-8 import like
    # an absolute path.
    os.makedirs(w("u"))
    clip = w("u/rel.mp4")
    make(args, clip, "--fps", "25", "--frames", "5", "--clip-status", "NG", "--marks", "1:A")
    check(import_clip(args, "u/rel.mp4", cwd=args.workdir) == 23, "relative path: result 23")
    check(xmp_of(clip)[0] == "1", "relative path: Rating 1")
    odd = os.path.join(os.fsencode(args.workdir), b"caf\xe9.mp4")
    make(args, w("odd.mp4"), "--fps", "25", "--frames", "5", "--clip-status", "OK", "--marks", "1:A")
    os.rename(w("odd.mp4"), odd)
    check(import_clip(args, odd) == 23, "non-UTF-8 name: result 23")
    shutil.copy(odd, w("odd_check.mp4"))
    check(xmp_of(w("odd_check.mp4"))[0] == "5", "non-UTF-8 name: Rating 5")
    os.unlink(w("odd_check.mp4"))

    # A rating and a marker track written beforehand are kept.
    clip = w("prerated.mp4")
    make(args, clip, "--fps", "25", "--frames", "5", "--clip-status", "OK", "--marks", "1:A")
    run(["exiftool", "-overwrite_original", "-XMP-xmp:Rating=2", clip])
    check(import_clip(args, clip) == 23, "pre-rated: markers still added, result 23")
    rating, tracks = xmp_of(clip)
    check(rating == "2", "pre-rated: Rating 2 kept (got %s)" % rating)
    clip = w("premarked.mp4")
    make(args, clip, "--fps", "25", "--frames", "5", "--clip-status", "NG", "--marks", "1:A")
    run(["exiftool", "-overwrite_original",
         "-XMP-xmpDM:Tracks={TrackName=pre,FrameRate=f50,Markers=[{Name=old,StartTime=9}]}", clip])
    check(import_clip(args, clip) == 0, "pre-marked: result 0")
    rating, tracks = xmp_of(clip)
    check(tracks == [("f50", [("old", "9", [])])], "pre-marked: marker track kept (got %s)" % tracks)
    check(rating == "1", "pre-marked: Rating still written (got %s)" % rating)

    # MXF: never written; a sidecar is only read.
    clip = w("clip.mxf")
    make(args, clip, "--fps", "25", "--frames", "5", "--clip-status", "KEEP", "--marks", "1:A")
    shutil.copy(clip, w("clip.orig.mxf"))
    check(import_clip(args, clip) == 0, "MXF: result 0")
    check(filecmp.cmp(clip, w("clip.orig.mxf"), shallow=False), "MXF: clip byte-identical")
    check(not os.path.exists(clip + ".xmp"), "MXF: no sidecar made")
    run(["exiftool", "-o", clip + ".xmp", "-XMP-xmp:Rating=3", clip])
    shutil.copy(clip + ".xmp", w("sidecar.orig.xmp"))
    check(import_clip(args, clip) == 0, "MXF with sidecar: result 0")
    check(filecmp.cmp(clip + ".xmp", w("sidecar.orig.xmp"), shallow=False), "MXF: sidecar byte-identical")
    check(filecmp.cmp(clip, w("clip.orig.mxf"), shallow=False), "MXF with sidecar: clip byte-identical")

    # Bad clips: answered, clip unchanged.
    def unchanged_after(name, expected, *options, edit=None, cli_options=()):
        clip = w(name)
        make(args, clip, "--fps", "25", "--frames", "5", *options)
        if edit:
            edit(clip)
        shutil.copy(clip, clip + ".orig")
        got = import_clip(args, clip, *cli_options)
        check(got == expected, "%s: result %d (got %d)" % (name, expected, got))
        return clip

    def replace_bytes(old, new):
        def edit(clip):
            data = open(clip, "rb").read()
            assert old in data and len(old) == len(new)
            open(clip, "wb").write(data.replace(old, new))
        return edit

    clip = unchanged_after("malformed.mp4", 0, "--clip-status", "OK", "--marks", "1:A", "--xml-malformed", "1")
    check(xmp_of(clip)[0] is None, "malformed XML: no Rating")
    # A cut clip is a read failure (5), also where the metadata text before the cut still reads.
    for cut in ("0.5", "0.9", "1000"):
        clip = unchanged_after("truncated_%s.mp4" % cut, 5, "--clip-status", "OK", "--marks", "1:A", "--truncate", cut)
        check(filecmp.cmp(clip, clip + ".orig", shallow=False), "truncated at %s: clip unchanged" % cut)
    clip = unchanged_after("badstatus.mp4", 5, "--clip-status", "OK", "--marks", "1:A",
                           edit=replace_bytes(b'status="spot"', b'status="sxyz"'))
    check(filecmp.cmp(clip, clip + ".orig", shallow=False), "unknown mark status: clip unchanged")
    deep_len = 400
    clip = unchanged_after("deep.mp4", 0, "--clip-status", "OK", "--marks", "1:A",
                           "--device-manufacturer", "Q" * deep_len,
                           edit=replace_bytes(b'"' + b"Q" * deep_len + b'"',
                                              (b'""' + b"><a" * 200)[:deep_len + 2].ljust(deep_len + 2, b" ")))
    check(xmp_of(clip)[0] is None, "nested too deep: status 3, no Rating")
    # A writable clip in a folder the user cannot write: updated in place, its backup kept in the
    # user's folder meanwhile; nothing is left beside the clip or in the user's folder.
    folder = w("readonly")
    os.makedirs(folder)
    clip = os.path.join(folder, "ro.mp4")
    make(args, clip, "--fps", "25", "--frames", "5", "--clip-status", "OK", "--marks", "1:A")
    inode = os.stat(clip).st_ino
    listing = sorted(os.listdir(folder))
    os.chmod(folder, stat.S_IRUSR | stat.S_IXUSR)
    immutable = False
    if os.access(folder, os.W_OK):
        # A user that writes read-only folders (root): an immutable folder where that is allowed.
        immutable = run(["chattr", "+i", folder]).returncode == 0
    try:
        if os.access(folder, os.W_OK) and not immutable:
            print("note: cannot make a folder this user cannot write; read-only case skipped")
        else:
            check(import_clip(args, clip) == 23, "read-only folder: result 23")
            check(xmp_of(clip)[0] == "5", "read-only folder: Rating 5")
            check(os.stat(clip).st_ino == inode, "read-only folder: the clip is the same file")
            check(sorted(os.listdir(folder)) == listing, "read-only folder: nothing left beside the clip")
            backups = os.path.join(os.environ.get("HOME", "/nonexistent"), "Library/Application Support/Arvo/importer/backups")
            check(not os.path.isdir(backups) or not os.listdir(backups), "read-only folder: no backup left")
    finally:
        if immutable:
            run(["chattr", "-i", folder])
        os.chmod(folder, stat.S_IRWXU)

    # A clip the importer cannot write: result 5, one line on standard error, the clip unchanged.
    clip = w("locked.mp4")
    make(args, clip, "--fps", "25", "--frames", "5", "--clip-status", "OK", "--marks", "1:A")
    locked = run(["chattr", "+i", clip]).returncode == 0 if os.geteuid() == 0 else (os.chmod(clip, 0o444) or True)
    if locked:
        original = open(clip, "rb").read()
        r = run([args.cli, "--importer", args.bundle, clip])
        check(re.search(r"selector 39 .*: result 5\b", r.stdout) is not None, "unwritable clip: result 5 (%s)" % r.stdout)
        check("importer: cannot update " + clip in r.stderr, "unwritable clip: logged (%s)" % r.stderr)
        check(open(clip, "rb").read() == original, "unwritable clip: unchanged")
        if os.geteuid() == 0:
            run(["chattr", "-i", clip])
    else:
        print("note: cannot make a clip this user cannot write; unwritable case skipped")

    # The clip is updated in place: its inode, its hard links and its extended attributes stay.
    clip = w("linked.mp4")
    make(args, clip, "--fps", "25", "--frames", "10", "--clip-status", "KEEP", "--marks", "2:A;8:B")
    os.link(clip, w("linked_too.mp4"))
    try:
        os.setxattr(clip, "user.asset.id", b"clip-42")
        has_xattr = True
    except OSError:
        has_xattr = False
        print("note: no user extended attributes here; that check skipped")
    info = os.stat(clip)
    check(import_clip(args, clip) == 23, "hard link: result 23")
    check(os.stat(clip).st_ino == info.st_ino, "hard link: same inode")
    check(os.stat(clip).st_nlink == 2, "hard link: still two names")
    for name in (clip, w("linked_too.mp4")):
        rating, tracks = xmp_of(name)
        check(rating == "3", "hard link: %s has Rating 3 (got %s)" % (os.path.basename(name), rating))
        check(len(tracks) == 1 and [(n, s) for n, s, _ in tracks[0][1]] == [("A", "2"), ("_ShotMark1", "5"), ("B", "8")],
              "hard link: %s has the markers (got %s)" % (os.path.basename(name), tracks))
    if has_xattr:
        check(os.getxattr(clip, "user.asset.id") == b"clip-42", "hard link: the extended attribute stays")
    os.unlink(w("linked_too.mp4"))

    # An import killed at each step of the update (the test hook ends it there) leaves the clip
    # whole; the next import undoes what the killed one did and completes. A clip torn by the kill
    # while it was written (cut short here) is put back from its backup, also when that restore is
    # killed in turn.
    for step, tear in ((1, False), (2, False), (3, False), (4, False), (5, False), (4, True), (6, True)):
        clip = w("killed_%d%s.mp4" % (step, "_torn" if tear else ""))
        make(args, clip, "--fps", "25", "--frames", "10", "--clip-status", "NG", "--marks", "3:A")
        original = open(clip, "rb").read()
        before = framemd5(clip)
        env = dict(os.environ, VOP_TEST_IMPORTER_EXIT_AT=str(step if step != 6 else 4))
        r = run([args.cli, "--importer", args.bundle, clip], env=env)
        check(r.returncode == 86, "kill at step %d: the import ended there (rc %d)" % (step, r.returncode))
        if tear:
            with open(clip, "r+b") as f:
                f.truncate(len(original) // 3)
        if step == 6:
            # The next import is killed while it puts the old bytes back.
            env = dict(os.environ, VOP_TEST_IMPORTER_EXIT_AT="6")
            r = run([args.cli, "--importer", args.bundle, clip], env=env)
            check(r.returncode == 86, "kill while restoring: the import ended there (rc %d)" % r.returncode)
        if step <= 3 and not tear:
            check(open(clip, "rb").read() == original, "kill at step %d: the clip is untouched" % step)
        if step >= 2:
            info = os.stat(backup_of(clip))
            check(stat.S_IMODE(info.st_mode) == 0o600 and info.st_uid == os.geteuid(),
                  "kill at step %d: the safety copy is the user's, mode 0600" % step)
        got = import_clip(args, clip)
        check(got == 23, "after a kill at step %d%s: result 23 (got %d)" % (step, " (torn)" if tear else "", got))
        rating, tracks = xmp_of(clip)
        check(rating == "1" and len(tracks) == 1, "after a kill at step %d: Rating 1, one track (got %s, %s)"
              % (step, rating, tracks))
        check(framemd5(clip) == before, "after a kill at step %d: pictures unchanged" % step)
        check(run(["ffprobe", "-v", "error", clip]).returncode == 0, "after a kill at step %d: ffprobe reads it" % step)
        left = [n for n in os.listdir(args.workdir) if n.startswith("." + os.path.basename(clip))]
        check(not left, "after a kill at step %d: no backup left (%s)" % (step, left))

    # A file at the name of a clip's safety copy is put back only when it is provably the copy this
    # user's import made of that clip, over a clip in a state that import can have left. Anything
    # else is left alone with the clip: result 5 and a line naming both.
    def rewrite(clip, when=None):
        """Rewrites the clip in place (same inode) with another clip's bytes, written now or at when
        (seconds from now)."""
        other = clip + ".other.mp4"
        make(args, other, "--fps", "25", "--frames", "7", "--clip-status", "OK", "--marks", "2:Z")
        data = open(other, "rb").read()
        os.unlink(other)
        os.unlink(other + ".json")
        with open(clip, "r+b") as f:
            f.write(data)
            f.truncate(len(data))
        if when is not None:
            t = time.time_ns() + when * 10**9
            os.utime(clip, ns=(t, t))

    def killed_at(clip, step):
        r = run([args.cli, "--importer", args.bundle, clip], env=dict(os.environ, VOP_TEST_IMPORTER_EXIT_AT=str(step)))
        check(r.returncode == 86, "%s: killed at step %d (rc %d)" % (os.path.basename(clip), step, r.returncode))
        return backup_of(clip)

    def planted(clip):
        copy = backup_of(clip)
        with open(copy, "wb") as f:
            f.write(os.urandom(24))
        os.chmod(copy, 0o644)
        if os.geteuid() == 0:
            os.chown(copy, OTHER_UID, OTHER_UID)
        return copy

    def grown(clip):
        copy = killed_at(clip, 4)
        with open(copy, "ab") as f:
            f.write(b"\0")
        return copy

    def flipped(clip):
        copy = killed_at(clip, 4)
        with open(copy, "r+b") as f:
            f.seek(os.path.getsize(clip) // 2)
            byte = f.read(1)
            f.seek(-1, os.SEEK_CUR)
            f.write(bytes([byte[0] ^ 0xFF]))
        return copy

    def stale(step, when=None):
        def setup(clip):
            copy = killed_at(clip, step)
            rewrite(clip, when)
            return copy
        return setup

    foreign = [("planted by another user", planted, "another user's file") if os.geteuid() == 0 else
               ("planted with mode 0644", planted, "its mode is 0644"),
               ("a copy one byte longer", grown, "no whole record"),
               ("a copy with one byte changed", flipped, "checksum does not match"),
               ("the user's copy from before the update, over a clip rewritten since", stale(2), "changed since"),
               ("the user's copy of a finished update, over a clip rewritten since", stale(5), "changed since"),
               ("the user's copy from during the update, over a clip rewritten an hour later", stale(4, 3600),
                "changed since")]
    for index, (what, setup, why) in enumerate(foreign):
        clip = w("foreign_%d.mp4" % index)
        make(args, clip, "--fps", "25", "--frames", "10", "--clip-status", "OK", "--marks", "3:A")
        copy = setup(clip)
        clip_before, copy_before = snapshot(clip), snapshot(copy)
        for attempt in (1, 2):
            got, log = import_run(args, clip)
            check(got == 5, "%s: result 5 (got %d), import %d" % (what, got, attempt))
            line = [l for l in log.splitlines() if l.startswith("importer: cannot update " + clip + ": ")]
            check(len(line) == 1 and copy in line[0] and why in line[0], "%s: the line names the copy (%s)" % (what, log))
            check(snapshot(clip) == clip_before, "%s: the clip is left as it was" % what)
            check(snapshot(copy) == copy_before, "%s: the copy is left as it was" % what)
        if os.path.lexists(copy):
            os.unlink(copy)

    # The writers' rule for the clip, updated in place: its owner's write bit and the system's
    # permission decide, not its owner. A clip the importer may not update stays byte-for-byte and
    # mode-for-mode as it was, with result 5 and a line naming it and why; the others are written.
    def damaged_packet(clip):
        run(["exiftool", "-q", "-overwrite_original", "-XMP-xmp:Label=hello", clip])
        replace_bytes(b"<xmp:Label>hello</xmp:Label>", b"<xmp:Label>hello</xmp:Labe!>")(clip)

    def fifo(clip):
        os.unlink(clip)
        os.mkfifo(clip)

    def writers_table(rows, folder, uid=None, home=None):
        for name, owner, mode, edit, expected, why in rows:
            clip = os.path.join(folder, name)
            make(args, clip, "--fps", "25", "--frames", "5", "--clip-status", "NG", "--marks", "2:A")
            os.unlink(clip + ".json")
            if edit:
                edit(clip)
            os.chown(clip, owner, owner)
            os.chmod(clip, mode)
            before = snapshot(clip)
            got, log = import_run(args, clip, uid=uid, home=home)
            who = "%s (as uid %s)" % (name, os.geteuid() if uid is None else uid)
            check(got == expected, "%s: result %d (got %d)" % (who, expected, got))
            if expected == 5:
                line = "importer: cannot update %s: " % clip
                check(line in log and why in log.split(line, 1)[-1].splitlines()[0], "%s: line with '%s' (%s)" % (who, why, log))
                check(snapshot(clip) == before, "%s: left byte-for-byte and mode-for-mode" % who)
            else:
                check("importer:" not in log, "%s: nothing logged (%s)" % (who, log))
                info = os.stat(clip)
                check((info.st_uid, stat.S_IMODE(info.st_mode)) == (owner, mode), "%s: owner and mode kept" % who)
                rating, tracks = xmp_of(clip)
                check(rating == "1" and len(tracks) == 1, "%s: written (got %s, %s)" % (who, rating, tracks))
            if os.path.exists(clip) and stat.S_ISREG(os.lstat(clip).st_mode):
                check(not os.path.exists(backup_of(clip)), "%s: no safety copy left" % who)

    me = os.geteuid()
    folder = w("writers")
    os.makedirs(folder)
    rows = [("own.mp4", me, 0o644, None, 23, None),
            ("readonly.mp4", me, 0o444, None, 5, "the clip is read-only (0x8004E01B)"),
            ("readonly_000.mp4", me, 0o000, None, 5, "read-only (0x8004E01B)"),
            ("fifo.mp4", me, 0o644, fifo, 5, "not a regular file"),
            ("damaged_xmp.mp4", me, 0o644, damaged_packet, 5, "XMP packet does not parse")]
    if me == 0:
        # Another user's clip that the system lets root write: updated in place, owner kept.
        rows.append(("others.mp4", OTHER_UID, 0o644, None, 23, None))
    writers_table(rows, folder)
    if me == 0 and shutil.which("setpriv"):
        # The same rule for an unprivileged user, in a shared folder (mode 1777).
        folder = w("shared")
        home = w("home_%d" % OTHER_UID)
        os.makedirs(folder)
        os.makedirs(home)
        os.chmod(folder, 0o1777)
        os.chown(home, OTHER_UID, OTHER_UID)
        writers_table([("own.mp4", OTHER_UID, 0o644, None, 23, None),
                       ("readonly.mp4", OTHER_UID, 0o444, None, 5, "the clip is read-only (0x8004E01B)"),
                       ("unreadable.mp4", OTHER_UID, 0o000, None, 5, "cannot read the clip: Permission denied"),
                       ("others.mp4", 0, 0o644, None, 5, "another user's clip that this user may not write (0x8004E01B)"),
                       ("others_shared.mp4", 0, 0o666, None, 23, None)], folder, uid=OTHER_UID, home=home)
        # A copy that another user (root here) planted beside the user's own clip.
        clip = os.path.join(folder, "planted.mp4")
        make(args, clip, "--fps", "25", "--frames", "5", "--clip-status", "OK", "--marks", "1:A")
        os.chown(clip, OTHER_UID, OTHER_UID)
        copy = backup_of(clip)
        with open(copy, "wb") as f:
            f.write(os.urandom(24))
        os.chmod(copy, 0o600)
        before, copy_before = snapshot(clip), snapshot(copy)
        got, log = import_run(args, clip, uid=OTHER_UID, home=home)
        check(got == 5 and copy in log and "another user's file" in log, "planted as root: refused (%d, %s)" % (got, log))
        check(snapshot(clip) == before and snapshot(copy) == copy_before, "planted as root: both left as they were")
    else:
        print("note: not root or no setpriv; the unprivileged user's writers' table skipped")

    # Two imports of one clip at once: the second waits for the first (and says so), or answers 5
    # when the wait ends first; the two never update the clip together. The first import is held
    # by the test hook in the middle of its update (the packet handed over, the clip not written).
    clip = w("twice_at_once.mp4")
    make(args, clip, "--fps", "25", "--frames", "10", "--clip-status", "NG", "--marks", "3:A;6:B")
    original = open(clip, "rb").read()
    pause = w("twice_at_once.pause")
    first = subprocess.Popen([args.cli, "--importer", args.bundle, clip], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True, env=dict(os.environ, VOP_TEST_IMPORTER_PAUSE_AT="3", VOP_TEST_IMPORTER_PAUSE_FILE=pause))
    deadline = time.monotonic() + 60
    while not os.path.exists(pause) and time.monotonic() < deadline and first.poll() is None:
        time.sleep(0.01)
    check(os.path.exists(pause), "at once: the first import holds in its update")
    got, log = import_run(args, clip, env=dict(os.environ, VOP_TEST_IMPORTER_LOCK_WAIT_MS="200"))
    check(got == 5 and "importer: waiting for another import of " + clip in log and
          "importer: cannot update %s: another import is updating the clip" % clip in log,
          "at once: a second import that cannot wait answers 5 with the line (%d, %s)" % (got, log))
    check(open(clip, "rb").read() == original, "at once: the second import wrote nothing")
    second = subprocess.Popen([args.cli, "--importer", args.bundle, clip], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True)
    lines = queue.Queue()
    threading.Thread(target=lambda: [lines.put(l) for l in second.stderr], daemon=True).start()
    try:
        waiting = lines.get(timeout=60)
    except queue.Empty:
        waiting = ""
    check(waiting.startswith("importer: waiting for another import of " + clip), "at once: the second import waits (%s)" % waiting)
    os.unlink(pause)
    out_first, err_first = first.communicate(timeout=60)
    out_second = second.stdout.read()
    second.wait(timeout=60)
    check("result 23" in out_first, "at once: the first import writes (%s%s)" % (out_first, err_first))
    check("result 0" in out_second, "at once: the second finds it written and writes nothing (%s)" % out_second)
    rating, tracks = xmp_of(clip)
    check(rating == "1" and len(tracks) == 1 and len(tracks[0][1]) == 3,
          "at once: one rating, one track (got %s, %s)" % (rating, tracks))

    # A frame rate whose fraction would be zero (or stand for another rate) is not written; the
    # markers are.
    for fps in ("1e-300p", "0.0004p"):
        clip = w("rate_%s.mp4" % fps)
        make(args, clip, "--fps", "25", "--frames", "5", "--clip-status", "OK", "--marks", "1:A", "--format-fps", fps)
        check(import_clip(args, clip) == 23, "formatFps %s: result 23" % fps)
        r = run(["exiftool", "-X", "-struct", "-XMP:all", clip])
        check("FrameRate" not in r.stdout and re.search(r":Name>A</", r.stdout) is not None,
              "formatFps %s: markers without a frame rate (%s)" % (fps, r.stdout))

    # A clip reached through a link is written where it is, with its mode; the link stays.
    os.makedirs(w("real"))
    clip = w("real/target.mp4")
    make(args, clip, "--fps", "25", "--frames", "5", "--clip-status", "KEEP", "--marks", "1:A")
    os.chmod(clip, 0o604)
    os.symlink("real/target.mp4", w("link.mp4"))
    check(import_clip(args, w("link.mp4")) == 23, "through a link: result 23")
    check(os.path.islink(w("link.mp4")), "through a link: the link stays a link")
    check(xmp_of(clip)[0] == "3", "through a link: the target has Rating 3")
    check(stat.S_IMODE(os.stat(clip).st_mode) == 0o604, "through a link: the target keeps its mode")

    # The backups of the updates never stay beside the clips, written or refused.
    leftovers = [n for n in os.listdir(args.workdir) if n.startswith(".")]
    check(not leftovers, "no backup left beside the clips (%s)" % leftovers)

    if failures:
        print("%d failure(s)" % len(failures))
        return 1
    print("all importer clip checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
