#!/usr/bin/env python3
"""Renders every page of the corpus with one `vorn` binary in several modes and writes the
SHA-256 of each raster, so that two builds can be held against each other: a change meant
to keep the pixels (a move, a speed-up) must give the same table.

    tests/render_hashes.py --vorn BUILD/tools/vorn -o before.tsv [--dpi 72] [--jobs N] [--match REGEX]
    tests/render_hashes.py --compare before.tsv after.tsv

Lines are tab-separated: file, page, mode, hash (or "error N" with vorn's exit status).
Modes: rgb, gray, mono (anti-aliased) and rgb-noaa. The files are the manifest's, as
tests/render_compare.py --select all takes them (encrypted files with their user password). --compare prints every line that differs and exits 1 when any
does. A PBM's hash takes its width as whole bytes of a row (the width rounded up to 8): the
bitmap road writes a one-bit page as wide as its bitmap, whose last byte is padded with
white, so the same rows hash alike whichever width the header names. Standard library only.
"""
import argparse
import concurrent.futures
import hashlib
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import render_compare  # noqa: E402
MODES = {
    "rgb": ["--mode", "rgb"],
    "gray": ["--mode", "gray"],
    "mono": ["--mode", "mono"],
    "rgb-noaa": ["--mode", "rgb", "--no-aa"],
}
EXT = {"rgb": ".ppm", "gray": ".pgm", "mono": ".pbm", "rgb-noaa": ".ppm"}


def corpus_dir():
    return os.environ.get("VORN_CORPUS") or os.path.join(TOP, "..", "shared", "corpus")


def render(job):
    index, vorn, path, page, mode, password, dpi, tmp, timeout = job
    out = os.path.join(tmp, "%d%s" % (index, EXT[mode]))
    cmd = [vorn, "render", path, "-p", str(page), "-r", str(dpi), "-o", out] + MODES[mode]
    if password:
        cmd += ["--user-password", password]
    try:
        r = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=timeout)
        status = r.returncode
    except subprocess.TimeoutExpired:
        status = "timeout"
    if status != 0:
        return "error %s" % status
    with open(out, "rb") as f:
        digest = hashlib.sha256(normalised(f.read())).hexdigest()
    os.unlink(out)
    return digest


def normalised(data):
    """The file's bytes, a PBM's width rounded up to a multiple of 8."""
    m = re.match(rb"P4\s+(\d+)\s+(\d+)\s", data)
    if not m:
        return data
    width = (int(m.group(1)) + 7) // 8 * 8
    return b"P4\n%d %d\n" % (width, int(m.group(2))) + data[m.end():]


def matches(corpus, path, pattern):
    """Whether the file's manifest line (its path and tags) matches the regular expression."""
    rel = os.path.relpath(path, corpus)
    with open(os.path.join(corpus, "MANIFEST.tsv"), encoding="utf-8") as f:
        for line in f:
            if line.split("\t", 1)[0] == rel:
                return re.search(pattern, line) is not None
    return False


def make_table(args):
    corpus = corpus_dir()
    jobs = []
    with tempfile.TemporaryDirectory() as tmp:
        for path, pages, password in render_compare.manifest_files(corpus, "all", set()):
            if args.match and not matches(corpus, path, args.match):
                continue
            for page in range(1, pages + 1):
                for mode in args.modes.split(","):
                    jobs.append((len(jobs), args.vorn, path, page, mode, password, args.dpi, tmp, args.timeout))
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            results = list(pool.map(render, jobs))
    with open(args.output, "w", encoding="utf-8") as f:
        for job, result in zip(jobs, results):
            f.write("%s\t%d\t%s\t%s\n" % (os.path.relpath(job[2], corpus), job[3], job[4], result))
    print("%d renders written to %s" % (len(jobs), args.output))
    return 0


def read_table(path):
    table = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            rel, page, mode, result = line.rstrip("\n").split("\t")
            table[(rel, page, mode)] = result
    return table


def compare(a_path, b_path):
    a, b = read_table(a_path), read_table(b_path)
    differ = 0
    for key in sorted(set(a) | set(b)):
        if a.get(key) != b.get(key):
            differ += 1
            print("%s\t%s\t%s\t%s -> %s" % (key + (a.get(key, "-"), b.get(key, "-"))))
    print("%d of %d renders differ" % (differ, len(set(a) | set(b))))
    return 1 if differ else 0


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--vorn")
    p.add_argument("-o", "--output")
    p.add_argument("--dpi", type=int, default=72)
    p.add_argument("--modes", default=",".join(MODES))
    p.add_argument("--jobs", type=int, default=os.cpu_count() or 4)
    p.add_argument("--timeout", type=int, default=300)
    p.add_argument("--compare", nargs=2, metavar=("A", "B"))
    p.add_argument("--match", help="only files whose manifest line (path, tags) matches this regular expression")
    args = p.parse_args()
    if args.compare:
        return compare(*args.compare)
    if not args.vorn or not args.output:
        p.error("--vorn and -o are needed to make a table")
    return make_table(args)


if __name__ == "__main__":
    sys.exit(main())
