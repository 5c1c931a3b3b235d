#!/usr/bin/env python3
"""By hand, not in the suite: races collections against an attacker who swaps links in.

Each run makes a fresh tree of images (tree/, tree/sub/) beside images it must never touch
(outside/, elsewhere/), then runs the tool on the tree, -inplace or -into out, while a thread
keeps swapping, as fast as it can and in a seeded order:
  - an image of the tree for a link to the image of the same name outside;
  - tree/sub for a link to outside;
  - (with -into) out/sub, once the tool has made it, for a link to elsewhere, and an output's
    name for a link to an image in elsewhere.
After the run, every file outside and elsewhere is compared with what was there: one that
changed or appeared is a write outside what was found. It prints the counts and exits 1 when
any run wrote outside.

    tests/link_race.py build/namswap [--runs 2000] [--seed 1] [--images 12]
"""

import argparse
import hashlib
import os
import random
import shutil
import subprocess
import sys
import tempfile
import threading

# A run still going after this long is counted as hung, and killed.
HANG_SECONDS = 10
# An image -nice changes.
SAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "samples", "demo.d64")


def snapshot(folder):
    seen = {}
    for root, _, files in os.walk(folder):
        for name in files:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                seen[os.path.relpath(path, folder)] = hashlib.sha1(f.read()).hexdigest()
    return seen


def quiet(action):
    try:
        action()
    except OSError:
        pass


class Attacker(threading.Thread):
    def __init__(self, top, names, into, rng):
        super().__init__(daemon=True)
        self.top, self.names, self.into, self.rng = top, names, into, rng
        self.stop = threading.Event()

    def p(self, *parts):
        return os.path.join(self.top, *parts)

    def swap_file(self):
        name = self.rng.choice(self.names)
        real, kept = self.p("tree", name), self.p("tree", ".kept-" + name[:-4])
        quiet(lambda: os.rename(real, kept))
        quiet(lambda: os.symlink("../outside/" + name, real))
        quiet(lambda: os.replace(kept, real))

    def swap_folder(self):
        real, kept = self.p("tree", "sub"), self.p("tree", ".kept-sub")
        quiet(lambda: os.rename(real, kept))
        quiet(lambda: os.symlink("../outside", real))
        quiet(lambda: os.unlink(real))
        quiet(lambda: os.rename(kept, real))

    def swap_output(self):
        if self.rng.random() < 0.5:
            made, kept = self.p("out", "sub"), self.p("out", ".kept-sub-%d" % self.rng.randrange(10**9))
            if os.path.isdir(made) and not os.path.islink(made):
                quiet(lambda: os.rename(made, kept))
                quiet(lambda: os.symlink("../elsewhere", made))
        else:
            name = self.rng.choice(self.names)
            quiet(lambda: os.symlink("../elsewhere/" + name, self.p("out", name)))

    def run(self):
        moves = [self.swap_file, self.swap_folder]
        if self.into:
            moves.append(self.swap_output)
        while not self.stop.is_set():
            self.rng.choice(moves)()


def one_run(tool, top, count, into, rng):
    names = ["i%02d.d64" % i for i in range(count)]
    with open(SAMPLE, "rb") as f:
        data = f.read()
    for folder in ("tree/sub", "outside", "elsewhere", "out"):
        os.makedirs(os.path.join(top, folder))
    for name in names:
        for folder in ("tree", "tree/sub", "outside", "elsewhere"):
            with open(os.path.join(top, folder, name), "wb") as f:
                f.write(data)
    before = {f: snapshot(os.path.join(top, f)) for f in ("outside", "elsewhere")}
    attacker = Attacker(top, names, into, rng)
    args = [tool, "-nice"] + (["-into", "out", "-yes"] if into else ["-inplace"]) + ["tree"]
    attacker.start()
    tool_run = subprocess.Popen(args, cwd=top, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                stdin=subprocess.DEVNULL)
    try:
        out, err = tool_run.communicate(timeout=HANG_SECONDS)
    except subprocess.TimeoutExpired:
        tool_run.kill()
        out, err = tool_run.communicate()
    attacker.stop.set()
    attacker.join()
    written = 0
    for folder, was in before.items():
        now = snapshot(os.path.join(top, folder))
        written += sum(1 for f, h in now.items() if was.get(f) != h)
    skipped = out.count(b"changed since it was found")
    refused = err.count(b"is a symbolic link inside the destination folder")
    return written, tool_run.returncode, skipped, refused


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("tool")
    parser.add_argument("--runs", type=int, default=2000)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--images", type=int, default=12)
    options = parser.parse_args()
    tool = os.path.abspath(options.tool)
    rng = random.Random(options.seed)
    # runs, runs writing outside, files written outside, images skipped, runs hung or killed,
    # images refused for a link inside -into's folder
    totals = {False: [0, 0, 0, 0, 0, 0], True: [0, 0, 0, 0, 0, 0]}
    base = tempfile.mkdtemp(prefix="link-race-")
    try:
        for i in range(options.runs):
            into = i % 2 == 1
            top = os.path.join(base, str(i))
            written, status, skipped, refused = one_run(tool, top, options.images, into, rng)
            counts = totals[into]
            counts[0] += 1
            counts[1] += 1 if written else 0
            counts[2] += written
            counts[3] += skipped
            counts[4] += 1 if status < 0 else 0
            counts[5] += refused
            shutil.rmtree(top, ignore_errors=True)
    finally:
        shutil.rmtree(base, ignore_errors=True)
    for into in (False, True):
        runs, bad, files, skips, hung, refused = totals[into]
        print("%-9s %5d runs: %4d wrote outside, %5d files outside written or created, "
              "%5d images skipped as changed, %5d refused for a link inside -into, %d hung"
              % ("-into" if into else "-inplace", runs, bad, files, skips, refused, hung))
    return 1 if totals[False][1] or totals[True][1] else 0


if __name__ == "__main__":
    sys.exit(main())
