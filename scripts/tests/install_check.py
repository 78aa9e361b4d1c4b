#!/usr/bin/env python3
"""scripts/install then scripts/uninstall, into a root folder of the test's own: the root is left
exactly as it was (a listing of every entry with its kind compared), folders that were there before
(the plug-in folder itself among them) stay, folders made by an install killed right after making
them are removed, what an interrupted install left is removed, and a second install replaces the
first. Bundles are stand-ins in a build folder of the test's own (nothing is built).
With --build, the CMake component "tools" is installed into a prefix of the test's own and every
command-line tool the README lists answers --version from there.
"""

import argparse
import os
import shutil
import subprocess
import sys

BUNDLES = ["vireon_omnel_plugin_velm_effect", "vireon_omnel_plugin_quon_effect", "vireon_omnel_plugin_importer"]
PLUGIN_FOLDER = os.path.join("Application Support", "Adobe", "Common", "Plug-ins", "7.0", "MediaCore",
                             "vireon_omnel_plugin")


def listing(root):
    """Every entry under root with its kind, as sorted lines."""
    out = []
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            kind = "link" if os.path.islink(path) else "folder" if os.path.isdir(path) else "file"
            out.append("%s %s" % (kind, os.path.relpath(path, root)))
    return sorted(out)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--source", required=True)
    ap.add_argument("--workdir", required=True)
    ap.add_argument("--build", help="a build folder whose tools component is installed")
    args = ap.parse_args()
    work = args.workdir
    shutil.rmtree(work, ignore_errors=True)
    build = os.path.join(work, "build with space")
    for name in BUNDLES:
        macos = os.path.join(build, "bundles", name + ".plugin", "Contents", "MacOS")
        os.makedirs(macos)
        with open(os.path.join(macos, name), "w") as f:
            f.write("stand-in\n")
    problems = []

    def run(script, root, *extra, path=None, killed=False):
        env = dict(os.environ, VOP_BUILD_DIR=build, VOP_SYSTEM_LIBRARY_ROOT=root)
        if path:
            env["PATH"] = path + os.pathsep + env["PATH"]
        done = subprocess.run([os.path.join(args.source, "scripts", script)] + list(extra), env=env,
                              capture_output=True, text=True, timeout=120, stdin=subprocess.DEVNULL)
        if done.returncode != 0 and not killed:
            problems.append("%s %s: status %d: %s" % (script, " ".join(extra), done.returncode, done.stderr.strip()))
        return done

    def check(what, ok, detail=""):
        print("%-70s %s" % (what, "ok" if ok else "FAILED"))
        if not ok:
            problems.append(what + (": " + detail if detail else ""))

    # 1. An empty root: install, install again, uninstall; the root is as it was.
    root = os.path.join(work, "root one")
    os.makedirs(root)
    before = listing(root)
    run("install", root)
    plugin = os.path.join(root, PLUGIN_FOLDER)
    check("install puts every bundle into the plug-in folder",
          all(os.path.isfile(os.path.join(plugin, n + ".plugin", "Contents", "MacOS", n)) for n in BUNDLES))
    run("install", root)
    # An install killed between its copy and its rename leaves a hidden copy behind.
    os.makedirs(os.path.join(plugin, "." + BUNDLES[2] + ".plugin.new", "Contents"))
    run("uninstall", root)
    after = listing(root)
    check("uninstall leaves an empty root exactly as it was", after == before, "left: %s" % after)

    # 2. A root where some of the folders were there before, one holding a file of its own, and a
    # missing root: each folder install did not make stays; the missing root goes again.
    root = os.path.join(work, "root two")
    adobe = os.path.join(root, "Application Support", "Adobe")
    os.makedirs(adobe)
    with open(os.path.join(adobe, "other.txt"), "w") as f:
        f.write("kept\n")
    os.makedirs(os.path.join(root, "Application Support", "Adobe", "Common"))
    before = listing(root)
    run("install", root)
    run("uninstall", root)
    after = listing(root)
    check("uninstall keeps the folders that were there before", after == before, "now: %s" % after)

    # The plug-in folder itself there before install, empty and holding a file of its own: it stays.
    for what, own in (("an empty plug-in folder", None), ("a plug-in folder holding a file", "notes.txt")):
        root = os.path.join(work, "root with " + what)
        os.makedirs(os.path.join(root, PLUGIN_FOLDER))
        if own:
            with open(os.path.join(root, PLUGIN_FOLDER, own), "w") as f:
                f.write("kept\n")
        before = listing(root)
        run("install", root)
        run("install", root)
        run("uninstall", root)
        check("uninstall keeps %s that was there before install" % what, listing(root) == before,
              "now: %s" % listing(root))

    # An install killed right after it made the folders (its mkdir stops it), then installed again
    # and uninstalled: nothing is left.
    root = os.path.join(work, "root killed")
    os.makedirs(root)
    stopper = os.path.join(work, "stopper")
    os.makedirs(stopper)
    with open(os.path.join(stopper, "mkdir"), "w") as f:
        f.write('#!/bin/sh\nPATH=${PATH#*:} mkdir "$@"\nkill -9 $PPID\n')
    os.chmod(os.path.join(stopper, "mkdir"), 0o755)
    done = run("install", root, path=stopper, killed=True)
    check("an install killed after its mkdir made the plug-in folder", done.returncode != 0 and
          os.path.isdir(os.path.join(root, PLUGIN_FOLDER)), "status %d" % done.returncode)
    run("install", root)
    run("uninstall", root)
    check("install, killed, install again, uninstall leaves the root as it was", listing(root) == [],
          "left: %s" % listing(root))
    killed = os.path.join(work, "root killed again")
    os.makedirs(killed)
    done = run("install", killed, path=stopper, killed=True)
    check("an install killed again after its mkdir", done.returncode != 0, "status %d" % done.returncode)
    run("uninstall", killed)
    check("uninstall after an install killed after its mkdir leaves the root as it was", listing(killed) == [],
          "left: %s" % listing(killed))

    missing = os.path.join(work, "root three", "Library")
    run("install", missing)
    run("uninstall", missing)
    check("uninstall removes a root folder that install made", not os.path.exists(missing)
          and listing(os.path.join(work, "root three")) == [])

    # 3. A folder install made that gets a file of someone else's in the meantime stays, with it
    # and its parents; the rest goes.
    root = os.path.join(work, "root four")
    os.makedirs(root)
    run("install", root)
    media_core = os.path.dirname(PLUGIN_FOLDER)
    with open(os.path.join(root, media_core, "another plug-in"), "w") as f:
        f.write("kept\n")
    run("uninstall", root)
    expected = ["file " + os.path.join(media_core, "another plug-in")]
    folder = media_core
    while folder:
        expected.append("folder " + folder)
        folder = os.path.dirname(folder)
    check("uninstall keeps a made folder that holds another file, and its parents",
          listing(root) == sorted(expected), "now: %s" % listing(root))

    # 4. Mistakes: one line, status 2, nothing installed.
    done = run("install", root, "--no-such-option")
    problems.pop()  # the status is checked here
    check("install refuses an unknown option with one line",
          done.returncode == 2 and len(done.stderr.strip().splitlines()) == 1 and "--no-such-option" in done.stderr)

    # 5. The tools component: every tool in bin/, working from there.
    if args.build:
        prefix = os.path.join(work, "prefix")
        done = subprocess.run(["cmake", "--install", args.build, "--component", "tools", "--prefix", prefix],
                              capture_output=True, text=True, timeout=300)
        check("cmake --install --component tools", done.returncode == 0, done.stderr.strip()[-400:])
        for tool in ("vop_host_cli", "clipinfo", "klvdump", "nrt_dump", "nrt_marks_dump", "nrt_acquisition_dump",
                     "nrt_edit", "disc_dump", "vop_steadiness", "make_clip.py"):
            path = os.path.join(prefix, "bin", tool)
            ran = subprocess.run([path, "--version"], capture_output=True, text=True, timeout=60,
                                 stdin=subprocess.DEVNULL, cwd=work) if os.path.exists(path) else None
            check("installed %s answers --version" % tool,
                  ran is not None and ran.returncode == 0 and ran.stdout.split()[:1] == [tool] and
                  "unknown" not in ran.stdout, ran.stdout.strip() if ran else "not installed")

    print("%d problems" % len(problems))
    for p in problems:
        print("  " + p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
