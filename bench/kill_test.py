#!/usr/bin/python3
"""Kills a rerun of a wildcard batch (-F, outputs already there) many times
at random moments and checks what each kill leaves: every output name holds
either its old bytes or its new ones, complete, and the folder holds nothing
but the inputs and the outputs (no temporary file, no half-written output).
The one thing a kill may leave besides is a replacement's hidden name (a
kill in the instant between linking it and renaming it over the old file):
those are counted apart, and after each kill the batch is run once more,
which must leave exactly the inputs and the new outputs (it removes the
hidden names of dead runs).

    bench/kill_test.py [path/to/gifconv] [--kills N] [--tiles N] [--dir DIR]

The folder goes under DIR (default: the current directory, so a disk-backed
file system rather than /dev/shm). Needs Pillow to make the tiles. Exits 1
when a kill left anything else.
"""
import argparse
import hashlib
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from PIL import Image

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(root, "bench"))
from synthetic_photo import synthetic_photo  # noqa: E402


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def make_tiles(folder, count, seed):
    picture = synthetic_photo(1024, 1024, seed=seed, discs=60, radii=(3, 30), blur=4, noise=0.1)
    for i in range(count):
        x, y = (i * 37) % 768, (i * 53) % 768
        tile = picture.crop((x, y, x + 256, y + 256))
        tile.quantize(256, dither=Image.Dither.FLOYDSTEINBERG).save(f"{folder}/t{i:03d}.gif")


def convert(gifconv, folder, force):
    args = [gifconv, "*.gif", "-BMP"] + (["-F"] if force else [])
    subprocess.run(args, cwd=folder, stdout=subprocess.DEVNULL, check=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("gifconv", nargs="?", default=os.path.join(root, "build/release/frontend/gifconv"))
    parser.add_argument("--kills", type=int, default=30)
    parser.add_argument("--tiles", type=int, default=300)
    parser.add_argument("--dir", default=".")
    args = parser.parse_args()
    gifconv = os.path.abspath(args.gifconv)

    base = tempfile.mkdtemp(prefix="gifconv-kill.", dir=args.dir)
    try:
        old, new, work = (os.path.join(base, n) for n in ("old", "new", "work"))
        for folder in (old, new, work):
            os.mkdir(folder)
        # The old outputs come from other pictures than the new ones.
        make_tiles(old, args.tiles, seed=3)
        make_tiles(new, args.tiles, seed=4)
        convert(gifconv, old, False)
        convert(gifconv, new, False)
        outputs = sorted(n for n in os.listdir(new) if n.endswith(".bmp"))
        allowed = {n: {digest(f"{old}/{n}"), digest(f"{new}/{n}")} for n in outputs}
        inputs = sorted(n for n in os.listdir(new) if n.endswith(".gif"))

        start = time.perf_counter()
        convert(gifconv, new, True)
        run_time = time.perf_counter() - start

        failures = 0
        mixed = 0
        leftHidden = 0
        afterFailures = 0
        rng = random.Random(1)
        for kill in range(args.kills):
            # Every round starts from the old outputs and the new inputs.
            for name in os.listdir(work):
                os.unlink(f"{work}/{name}")
            for name in inputs:
                shutil.copy(f"{new}/{name}", f"{work}/{name}")
            for name in outputs:
                shutil.copy(f"{old}/{name}", f"{work}/{name}")
            os.sync()
            child = subprocess.Popen([gifconv, "*.gif", "-BMP", "-F"], cwd=work,
                                     stdout=subprocess.DEVNULL)
            time.sleep(rng.uniform(0, run_time * 1.1))
            child.send_signal(signal.SIGKILL)
            child.wait()
            present = set(os.listdir(work))
            extra = present - set(inputs) - set(outputs)
            hidden = {n for n in extra if n.startswith(f".gc-{child.pid}-")}
            if hidden:
                leftHidden += 1
                extra -= hidden
            missing = set(outputs) - present
            wrong = [n for n in outputs if n in present and digest(f"{work}/{n}") not in allowed[n]]
            renewed = sum(1 for n in outputs if n in present and
                          digest(f"{work}/{n}") == digest(f"{new}/{n}"))
            if 0 < renewed < len(outputs):
                mixed += 1
            if extra or missing or wrong:
                failures += 1
                print(f"kill {kill + 1}: extra {sorted(extra)[:5]}, missing {sorted(missing)[:5]},"
                      f" neither old nor new {wrong[:5]}")
            # One more run over what the kill left.
            convert(gifconv, work, True)
            present = set(os.listdir(work))
            after_extra = present - set(inputs) - set(outputs)
            stale = [n for n in outputs if n not in present or digest(f"{work}/{n}") != digest(f"{new}/{n}")]
            if after_extra or stale:
                afterFailures += 1
                print(f"kill {kill + 1}, after the next run: extra {sorted(after_extra)[:5]},"
                      f" not the new bytes {stale[:5]}")
        ok = failures == 0 and afterFailures == 0
        print(f"{args.kills} SIGKILLs during a {len(outputs)}-file rerun ({run_time:.2f} s) in"
              f" {os.path.dirname(os.path.abspath(base))}: {mixed} stopped midway,"
              f" {failures} left anything but old or new complete outputs,"
              f" {leftHidden} left the killed run's hidden name (between link and rename),"
              f" {afterFailures} left anything after one more run"
              f" ({'pass' if ok else 'FAIL'})")
        return 0 if ok else 1
    finally:
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
