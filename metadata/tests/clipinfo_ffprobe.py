#!/usr/bin/env python3
"""For every standard test clip, the frame count that clipinfo reports must equal the video frames
ffprobe counts (-count_frames), and clipinfo must end cleanly: status 0 for an intact clip; for a
damaged one status 1 with a message saying how many frames it could not locate or read; never a
crash.

A clip without a metadata track (MP4) has no frames to the readers (its frames carry no
metadata); a damaged clip keeps the frame count its header states, while ffprobe counts the
pictures it can still read: no more than that.
"""

import argparse
import json
import os
import subprocess
import sys


def ffprobe_frames(path):
    out = subprocess.run(["ffprobe", "-v", "quiet", "-count_frames", "-select_streams", "v:0",
                          "-show_entries", "stream=nb_read_frames", "-of", "json", path],
                         capture_output=True, text=True).stdout
    streams = json.loads(out or "{}").get("streams", [])
    return int(streams[0]["nb_read_frames"]) if streams else None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--clipinfo", required=True)
    ap.add_argument("--clips", required=True)
    args = ap.parse_args()
    manifest = json.load(open(os.path.join(args.clips, "manifest.json")))
    failures = 0
    for entry in manifest["clips"]:
        path = os.path.join(args.clips, entry["file"])
        side = json.load(open(path + ".json"))
        run = subprocess.run([args.clipinfo, "--json", path], capture_output=True, text=True)
        problems = []
        if run.returncode not in (0, 1):
            problems.append("clipinfo ended with status %d: %s" % (run.returncode, run.stderr.strip()))
            info = None
        else:
            info = json.loads(run.stdout)
        probed = ffprobe_frames(path)
        damaged = bool(entry["damaged"])
        if info is not None:
            frames = info["frame_count"]
            bad = info["frames_not_located"] + info["frames_unreadable"]
            if damaged and (run.returncode != 1 or bad == 0 or "frames: real-time metadata" not in run.stderr):
                problems.append("no clear failure for a damaged clip (status %d)" % run.returncode)
            if not damaged and (run.returncode != 0 or bad):
                problems.append("failures on an intact clip: %s" % run.stderr.strip())
            if side["format"] == "mp4" and not side["parameters"]["mp4_meta_track"]:
                if frames != 0:
                    problems.append("%d frames without a metadata track" % frames)
            elif damaged:
                if probed is None or not probed <= frames:
                    problems.append("ffprobe counts %s frames, clipinfo %d" % (probed, frames))
            elif frames != probed:
                problems.append("clipinfo %d frames, ffprobe -count_frames %s" % (frames, probed))
        status = "ok" if not problems else "FAILED: " + "; ".join(problems)
        print("%-28s clipinfo %5s  ffprobe %5s  %s" % (entry["file"], info and info["frame_count"], probed, status))
        failures += bool(problems)
    print("%d clips, %d failed" % (len(manifest["clips"]), failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
