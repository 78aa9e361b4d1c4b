#!/usr/bin/env python3
"""The stabilisation effect steadies a shaking clip, measured from the pictures.

A short clip whose camera rolls and shifts sideways and up and down (clip tool, picture moving as
the recorded motion says) is analysed and rendered through the real plug-in bundle with
vop_host_cli, as the editor would. vop_steadiness measures the frame-to-frame motion of the input
frames and of the corrected ones: the corrected motion must be at most half the input's, sideways,
vertically and in roll. The first and last corrected frames are laid onto the same frames of a
clip whose camera stood still and level: they keep no tilt and no shift of their own.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys

FRAMES = 24
SIZE = "320x180"
MOTION = ["--roll", "sin:3:6", "--shift-x", "sin:0.03:5", "--shift-y", "sin:0.03:7"]
STILL = ["--roll", "0", "--shift-x", "0", "--shift-y", "0"]
FAILURES = []
ENV = dict(os.environ)


def check(ok, what):
    print(("ok      " if ok else "FAILED  ") + what)
    if not ok:
        FAILURES.append(what)


def run(argv, timeout=300):
    r = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=ENV, timeout=timeout, check=False)
    return r.returncode, r.stdout.decode(errors="replace"), r.stderr.decode(errors="replace")


def make_frames(args, work, name, motion):
    clip = os.path.join(work, name + ".mxf")
    code, out, err = run([sys.executable, args.make_clip, "clip", clip, "--variant", "mxf-basic", "--frames",
                          str(FRAMES), "--size", SIZE, "--focal-length", "35", "--rotation", "none",
                          "--picture-motion", "yes"] + motion)
    if code != 0:
        sys.exit("make_clip failed: " + out + err)
    folder = os.path.join(work, name)
    os.makedirs(folder)
    code, out, err = run(["ffmpeg", "-nostdin", "-loglevel", "error", "-i", clip, os.path.join(folder, "%d.png")])
    if code != 0:
        sys.exit("ffmpeg failed: " + err)
    return clip, folder


def figures(line_start, text):
    m = re.search(r"^%s +frame-to-frame motion over \d+ frames: sideways ([\d.]+) px, vertical ([\d.]+) px, "
                  r"roll ([\d.]+) deg" % line_start, text, re.M)
    return tuple(float(v) for v in m.groups()) if m else None


def against(args, reference, frame):
    code, out, err = run([args.steadiness, "--against", reference, frame])
    m = re.search(r"roll ([-+\d.]+) deg, sideways ([-+\d.]+) px, vertical ([-+\d.]+) px, scale ([\d.]+)", out)
    if code != 0 or not m:
        sys.exit("vop_steadiness --against failed: " + out + err)
    return tuple(float(v) for v in m.groups())


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", required=True)
    ap.add_argument("--bundle", required=True)
    ap.add_argument("--steadiness", required=True)
    ap.add_argument("--make-clip", required=True)
    ap.add_argument("--workdir", required=True)
    args = ap.parse_args()

    work = args.workdir
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    # The plug-in keeps its log, settings and analysis data under HOME; the tools' temporary files
    # go to TMPDIR: both inside the work folder.
    ENV.update(HOME=os.path.join(work, "home"), TMPDIR=os.path.join(work, "tmp"), VOP_UI_TERMINAL="1",
               PYTHONDONTWRITEBYTECODE="1")
    os.makedirs(ENV["HOME"])
    os.makedirs(ENV["TMPDIR"])

    clip, shaking = make_frames(args, work, "shaking", MOTION)
    _, still = make_frames(args, work, "still", STILL)
    corrected = os.path.join(work, "corrected")
    os.makedirs(corrected)

    # The editor's road: set-up, the Analyze button, every frame rendered.
    lines = ["register", "global-setup", "params-setup", "instance " + clip, "sequence-setup", "update-ui",
             "change 2 1", "draw 3"]
    lines += ["render %s %s %d" % (os.path.join(shaking, "%d.png" % i), os.path.join(corrected, "%d.png" % i), i - 1)
              for i in range(1, FRAMES + 1)]
    lines.append("global-setdown")
    script = os.path.join(work, "session.txt")
    with open(script, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    code, out, err = run([args.cli, "--bundle", args.bundle, "--strict", "--script", script])
    check(code == 0, "vop_host_cli ran the session (exit %d)" % code)
    check('"Analyzed."' in out, 'the analyse row says "Analyzed."')
    renders = re.findall(r"cmd 11 \(render\): result 0", out)
    check(len(renders) == FRAMES, "%d of %d frames rendered" % (len(renders), FRAMES))
    if FAILURES:
        print(out + err)
        return 1

    # Frame-to-frame motion, input against corrected.
    code, out, err = run([args.steadiness, "--count", str(FRAMES), "--at-most", "0.5",
                          os.path.join(shaking, "%d.png"), os.path.join(corrected, "%d.png")])
    print(out + err, end="")
    check(code == 0, "vop_steadiness: the corrected frames move at most half as much, sideways and in roll")
    before, after = figures("input", out), figures("corrected", out)
    check(before is not None and after is not None, "both runs measured")
    if before and after:
        check(before[0] > 5 and before[1] > 2 and before[2] > 1, "the input shakes (%.2f px, %.2f px, %.2f deg)"
              % before)
        for k, axis in enumerate(("sideways", "vertical", "roll")):
            check(after[k] <= 0.5 * before[k], "%s: corrected %.2f at most half the input's %.2f"
                  % (axis, after[k], before[k]))

    # The ends: laid onto the still camera's frames, the first and last corrected frames keep no
    # tilt and no shift of their own (the corrected frames are enlarged to hide their edges).
    for i in (1, FRAMES):
        roll, dx, dy, scale = against(args, os.path.join(still, "%d.png" % i), os.path.join(corrected, "%d.png" % i))
        in_roll = against(args, os.path.join(still, "%d.png" % i), os.path.join(shaking, "%d.png" % i))[0]
        check(abs(roll) <= 0.3, "frame %d: tilt %+.2f deg against the level camera (input frame %+.2f deg)"
              % (i, roll, in_roll))
        check(abs(dx) <= 2 and abs(dy) <= 2, "frame %d: shift %+.2f, %+.2f px against the still camera" % (i, dx, dy))
        check(scale >= 1, "frame %d: enlarged %.4fx" % (i, scale))

    # The tool on bad arguments: a clear message and exit 2.
    for argv, what in ((["--count", "3", os.path.join(shaking, "x.png")], "a pattern without a frame number"),
                       (["--count", "3", os.path.join(shaking, "%d%d.png")], "a pattern with two frame numbers"),
                       (["--count", "3", os.path.join(shaking, "%s.png")], "a pattern with %s"),
                       (["--count", "3", os.path.join(work, "none%d.png")], "frames that are not there"),
                       (["--count", "1", os.path.join(shaking, "%d.png")], "a single frame"),
                       (["--against", os.path.join(shaking, "1.png"), script], "a reference against a text file")):
        code, out, err = run([args.steadiness] + argv)
        check(code == 2 and err.strip() != "", "vop_steadiness refuses %s: %s" % (what, err.strip().splitlines()[0]
                                                                               if err.strip() else "(no message)"))

    if FAILURES:
        print("%d check(s) failed" % len(FAILURES))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
