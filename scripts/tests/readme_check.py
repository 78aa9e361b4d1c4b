#!/usr/bin/env python3
"""Runs the README's examples as written: every fenced block marked with a line
"<!-- runnable -->" before it, in order, in one shell (so a later block uses what an earlier one
made), from a temporary folder that looks like the clone's top folder (its folders linked in and
build/ linked to the build tree), with a temporary home folder. Offline: the examples send nothing
over the network. Prints each block and its output; fails at the first command that fails.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys


def runnable_blocks(text):
    blocks = re.findall(r"<!-- runnable -->\s*\n```sh\n(.*?)\n```", text, re.S)
    return blocks


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--source", required=True)
    ap.add_argument("--build", required=True)
    ap.add_argument("--workdir", required=True)
    args = ap.parse_args()
    with open(os.path.join(args.source, "README.md"), encoding="utf-8") as f:
        blocks = runnable_blocks(f.read())
    if not blocks:
        print("README.md has no runnable examples")
        return 1
    work = os.path.join(args.workdir, "clone")
    shutil.rmtree(args.workdir, ignore_errors=True)
    os.makedirs(work)
    home = os.path.join(args.workdir, "home")
    os.makedirs(home)
    for name in os.listdir(args.source):
        if name.startswith(".") or name.startswith("build"):
            continue
        os.symlink(os.path.join(args.source, name), os.path.join(work, name))
    os.symlink(os.path.abspath(args.build), os.path.join(work, "build"))
    env = dict(os.environ, HOME=home, TMPDIR=args.workdir, PYTHONDONTWRITEBYTECODE="1")
    script = "set -euo pipefail\n"
    for i, block in enumerate(blocks, 1):
        script += "echo '== README example %d'\n%s\n" % (i, block)
    script += "echo '== all %d README examples ran'\n" % len(blocks)
    done = subprocess.run(["bash", "-c", script], cwd=work, env=env, stdin=subprocess.DEVNULL, timeout=900)
    if done.returncode != 0:
        print("a README example failed (status %d)" % done.returncode)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
