#!/usr/bin/env python3
"""Times reading every frame's metadata of the 10,000-frame MXF and MP4 clips with the clip
readers (metadata_clip_reader_benchmark) beside `ffprobe -show_packets` on the same files.

    compare_ffprobe.py --bench BUILD/metadata/metadata_clip_reader_benchmark [--clips DIR] [--runs 5]

Without --clips the clips are made with the clip tool in a temporary folder. Use an optimised
build (-DCMAKE_BUILD_TYPE=Release) for numbers worth comparing.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
CLIP_TOOL = os.path.join(HERE, "..", "fixtures", "make_clip.py")
CLIPS = ["mxf-large.mxf", "mp4-large.mp4"]


def make_clips(folder):
    subprocess.run([sys.executable, CLIP_TOOL, "set", folder, "--only", "mxf-large,mp4-large"],
                   check=True, stdout=subprocess.DEVNULL)


def ffprobe_ms(path, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(["ffprobe", "-v", "error", "-show_packets", "-of", "compact", path],
                       check=True, stdout=subprocess.DEVNULL)
        times.append((time.perf_counter() - start) * 1000.0)
    return statistics.median(times)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--bench", required=True, help="the metadata_clip_reader_benchmark program")
    ap.add_argument("--clips", help="folder holding mxf-large.mxf and mp4-large.mp4")
    ap.add_argument("--runs", type=int, default=5, help="ffprobe runs per clip (the median is shown)")
    args = ap.parse_args()

    with tempfile.TemporaryDirectory() as tmp:
        folder = args.clips
        if not folder:
            folder = os.path.join(tmp, "clips")
            make_clips(folder)
        paths = [os.path.join(folder, c) for c in CLIPS]
        out = subprocess.run([args.bench] + ["--clip=" + p for p in paths] +
                             ["--benchmark_format=json", "--benchmark_min_time=0.5"],
                             check=True, capture_output=True, text=True).stdout
        results = {b["name"]: b for b in json.loads(out)["benchmarks"]}
        print("%-15s %7s %10s %9s %13s %14s %22s" % ("clip", "frames", "size (MB)", "reads",
                                                        "read (ms)", "parse (ms)", "ffprobe -show_packets"))
        for clip, path in zip(CLIPS, paths):
            read = results["ReadEveryFrame/" + clip]
            parse = results["ParseEveryFrame/" + clip]
            print("%-15s %7d %10.1f %9d %13.1f %14.1f %19.1f ms" % (
                clip, read["frames"], os.path.getsize(path) / 1e6, read["reads"], read["real_time"],
                parse["real_time"], ffprobe_ms(path, args.runs)))


if __name__ == "__main__":
    main()
