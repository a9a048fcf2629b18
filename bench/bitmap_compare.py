#!/usr/bin/env python3
"""Whole-document rendering of `vorn render` against `mutool draw`: every page of a few
multi-page corpus files at 150 dpi in one process each.

    bench/bitmap_compare.py [BUILD_DIR] [--runs N] [--dpi N] [--files A.pdf,B.pdf]

BUILD_DIR holds tools/vorn (default build/release). Ours runs
`vorn render FILE -p 1-N -r DPI -o OUT-%d.EXT` for EXT ppm (RGB P6, the same bytes as the
peer writes), pgm (`--mode gray`, grey P5) and bmp (through SaveDIBToFile); theirs runs
`mutool draw -r DPI -o OUT-%d.ppm FILE 1-N` (RGB P6), and `-c gray -o OUT-%d.pgm` for the
grey row (grey against grey). Both tools are timed as whole processes on the same inputs, interleaved
in one run, each the best of several runs (wall and CPU time, nothing subtracted), and each
run's peak memory is read through /usr/bin/time. The ratio is ours / theirs; the goal is at
most 0.8. Standard library only."""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)
FILES = ["public/text-fonts/pdfjs__tracemonkey.pdf", "public/text-fonts/pdfjs__TAMReview.pdf",
         "public/text-fonts/pypdf__pdflatex-4-pages.pdf"]


def corpus_dir():
    d = os.environ.get("VORN_CORPUS") or os.path.join(TOP, "..", "shared", "corpus")
    return d if os.path.isdir(d) else None


def page_count(path):
    out = subprocess.run(["mutool", "info", path], capture_output=True, text=True).stdout
    for line in out.splitlines():
        if line.startswith("Pages:"):
            return int(line.split(":")[1])
    return 0


def timed(args, work):
    """Wall seconds, CPU seconds and peak memory (KiB) of one run of a child process."""
    for f in os.listdir(work):
        os.unlink(os.path.join(work, f))
    mem = os.path.join(tempfile.gettempdir(), "bitmap-compare-%d.mem" % os.getpid())
    before = os.times()
    start = time.perf_counter()
    r = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", mem] + args, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE)
    wall = time.perf_counter() - start
    after = os.times()
    if r.returncode != 0:
        sys.exit("failed (%d): %s\n%s" % (r.returncode, " ".join(args), r.stderr.decode(errors="replace")))
    cpu = (after.children_user - before.children_user) + (after.children_system - before.children_system)
    with open(mem) as f:
        peak = int(f.read().split()[-1])
    os.unlink(mem)
    return wall, cpu, peak


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("build", nargs="?", default=os.path.join(TOP, "build", "release"))
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--dpi", type=int, default=150)
    p.add_argument("--files", help="comma-separated PDF paths in place of the corpus files")
    a = p.parse_args()
    vorn = os.path.join(os.path.abspath(a.build), "tools", "vorn")
    if not os.path.exists(vorn):
        sys.exit("no %s: build the tree first" % vorn)
    if not shutil.which("mutool") or not os.path.exists("/usr/bin/time"):
        sys.exit("mutool and /usr/bin/time are needed")
    if a.files:
        files = a.files.split(",")
    else:
        corpus = corpus_dir()
        if not corpus:
            sys.exit("no corpus: set VORN_CORPUS or give --files")
        files = [os.path.join(corpus, f) for f in FILES if os.path.exists(os.path.join(corpus, f))]
    work = tempfile.mkdtemp(prefix="bitmap-compare-")
    dpi = str(a.dpi)
    print("%-32s %5s %-5s %9s %9s %9s %9s %7s %7s %9s %9s" %
          ("file", "pages", "ours", "wall", "cpu", "mutool", "cpu", "wall x", "cpu x", "peak KiB", "mutool"))
    worst = 0.0
    for path in files:
        n = page_count(path)
        if n < 1:
            print("%s: no pages" % path)
            continue
        out = os.path.join(work, "out-%d.")
        roads = {
            "ppm": [vorn, "render", path, "-p", "1-%d" % n, "-r", dpi, "-o", out + "ppm"],
            "pgm": [vorn, "render", path, "-p", "1-%d" % n, "-r", dpi, "--mode", "gray", "-o", out + "pgm"],
            "bmp": [vorn, "render", path, "-p", "1-%d" % n, "-r", dpi, "-o", out + "bmp"],
            "peer": ["mutool", "draw", "-q", "-r", dpi, "-o", out + "ppm", path, "1-%d" % n],
            "peer-gray": ["mutool", "draw", "-q", "-r", dpi, "-c", "gray", "-o", out + "pgm", path, "1-%d" % n],
        }
        best = {k: [float("inf"), float("inf"), 0] for k in roads}
        for _ in range(a.runs):
            # Interleaved: each round runs every command once.
            for k, args in roads.items():
                wall, cpu, peak = timed(args, work)
                b = best[k]
                b[0], b[1], b[2] = min(b[0], wall), min(b[1], cpu), max(b[2], peak)
        for k in ("ppm", "pgm", "bmp"):
            ours = best[k]
            peer = best["peer-gray" if k == "pgm" else "peer"]
            if k != "bmp":
                worst = max(worst, ours[0] / peer[0])
            print("%-32s %5d %-5s %9.3f %9.3f %9.3f %9.3f %7.2f %7.2f %9d %9d" %
                  (os.path.basename(path)[:32], n, k, ours[0], ours[1], peer[0], peer[1], ours[0] / peer[0],
                   ours[1] / peer[1], ours[2], peer[2]))
    shutil.rmtree(work, ignore_errors=True)
    print("worst wall ratio ours/mutool of the ppm and pgm rows: %.2f (goal: at most 0.8)" % worst)


if __name__ == "__main__":
    main()
