#!/usr/bin/env python3
"""Runs kv_hash_benchmark beside `xxhsum -b` and `openssl speed -evp md5|sha1` and compares them.

Usage: compare_hash_speed.py <kv_hash_benchmark> [rounds]

Each round runs every program once; the best figure of each (best repetition, best round) is kept on
both sides, so that a busy machine handicaps neither. Figures are MiB/s. Goals: XXH64 at least 80% of xxhsum,
MD5 and SHA-1 at least 80% of openssl speed (16 KiB blocks), hardware CRC-32C at least three times
the table method.
"""
import json
import re
import subprocess
import sys

MIB = 1 << 20


def ours(program):
    """Best repetition of each benchmark, as xxhsum and openssl report their best runs too."""
    out = subprocess.run([program, "--benchmark_format=json", "--benchmark_repetitions=5", "--benchmark_min_time=0.2"],
                         check=True, capture_output=True, text=True).stdout
    best = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("run_type", "iteration") == "iteration":
            name = b.get("run_name", b["name"])
            best[name] = max(best.get(name, 0.0), b["bytes_per_second"] / MIB)
    return best


def xxhsum():
    out = subprocess.run(["xxhsum", "-b3", "-i3"], check=True, capture_output=True, text=True)
    text = (out.stdout + out.stderr).replace("\r", "\n")
    return max(float(m) for m in re.findall(r"XXH64\s*:.*?\(\s*([\d.]+) MB/s\)", text))  # MB = MiB here


def openssl(digest):
    out = subprocess.run(["openssl", "speed", "-seconds", "2", "-evp", digest], check=True, capture_output=True,
                         text=True).stdout
    line = [l for l in out.splitlines() if l.startswith(digest + " ")][-1]
    return float(line.split()[-1].rstrip("k")) * 1000 / MIB  # 16384-byte blocks, in 1000s of bytes/s


def main():
    program = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    best = {}
    for _ in range(rounds):
        figures = ours(program)
        figures["xxhsum -b XXH64"] = xxhsum()
        figures["openssl speed md5"] = openssl("md5")
        figures["openssl speed sha1"] = openssl("sha1")
        for k, v in figures.items():
            best[k] = max(best.get(k, 0.0), v)
    for k, v in best.items():
        print(f"{k:28s} {v:10.1f} MiB/s")
    goals = [
        ("XXH64 vs xxhsum", best["BM_Calculator/XXH64"] / best["xxhsum -b XXH64"], 0.8),
        ("MD5 vs openssl", best["BM_Calculator/MD5"] / best["openssl speed md5"], 0.8),
        ("SHA-1 vs openssl", best["BM_Calculator/SHA1"] / best["openssl speed sha1"], 0.8),
        ("CRC-32C hardware vs table", best["BM_Crc32cHardware"] / best["BM_Crc32cTable"], 3.0),
    ]
    ok = True
    for name, ratio, goal in goals:
        met = ratio >= goal
        ok &= met
        print(f"{name:28s} {ratio:10.2f}  (goal {goal:.2f}) {'met' if met else 'MISSED'}")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
