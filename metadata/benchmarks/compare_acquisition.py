#!/usr/bin/env python3
"""Reading every frame's acquisition metadata of 30,000-frame clips with clipinfo beside other
tools on the same files, each comparison measured interleaved (one run of each of its commands,
round after round; the medians are compared) in a run of its own: a long single-threaded command
(mediainfo takes seconds) between them leaves the other processors idle, and waking them added
several milliseconds to the threaded clipinfo that followed it:

  - MXF: clipinfo against `mediainfo --ParseSpeed=1 -f` (goal: at most 0.5x) and `cat` (at most 4x);
  - MXF: `clipinfo --json --threads 1` (the whole clip's JSON on one thread) against `cat` (at most 4x
    in processor time);
  - MP4: clipinfo against `ffprobe -show_packets -select_streams d` (goal: at most 0.25x);
  - opening a clip and reading frame 0, 30,000 against 1,000 frames (goal: within 1.5x), from
    metadata_clip_layout_benchmark;
  - clipinfo's peak resident memory over the 30,000-frame clip against the 1,000-frame one (goal:
    within 1.2x).

clipinfo runs with its default threads and with --threads 1 (the frames parsed on one thread):
each ratio is given for both, by wall time and by processor time.

    compare_acquisition.py --clipinfo BUILD/metadata/clipinfo
                           --layout-bench BUILD/metadata/metadata_clip_layout_benchmark [--rounds 5]

The clips are made with the clip tool in a temporary folder. Use an optimised build
(-DCMAKE_BUILD_TYPE=Release) for numbers worth comparing.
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


def make_clip(path, variant, frames):
    subprocess.run([sys.executable, CLIP_TOOL, "clip", path, "--variant", variant, "--frames", str(frames),
                    "--size", "16x16"], check=True, stdout=subprocess.DEVNULL)


def run(argv):
    """Wall time in ms and processor time (user + system) in ms of one run, output discarded. The
    command is this interpreter's own child: a wrapper's start would be timed with it."""
    start = time.perf_counter()
    child = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    elapsed = (time.perf_counter() - start) * 1000.0
    code = os.waitstatus_to_exitcode(status)
    if code not in (0, 1):
        raise RuntimeError("%s ended with %d" % (argv[0], code))
    return elapsed, (usage.ru_utime + usage.ru_stime) * 1000.0


def peak_kb(argv, scratch):
    """Peak resident memory in KB of one run, as GNU time reports it: a child forked from this
    interpreter would count the interpreter's pages."""
    report = os.path.join(scratch, "rss")
    subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report] + argv, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    with open(report) as f:
        return int(f.read().split()[-1])


def interleaved(commands, rounds, scratch):
    """Median wall time (ms), median processor time (ms) and largest peak memory (KB) of each
    command, run in turn; the memory in runs of its own (GNU time's start is not timed)."""
    times = {name: [] for name in commands}
    cpu = {name: [] for name in commands}
    memory = {name: 0 for name in commands}
    for _ in range(rounds):
        for name, argv in commands.items():
            ms, cpu_ms = run(argv)
            times[name].append(ms)
            cpu[name].append(cpu_ms)
    for _ in range(3):
        for name, argv in commands.items():
            memory[name] = max(memory[name], peak_kb(argv, scratch))
    return ({name: statistics.median(t) for name, t in times.items()},
            {name: statistics.median(t) for name, t in cpu.items()}, memory)


def verdict(ratio, goal):
    return "%.2fx (goal %s %.2fx)" % (ratio, "met," if ratio <= goal else "NOT met,", goal)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--clipinfo", required=True)
    ap.add_argument("--layout-bench", required=True, help="the metadata_clip_layout_benchmark program")
    ap.add_argument("--rounds", type=int, default=5)
    args = ap.parse_args()

    with tempfile.TemporaryDirectory() as tmp:
        mxf_small, mxf_large = os.path.join(tmp, "s.mxf"), os.path.join(tmp, "l.mxf")
        mp4_large = os.path.join(tmp, "l.mp4")
        make_clip(mxf_small, "mxf-basic", 1000)
        make_clip(mxf_large, "mxf-basic", 30000)
        make_clip(mp4_large, "mp4-basic", 30000)

        one = ["--threads", "1"]
        commands = {
            "clipinfo mxf": [args.clipinfo, mxf_large],
            "clipinfo mxf 1t": [args.clipinfo] + one + [mxf_large],
            "clipinfo mxf json 1t": [args.clipinfo, "--json"] + one + [mxf_large],
            "mediainfo": ["mediainfo", "--ParseSpeed=1", "-f", mxf_large],
            "cat": ["cat", mxf_large],
            "clipinfo mp4": [args.clipinfo, mp4_large],
            "clipinfo mp4 1t": [args.clipinfo] + one + [mp4_large],
            "ffprobe": ["ffprobe", "-v", "error", "-show_packets", "-select_streams", "d", "-of", "compact", mp4_large],
            "clipinfo mxf 1k": [args.clipinfo, mxf_small],
            "clipinfo mxf 1k 1t": [args.clipinfo] + one + [mxf_small],
        }
        # The comparisons, each a run of its own; a command's figures are those of its first group.
        groups = [
            ["clipinfo mxf", "cat"],
            ["clipinfo mxf 1t", "cat"],
            ["clipinfo mxf json 1t", "cat"],
            ["clipinfo mp4", "clipinfo mp4 1t", "ffprobe"],
            ["clipinfo mxf 1k", "clipinfo mxf 1k 1t"],
            ["mediainfo", "clipinfo mxf", "clipinfo mxf 1t"],
        ]
        times, cpu, memory, against, json_ratio = {}, {}, {}, {}, (0.0, 0.0)
        for group in groups:
            t, c, m = interleaved({name: commands[name] for name in group}, args.rounds, tmp)
            for name in group:
                times.setdefault(name, t[name])
                cpu.setdefault(name, c[name])
                memory.setdefault(name, m[name])
            if group[0] == "clipinfo mxf json 1t":
                # The JSON against cat in that run of theirs.
                json_ratio = (t[group[0]] / t["cat"], c[group[0]] / c["cat"])
            if group[0] == "mediainfo":
                # clipinfo against mediainfo in that run of theirs.
                against = {name: (t[name] / t["mediainfo"], c[name] / c["mediainfo"]) for name in group[1:]}
        times = {name: times[name] for name in commands}  # printed in the commands' order
        print("%d processors; load average %s (1t: --threads 1)" %
              (os.cpu_count() or 0, " ".join("%.2f" % v for v in os.getloadavg())))
        for name, ms in times.items():
            print("%-18s %9.1f ms  processor %9.1f ms  peak %7d KB" % (name, ms, cpu[name], memory[name]))
        # Wall time, and processor time: on a loaded machine a process waits for a processor in
        # proportion to its length, which the processor time leaves out; with threads the processor
        # time is that of all of them.
        for suffix, threads in (("", "default threads"), (" 1t", "--threads 1")):
            for label, t in (("wall", times), ("processor", cpu)):
                mxf, mp4 = t["clipinfo mxf" + suffix], t["clipinfo mp4" + suffix]
                print("%s, %s:" % (threads, label))
                print("  MXF, clipinfo / mediainfo: %s" %
                      verdict(against["clipinfo mxf" + suffix][0 if t is times else 1], 0.5))
                print("  MXF, clipinfo / cat:       %s" % verdict(mxf / t["cat"], 4.0))
                print("  MP4, clipinfo / ffprobe:   %s" % verdict(mp4 / t["ffprobe"], 0.25))
            if suffix:
                for label, ratio in zip(("wall", "processor"), json_ratio):
                    print("  MXF, clipinfo --json / cat, %s: %s" % (label, verdict(ratio, 4.0)))
            print("%s, clipinfo peak memory, 30,000 / 1,000 frames: %s" %
                  (threads, verdict(memory["clipinfo mxf" + suffix] / memory["clipinfo mxf 1k" + suffix], 1.2)))

        out = subprocess.run([args.layout_bench, "--benchmark_filter=openAndReadFrameZero",
                              "--benchmark_format=json", "--benchmark_min_time=0.3"],
                             check=True, capture_output=True, text=True).stdout
        results = {b["name"]: b["real_time"] for b in json.loads(out)["benchmarks"]}
        for kind in ("mxf", "mp4"):
            small = results["openAndReadFrameZero/%s/1000" % kind]
            large = results["openAndReadFrameZero/%s/30000" % kind]
            print("open and read frame 0, %s, 30,000 / 1,000 frames: %s" % (kind, verdict(large / small, 1.5)))


if __name__ == "__main__":
    main()
