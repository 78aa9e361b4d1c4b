#!/usr/bin/env python3
"""Runs the README's and docs/' examples as written and checks the figures the README quotes.

- Every fenced block marked with a line "<!-- runnable -->" before it (indented like the block when
  it is in a list) runs: the README's in order in one shell (so a later block uses what an earlier
  one made), each docs/*.md file's in one shell of its own, from a temporary folder that looks like
  the clone's top folder (its folders linked in and build/ linked to the build tree), with a
  temporary home folder and none of the variables that would name other cache or settings folders.
  Offline: the examples send nothing over the network. The examples must leave that folder and that
  home as they found them (they keep their files in a folder of their own), and must make or change
  nothing in the real home's (the user database's) .cache and .config folders: the GPU driver
  finds its cache there through the user database, whatever HOME says.
- A paragraph after a runnable block that starts with "<!-- checked -->" names what that block
  prints: each of its inline code spans must appear in the block's output.
- The block after "<!-- output of scripts/demo -->" is what the demo prints at its end: the demo is
  run on the build tree as it is (nothing built), and each of those lines must be among its output
  lines, "<build>" standing for the build folder; the real home's cache and settings are watched
  for it too.
- The bundle sizes in the table of the bundles are compared with a release build's stripped bundles
  (scripts/bundle) when there is one (--release-build); without one that comparison is skipped.
Fails at the first example that fails, or when a figure differs. --self-test shows the watch of the
real home at work: an example that writes into a stand-in real home's .cache or .config fails.
"""

import argparse
import glob
import os
import pwd
import re
import shlex
import shutil
import subprocess
import sys

BLOCK = re.compile(r"^([ \t]*)<!-- runnable -->[ \t]*\n[ \t]*```sh\n(.*?)\n[ \t]*```(.*?)(?=<!-- runnable -->|\n#|\Z)",
                   re.S | re.M)
CHECKED = re.compile(r"<!-- checked -->\s*\n(.*?)(?:\n\s*\n|\Z)", re.S)
# Variables that would send a program's caches and settings elsewhere than HOME's: the examples
# start without them, as in a new user's shell, so that what they leave where is their own doing.
FOLDER_VARIABLES = re.compile(r"^(XDG_\w+_HOME|MESA_SHADER_CACHE_DIR|MESA_GLSL_CACHE_DIR|MESA_SHADER_CACHE_DISABLE)$")
# The real home's folders watched, and what in them is another program's: the compiler cache,
# which builds running beside the tests write.
WATCHED = (".cache", ".config")
NOT_OURS = {os.path.join(".cache", "ccache"), os.path.join(".config", "ccache")}
DEMO = re.compile(r"<!-- output of scripts/demo -->\s*\n```\n(.*?)\n```", re.S)
SIZE_ROW = re.compile(r"^\| `([\w.]+)\.plugin` \|[^|]*\| ([0-9.]+) MB main binary, ([0-9.]+) MB bundle \|$", re.M)
MARK = "== README example %d"


def listing(root):
    out = []
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            out.append(os.path.relpath(os.path.join(folder, name), root))
    return sorted(out)


def real_home_state(real_home):
    """Every entry of the real home's watched folders with its size and modification time."""
    state = {}
    for top in WATCHED:
        for folder, dirs, files in os.walk(os.path.join(real_home, top)):
            rel = os.path.relpath(folder, real_home)
            if rel in NOT_OURS:
                dirs[:] = []
                continue
            for name in dirs + files:
                path = os.path.join(folder, name)
                try:
                    info = os.lstat(path)
                except OSError:
                    continue
                state[os.path.relpath(path, real_home)] = (info.st_size, 0 if name in dirs else info.st_mtime_ns)
    return state


def real_home_writes(before, real_home):
    after = real_home_state(real_home)
    return sorted(path for path, stamp in after.items() if before.get(path) != stamp)


class RealHomeWatch:
    """Sees what a run makes or changes in the real home's watched folders. Where the system lets
    the check have a mount namespace of its own, the run sees empty stand-ins in place of those
    folders (nothing reaches the real ones, and what other programs write there meanwhile does not
    count); elsewhere, and for watched folders the real home lacks, the folders are compared before
    and after the run."""

    def __init__(self, real_home, workdir, name):
        self.real_home = real_home
        self.stand_in = os.path.join(workdir, "real-home-" + name)
        self.mounted = [top for top in WATCHED if os.path.isdir(os.path.join(real_home, top))] if \
            namespaces_work() else []
        for top in self.mounted:
            os.makedirs(os.path.join(self.stand_in, top))
        self.before = real_home_state(real_home)

    def command(self, argv):
        if not self.mounted:
            return argv
        binds = "".join('mount --bind "$1/%s" "$2/%s" && ' % (top, top) for top in self.mounted)
        return ["unshare", "--mount", "--propagation", "private", "--", "bash", "-c",
                binds + 'shift 2 && exec "$@"', "watch", self.stand_in, self.real_home] + argv

    def writes(self):
        # What reached the stand-ins, and what changed in the watched folders that had none (one the
        # real home lacks cannot be stood in for without making it there).
        written = [os.path.join(top, path) for top in self.mounted
                   for path in listing(os.path.join(self.stand_in, top))]
        written += [path for path in real_home_writes(self.before, self.real_home)
                    if path.split(os.sep)[0] not in self.mounted]
        return sorted(path for path in written
                      if not any(path == skip or path.startswith(skip + os.sep) for skip in NOT_OURS))


def namespaces_work():
    try:
        return subprocess.run(["unshare", "--mount", "--propagation", "private", "true"], stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30).returncode == 0
    except (OSError, subprocess.TimeoutExpired):
        return False


def clean_env(**extra):
    env = {k: v for k, v in os.environ.items() if not FOLDER_VARIABLES.match(k)}
    env.update(PYTHONDONTWRITEBYTECODE="1", **extra)
    return env


def runnable_blocks(text):
    """(code, text after it) of each runnable block, the code's indentation taken off."""
    blocks = []
    for indent, code, after in BLOCK.findall(text):
        lines = [line[len(indent):] if line.startswith(indent) else line for line in code.split("\n")]
        blocks.append(("\n".join(lines), after))
    return blocks


def fake_clone(args, name):
    """A folder that looks like the clone's top folder: its folders linked in, build/ the build tree."""
    work = os.path.join(args.workdir, name)
    os.makedirs(work)
    for entry in os.listdir(args.source):
        if entry.startswith(".") or entry.startswith("build"):
            continue
        os.symlink(os.path.abspath(os.path.join(args.source, entry)), os.path.join(work, entry))
    os.symlink(os.path.abspath(args.build), os.path.join(work, "build"))
    return work


def check_examples(document, text, args, problems, real_home):
    """Runs the runnable blocks of one document in one shell; True when it has any."""
    blocks = runnable_blocks(text)
    if not blocks:
        return False
    label = re.sub(r"[^\w.-]+", "-", document)
    work = fake_clone(args, "clone-" + label)
    home = os.path.join(args.workdir, "home-" + label)
    os.makedirs(home)
    clone_before = os.listdir(work)
    env = clean_env(HOME=home, TMPDIR=args.workdir)
    script = "set -euo pipefail\n"
    for i, (code, _) in enumerate(blocks, 1):
        script += "echo '%s'\n%s\n" % (MARK % i, code)
    script += "echo '== all %d README examples ran'\n" % len(blocks)
    watch = RealHomeWatch(real_home, args.workdir, label)
    done = subprocess.run(watch.command(["bash", "-c", script]), cwd=work, env=env, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=900)
    output = done.stdout.decode("utf-8", "replace")
    sys.stdout.write(output)
    written = watch.writes()
    if written:
        problems.append("the examples of %s wrote into the real home %s: %s" % (document, real_home, written[:10]))
    if done.returncode != 0:
        problems.append("an example of %s failed (status %d)" % (document, done.returncode))
        return True
    # What each block printed, between its mark and the next.
    printed = re.split(r"^== (?:README example \d+|all \d+ README examples ran)\n", output, flags=re.M)[1:]
    for i, (code, after) in enumerate(blocks, 1):
        for paragraph in CHECKED.findall(after):
            for span in re.findall(r"`([^`]+)`", paragraph):
                if span not in printed[i - 1]:
                    problems.append("example %d of %s does not print `%s`" % (i, document, span))
    if sorted(os.listdir(work)) != sorted(clone_before):
        problems.append("the examples of %s wrote into the clone: %s" %
                        (document, sorted(set(os.listdir(work)) - set(clone_before))))
    if listing(home):
        problems.append("the examples of %s wrote into the home folder they were started with: %s" %
                        (document, listing(home)[:10]))
    return True


def check_demo(text, args, problems, real_home):
    found = DEMO.search(text)
    if not found:
        problems.append("README.md quotes no output of scripts/demo")
        return
    env = clean_env(VOP_BUILD_DIR=os.path.abspath(args.build), VOP_DEMO_PREBUILT="1", TMPDIR=args.workdir)
    for name in ("VOP_DEMO_FRAMES", "VOP_DEMO_OUT"):
        env.pop(name, None)
    watch = RealHomeWatch(real_home, args.workdir, "demo")
    done = subprocess.run(watch.command([os.path.join(args.source, "scripts", "demo")]), env=env,
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=900)
    lines = done.stdout.decode("utf-8", "replace").replace(os.path.abspath(args.build), "<build>").splitlines()
    written = watch.writes()
    if written:
        problems.append("scripts/demo wrote into the real home %s: %s" % (real_home, written[:10]))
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


def self_test(args):
    """An example that writes into the real home's .cache or .config fails the check; one that keeps
    to its own home does not. The real home is a stand-in in the work folder."""
    failures = []
    cases = [
        ("a cache file", 'mkdir -p "$REAL/.cache/mesa_shader_cache" && touch "$REAL/.cache/mesa_shader_cache/index"',
         ".cache/mesa_shader_cache"),
        ("a cache file, the real home without .cache",
         'mkdir -p "$REAL/.cache/mesa_shader_cache" && touch "$REAL/.cache/mesa_shader_cache/index"',
         ".cache/mesa_shader_cache"),
        ("a settings file", 'mkdir -p "$REAL/.config/app" && echo on > "$REAL/.config/app/settings"', ".config/app"),
        ("a changed cache file", "echo more >> \"$REAL/.cache/kept\"", ".cache/kept"),
        ("its own home only", 'cd "$(mktemp -d)"\nsource "$clone"/scripts/home.sh\nvop_own_home "$PWD/home"\n'
         'mkdir -p "$XDG_CACHE_HOME/mesa_shader_cache" "$XDG_CONFIG_HOME/app"', None),
    ]
    for k, (what, code, expected) in enumerate(cases):
        case = argparse.Namespace(**vars(args))
        case.workdir = os.path.join(args.workdir, "case%d" % k)
        os.makedirs(case.workdir)
        real = os.path.join(case.workdir, "real home")
        os.makedirs(os.path.join(real, ".config"))
        if "without .cache" not in what:
            os.makedirs(os.path.join(real, ".cache", "ccache"))
            with open(os.path.join(real, ".cache", "kept"), "w") as f:
                f.write("kept\n")
        text = "<!-- runnable -->\n```sh\nclone=$PWD REAL=%s\n%s\n```\n" % (shlex.quote(real), code)
        problems = []
        check_examples("self-test.md", text, case, problems, real)
        seen = any(expected in p for p in problems) if expected else not problems
        print("%-60s %s" % ("self-test: an example that writes %s" % what, "ok" if seen else "FAILED"))
        if not seen:
            failures.append(what)
            print("    problems: %s" % problems)
    return 1 if failures else 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--source", required=True)
    ap.add_argument("--build", required=True)
    ap.add_argument("--workdir", required=True)
    ap.add_argument("--release-build", help="a release build folder whose bundles/ scripts/bundle made")
    ap.add_argument("--skip-demo", action="store_true", help="leave the demo's figures unchecked")
    ap.add_argument("--real-home", help="the home folder watched (default: the user database's)")
    ap.add_argument("--self-test", action="store_true", help="check that writes into the real home are seen")
    args = ap.parse_args()
    shutil.rmtree(args.workdir, ignore_errors=True)
    os.makedirs(args.workdir)
    if args.self_test:
        return self_test(args)
    real_home = args.real_home or pwd.getpwuid(os.getuid()).pw_dir
    with open(os.path.join(args.source, "README.md"), encoding="utf-8") as f:
        text = f.read()
    problems = []
    if not check_examples("README.md", text, args, problems, real_home):
        problems.append("README.md has no runnable examples")
    for doc in sorted(glob.glob(os.path.join(args.source, "docs", "*.md"))):
        with open(doc, encoding="utf-8") as f:
            check_examples(os.path.relpath(doc, args.source), f.read(), args, problems, real_home)
    check_sizes(text, args, problems)
    if not args.skip_demo and not problems:
        check_demo(text, args, problems, real_home)
    for p in problems:
        print("README: " + p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
