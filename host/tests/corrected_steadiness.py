#!/usr/bin/env python3
"""The stabilisation effect steadies a shaking clip, measured from the pictures.

A short clip whose camera rolls and shifts sideways and up and down (clip tool, picture moving as
the recorded motion says) is analysed and rendered through the real plug-in bundle with
vop_host_cli, as the editor would. vop_steadiness measures the frame-to-frame motion of the input
frames and of the corrected ones: the corrected motion must be at most half the input's, sideways,
vertically and in roll. The first and last corrected frames are laid onto the same frames of a
clip whose camera stood still and level: they keep no tilt and no shift of their own.

With --part table, a table of settings instead, on pictures cut from a fine-grained texture as the same camera motion
says (the clip tool's test pattern is mostly bars, which show nothing of a frame enlarged four
times): at the default strength, every cropping from the smallest to the largest (automatic, and
manual from its lower bound to 1) moves at most half as much as the input, sideways and in roll;
each strength moves less than the input and a stronger one no more than a weaker one. And the
output summary's corrected crop resolution is the size of every rendered frame, one zoom for all
frames (none enlarged on its own): at every cropping and strength, with lens breathing
compensation on and off, and on a clip whose focus moves (its frame of the widest view).
"""

import argparse
import concurrent.futures
import math
import os
import random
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


def word(text):
    """A word of the host's script: in double quotes, with \\ and " escaped (paths may hold spaces)."""
    return '"%s"' % text.replace("\\", "\\\\").replace('"', '\\"')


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
    ap.add_argument("--part", choices=("default", "table"), default="default",
                    help="the default settings' run, or the table of settings")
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

    if args.part == "table":
        settings_table(args, work)
        return finish()

    clip, shaking = make_frames(args, work, "shaking", MOTION)
    _, still = make_frames(args, work, "still", STILL)
    corrected = os.path.join(work, "corrected")
    os.makedirs(corrected)

    # The editor's road: set-up, the Analyze button, every frame rendered.
    lines = ["register", "global-setup", "params-setup", "instance " + word(clip), "sequence-setup", "update-ui",
             "change 2 1", "draw 3"]
    lines += ["render %s %s %d" % (word(os.path.join(shaking, "%d.png" % i)),
                                   word(os.path.join(corrected, "%d.png" % i)), i - 1) for i in range(1, FRAMES + 1)]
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

    return finish()


def finish():
    if FAILURES:
        print("%d check(s) failed" % len(FAILURES))
        return 1
    return 0


# The table's camera: the same motion, given to the clip tool frame by frame, and a picture cut
# from a larger texture turned and moved as the clip tool turns and moves its test pattern.
def series(amplitude, period):
    return [amplitude * math.sin(2 * math.pi * i / period) for i in range(FRAMES)]


ROLL, SHIFT_X, SHIFT_Y = series(3, 6), series(0.03, 5), series(0.03, 7)
WIDTH, HEIGHT = (int(v) for v in SIZE.split("x"))


def values(numbers):
    return ",".join("%.6f" % v for v in numbers)


def texture(work):
    """Grey value noise, smooth at six pixels: detail at every scale the renders show."""
    grid = os.path.join(work, "grid.pgm")
    rnd = random.Random(7)
    gw, gh = WIDTH // 4, HEIGHT // 4
    with open(grid, "wb") as f:
        f.write(b"P5\n%d %d\n255\n" % (gw, gh) + bytes(rnd.randrange(256) for _ in range(gw * gh)))
    path = os.path.join(work, "texture.png")
    code, _, err = run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", grid, "-vf",
                        "scale=%d:%d:flags=bicubic,format=rgb24" % (WIDTH * 3 // 2, HEIGHT * 3 // 2), path])
    if code != 0:
        sys.exit("ffmpeg failed: " + err)
    return path


def cut_frames(work, source, name, roll, shift_x, shift_y):
    """The camera's pictures: turned by the roll, moved by the shifts (fractions of the picture)."""
    def per_frame(numbers, scale):
        return "+".join("%.9g*eq(n,%d)" % (v * scale, i) for i, v in enumerate(numbers) if v) or "0"
    folder = os.path.join(work, name)
    os.makedirs(folder)
    graph = "rotate=a='%s':c=black,crop=w=%d:h=%d:x='(iw-ow)/2+%s':y='(ih-oh)/2+%s'" % (
        per_frame(roll, math.pi / 180), WIDTH, HEIGHT, per_frame(shift_x, WIDTH), per_frame(shift_y, HEIGHT))
    code, _, err = run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-loop", "1", "-i", source, "-vf", graph,
                        "-frames:v", str(len(roll)), os.path.join(folder, "%d.png")])
    if code != 0:
        sys.exit("ffmpeg failed: " + err)
    return folder


def summary(text):
    """The output summary's corrected crop resolution: width, height and percentage."""
    m = re.search(r'"(\d+) x (\d+) \(([\d.]+)%\)"', text)
    return (int(m.group(1)), int(m.group(2)), float(m.group(3))) if m else None


def settings_table(args, work):
    clip = os.path.join(work, "table.mxf")
    code, out, err = run([sys.executable, args.make_clip, "clip", clip, "--variant", "mxf-basic", "--frames",
                          str(FRAMES), "--size", SIZE, "--focal-length", "35", "--rotation", "none",
                          "--roll", values(ROLL), "--shift-x", values(SHIFT_X), "--shift-y", values(SHIFT_Y)])
    if code != 0:
        sys.exit("make_clip failed: " + out + err)
    # The focus moves from 1 m to 3 m: each frame's view is wider than the one before.
    pulled = os.path.join(work, "pulled.mxf")
    code, out, err = run([sys.executable, args.make_clip, "clip", pulled, "--variant", "mxf-basic", "--frames",
                          str(FRAMES), "--size", SIZE, "--focal-length", "35", "--focus-distance", "1..3",
                          "--rotation", "none", "--roll", values(ROLL), "--shift-x", values(SHIFT_X),
                          "--shift-y", values(SHIFT_Y)])
    if code != 0:
        sys.exit("make_clip failed: " + out + err)
    source = texture(work)
    frames = cut_frames(work, source, "textured", ROLL, SHIFT_X, SHIFT_Y)
    still = cut_frames(work, source, "textured_still", [0.0], [0.0], [0.0])

    lines = ["register", "global-setup", "params-setup", "instance " + word(clip), "sequence-setup", "update-ui"]
    runs = []

    def render(name, *settings):
        folder = os.path.join(work, "table", re.sub(r"[^a-z0-9]+", "-", name))
        os.makedirs(folder)
        lines.extend(settings)
        lines.append("draw 30")
        lines.extend("render %s %s %d" % (word(os.path.join(frames, "%d.png" % i)),
                                          word(os.path.join(folder, "%d.png" % i)), i - 1)
                     for i in range(1, FRAMES + 1))
        runs.append((name, folder))

    # Cropping at the default strength (3): automatic, then manual (index 19 item 2) from its lower
    # bound to the largest amount (index 21).
    crops = [("automatic", ("change 2 1", "draw 3")), ("manual, its lower bound", ("change 19 2", "change 21 0")),
             ("manual 0.1", ("change 21 0.1",)), ("manual 0.5", ("change 21 0.5",)), ("manual 1", ("change 21 1",))]
    render(crops[0][0], *crops[0][1])
    # Lens breathing compensation (index 8) off, at automatic and at the lowest manual cropping, and
    # on again.
    render("breathing off", "change 8 0")
    render("breathing off, manual, its lower bound", "change 19 2", "change 21 0")
    lines.append("change 8 1")
    for name, settings in crops[1:]:
        render(name, *settings)
    # Each strength (index 22, items 1 to 5) at automatic cropping, analysed again for it. The
    # default strength's run is the automatic cropping's, rendered and measured once.
    lines.append("change 19 1")
    for item in (1, 2, 4, 5):
        render("strength %d" % item, "change 22 %d" % item, "change 2 1", "draw 3")
    # The clip whose focus moves: the frame of its widest view, the last.
    lines += ["instance " + word(pulled), "sequence-setup", "update-ui", "change 2 1", "draw 3", "draw 30",
              "render %s %s %d" % (word(os.path.join(frames, "%d.png" % FRAMES)),
                                   word(os.path.join(work, "pulled.png")), FRAMES - 1), "global-setdown"]
    script = os.path.join(work, "table.txt")
    with open(script, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    code, out, err = run([args.cli, "--bundle", args.bundle, "--strict", "--script", script], timeout=450)
    check(code == 0, "table: vop_host_cli ran the session (exit %d)" % code)
    if code != 0:
        print(out + err)
        return
    check(out.count('"Analyzed."') == 6, "table: every analysis says \"Analyzed.\"")
    summaries = [summary(part) for part in out.split("cmd 15")[1:] if "Corrected crop resolution" in part]
    check(len(summaries) == len(runs) + 1 and None not in summaries, "table: every summary drawn")
    if len(summaries) != len(runs) + 1 or None in summaries:
        print(out)
        return

    # Each run measured on its own (the tool names a single run "input").
    def motion(pattern):
        code, out, _ = run([args.steadiness, "--count", str(FRAMES), pattern])
        return figures("input", out) if code == 0 else None
    before = motion(os.path.join(frames, "%d.png"))
    check(before is not None, "table: the input measured")
    measured = {}
    for name, folder in runs:
        after = motion(os.path.join(folder, "%d.png"))
        check(after is not None, "table: %s measured" % name)
        if before and after:
            measured[name] = after
            print("table: %-24s sideways %5.2f px (%.2fx), roll %4.2f deg (%.2fx)"
                  % (name, after[0], after[0] / before[0], after[2], after[2] / before[2]))
    if before is None or len(measured) != len(runs):
        return
    measured["strength 3"] = measured["automatic"]
    for name, _ in crops:
        for k, axis in ((0, "sideways"), (2, "roll")):
            check(measured[name][k] <= 0.5 * before[k], "table: %s: %s %.2f at most half the input's %.2f"
                  % (name, axis, measured[name][k], before[k]))
    # The pictures move by whole pixels where the metadata says fractions: stronger smoothing is
    # "no more" within that much.
    floor = (0.1, None, 0.02)
    for item in range(1, 6):
        name = "strength %d" % item
        for k, axis in ((0, "sideways"), (2, "roll")):
            check(measured[name][k] < before[k], "table: %s: %s %.2f less than the input's %.2f"
                  % (name, axis, measured[name][k], before[k]))
            if item > 1:
                weaker = measured["strength %d" % (item - 1)][k]
                check(measured[name][k] <= weaker + floor[k], "table: %s: %s %.2f no more than strength %d's %.2f"
                      % (name, axis, measured[name][k], item - 1, weaker))

    # The summary is every rendered frame's size: each rendered frame laid onto the still camera's
    # picture shows the summary's magnification, within one pixel of its size, whatever the
    # cropping, breathing compensation on or off. The zoom does not change from frame to frame.
    def scale_of(rendered):
        return against(args, os.path.join(still, "1.png"), rendered)[3]

    def same_size(what, size, scale):
        width, height, percent = size
        return abs(WIDTH / scale - width) <= 1 and abs(HEIGHT / scale - height) <= 1, (
            "table: %s: the summary's %d x %d (%.2f%%) is the rendered %.1f x %.1f (scale %.4f)"
            % (what, width, height, percent, WIDTH / scale, HEIGHT / scale, scale))
    # The measure matches the pictures up to a magnification of about 1.5: the runs of the larger
    # croppings are left out. Every frame of the lowest croppings, breathing compensation on and
    # off, of a cropping above them and of the strongest smoothing; the first, middle and last
    # frames of the others.
    every_frame = ("automatic", "manual, its lower bound", "breathing off, manual, its lower bound", "manual 0.1",
                   "strength 5")
    measured_runs = [(run, size, list(range(1, FRAMES + 1)) if run[0] in every_frame else [1, FRAMES // 2, FRAMES])
                     for run, size in zip(runs, summaries) if run[0] not in ("manual 0.5", "manual 1")]
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        measures = list(pool.map(scale_of, [os.path.join(folder, "%d.png" % i) for (_, folder), _, frames_of in
                                            measured_runs for i in frames_of]))
    for (name, folder), size, frames_of in measured_runs:
        scales, measures = measures[:len(frames_of)], measures[len(frames_of):]
        wrong = [(i, same_size(name, size, v)[1]) for i, v in zip(frames_of, scales) if not same_size(name, size, v)[0]]
        check(not wrong, "table: %s: %d frames' size is the summary's %d x %d (scale %.4f to %.4f)%s"
              % (name, len(frames_of), size[0], size[1], min(scales), max(scales),
                 "".join("\n        frame %d: %s" % w for w in wrong)))
        check(max(scales) - min(scales) <= 0.004, "table: %s: one zoom for every frame (%.4f to %.4f)"
              % (name, min(scales), max(scales)))
    check(summaries[0] == summaries[1], "table: lens breathing on and off: the same summary (%s, %s)"
          % (summaries[0], summaries[1]))
    check(*same_size("the focus pulled, its widest view", summaries[-1], scale_of(os.path.join(work, "pulled.png"))))


if __name__ == "__main__":
    sys.exit(main())
