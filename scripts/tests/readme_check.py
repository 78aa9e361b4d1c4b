#!/usr/bin/env python3
"""Runs the README's examples as written and checks the figures it quotes.

- Every fenced block marked with a line "<!-- runnable -->" before it runs, in order, in one shell
  (so a later block uses what an earlier one made), from a temporary folder that looks like the
  clone's top folder (its folders linked in and build/ linked to the build tree), with a temporary
  home folder. Offline: the examples send nothing over the network. The examples must leave that
  folder and that home as they found them (they keep their files in a folder of their own).
- A paragraph after a runnable block that starts with "<!-- checked -->" names what that block
  prints: each of its inline code spans must appear in the block's output.
- The block after "<!-- output of scripts/demo -->" is what the demo prints at its end: the demo is
  run on the build tree as it is (nothing built), and each of those lines must be among its output
  lines, "<build>" standing for the build folder.
- The bundle sizes in the table of the bundles are compared with a release build's stripped bundles
  (scripts/bundle) when there is one (--release-build); without one that comparison is skipped.
Fails at the first example that fails, or when a figure differs.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys

BLOCK = re.compile(r"<!-- runnable -->\s*\n```sh\n(.*?)\n```(.*?)(?=<!-- runnable -->|\n#|\Z)", re.S)
CHECKED = re.compile(r"<!-- checked -->\s*\n(.*?)(?:\n\n|\Z)", re.S)
DEMO = re.compile(r"<!-- output of scripts/demo -->\s*\n```\n(.*?)\n```", re.S)
SIZE_ROW = re.compile(r"^\| `([\w.]+)\.plugin` \|[^|]*\| ([0-9.]+) MB main binary, ([0-9.]+) MB bundle \|$", re.M)
MARK = "== README example %d"


def listing(root):
    out = []
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            out.append(os.path.relpath(os.path.join(folder, name), root))
    return sorted(out)


def check_examples(text, args, problems):
    blocks = BLOCK.findall(text)
    if not blocks:
        problems.append("README.md has no runnable examples")
        return
    work = os.path.join(args.workdir, "clone")
    os.makedirs(work)
    home = os.path.join(args.workdir, "home")
    os.makedirs(home)
    for name in os.listdir(args.source):
        if name.startswith(".") or name.startswith("build"):
            continue
        os.symlink(os.path.join(args.source, name), os.path.join(work, name))
    os.symlink(os.path.abspath(args.build), os.path.join(work, "build"))
    clone_before = os.listdir(work)
    env = dict(os.environ, HOME=home, TMPDIR=args.workdir, PYTHONDONTWRITEBYTECODE="1")
    script = "set -euo pipefail\n"
    for i, (code, _) in enumerate(blocks, 1):
        script += "echo '%s'\n%s\n" % (MARK % i, code)
    script += "echo '== all %d README examples ran'\n" % len(blocks)
    done = subprocess.run(["bash", "-c", script], cwd=work, env=env, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=900)
    output = done.stdout.decode("utf-8", "replace")
    sys.stdout.write(output)
    if done.returncode != 0:
        problems.append("a README example failed (status %d)" % done.returncode)
        return
    # What each block printed, between its mark and the next.
    printed = re.split(r"^== (?:README example \d+|all \d+ README examples ran)\n", output, flags=re.M)[1:]
    for i, (code, after) in enumerate(blocks, 1):
        for paragraph in CHECKED.findall(after):
            for span in re.findall(r"`([^`]+)`", paragraph):
                if span not in printed[i - 1]:
                    problems.append("README example %d does not print `%s`" % (i, span))
    if sorted(os.listdir(work)) != sorted(clone_before):
        problems.append("the examples wrote into the clone: %s" % sorted(set(os.listdir(work)) - set(clone_before)))
    if listing(home):
        problems.append("the examples wrote into the home folder they were started with: %s" % listing(home)[:10])


def check_demo(text, args, problems):
    found = DEMO.search(text)
    if not found:
        problems.append("README.md quotes no output of scripts/demo")
        return
    env = dict(os.environ, VOP_BUILD_DIR=os.path.abspath(args.build), VOP_DEMO_PREBUILT="1", TMPDIR=args.workdir,
               PYTHONDONTWRITEBYTECODE="1")
    for name in ("VOP_DEMO_FRAMES", "VOP_DEMO_OUT"):
        env.pop(name, None)
    done = subprocess.run([os.path.join(args.source, "scripts", "demo")], env=env, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=900)
    lines = done.stdout.decode("utf-8", "replace").replace(os.path.abspath(args.build), "<build>").splitlines()
    if done.returncode != 0:
        sys.stdout.write("\n".join(lines[-30:]) + "\n")
        problems.append("scripts/demo failed (status %d)" % done.returncode)
        return
    for line in found.group(1).splitlines():
        if line.strip() and line not in lines:
            close = [l for l in lines if l.split(":")[0] == line.split(":")[0]]
            problems.append("the demo does not print the README's line\n    %s\n  it prints\n    %s" %
                            (line, close[0] if close else "(no such line)"))
    print("scripts/demo: %d lines of the README compared" % len([l for l in found.group(1).splitlines() if l]))


def check_sizes(text, args, problems):
    rows = SIZE_ROW.findall(text)
    if len(rows) != 3:
        problems.append("README.md's table of bundles gives %d sizes, not 3" % len(rows))
        return
    bundles = os.path.join(args.release_build or "", "bundles")
    if not args.release_build or not os.path.isdir(bundles):
        print("bundle sizes not compared: no release build (%s; scripts/bundle makes one)" % bundles)
        return
    for name, main, whole in rows:
        folder = os.path.join(bundles, name + ".plugin")
        binary = os.path.join(folder, "Contents", "MacOS", name)
        if not os.path.isfile(binary):
            problems.append("no bundle %s in %s" % (name, bundles))
            continue
        total = subprocess.run(["du", "-sb", folder], capture_output=True, text=True).stdout.split()[0]
        actual = ("%.1f" % (os.path.getsize(binary) / 1e6), "%.1f" % (int(total) / 1e6))
        if actual != (main, whole):
            problems.append("README.md gives %s as %s MB main binary, %s MB bundle; scripts/bundle made %s and %s" %
                            (name, main, whole, actual[0], actual[1]))
    print("bundle sizes compared with %s" % bundles)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--source", required=True)
    ap.add_argument("--build", required=True)
    ap.add_argument("--workdir", required=True)
    ap.add_argument("--release-build", help="a release build folder whose bundles/ scripts/bundle made")
    ap.add_argument("--skip-demo", action="store_true", help="leave the demo's figures unchecked")
    args = ap.parse_args()
    with open(os.path.join(args.source, "README.md"), encoding="utf-8") as f:
        text = f.read()
    shutil.rmtree(args.workdir, ignore_errors=True)
    os.makedirs(args.workdir)
    problems = []
    check_examples(text, args, problems)
    check_sizes(text, args, problems)
    if not args.skip_demo and not problems:
        check_demo(text, args, problems)
    for p in problems:
        print("README: " + p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
