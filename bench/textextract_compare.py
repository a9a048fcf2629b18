#!/usr/bin/env python3
"""Text extraction speed of `vorn text FILE` against `mutool draw -q -F txt -o /dev/null
FILE`: every page of each file, what a user waits for.

    bench/textextract_compare.py [BUILD_DIR] [--corpus DIR] [--select text|TAG] [--runs N] [FILE ...]

BUILD_DIR holds tools/vorn (default build/release). The files are those named, else the
corpus text files that tests/text_compare.py selects (fonts, no annotations or forms),
each opened with the manifest's user password.

Each run starts both tools on the same file one after the other (interleaved), and every
file is run --runs times (default 5). A run is measured whole, nothing subtracted: wall
time and CPU time (user + system, from wait4) of the process, launched through
`/usr/bin/time -f %M`, which gives its peak resident memory (a child forked from this script
would count the script's memory as its own); the best wall and CPU time of a tool on a
file count. Our output goes to /dev/null like
theirs. Per file one line:

    ours_wall  theirs_wall  ratio  ours_cpu  theirs_cpu  ours_kb  theirs_kb  file

then the totals over the files both tools read: the ratios ours / theirs of the summed best
wall and CPU times (below 1 is faster) and the largest peak memory of each tool. Standard
library only.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(TOP, "tests"))
import text_compare  # noqa: E402  (the corpus text files)


def measure(args, memory_file):
    """(wall seconds, cpu seconds, peak KB) of one run, or None when it failed."""
    with open(os.devnull, "wb") as null:
        start = time.perf_counter()
        proc = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", memory_file] + args, stdout=null, stderr=null)
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        return None
    with open(memory_file) as f:
        peak = int(f.read().split()[-1])
    return wall, usage.ru_utime + usage.ru_stime, peak


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("build", nargs="?", default=os.path.join(TOP, "build", "release"))
    p.add_argument("files", nargs="*")
    p.add_argument("--corpus", default=os.path.join(os.path.dirname(TOP), "shared", "corpus"))
    p.add_argument("--select", default="text")
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--mutool", default="mutool")
    opts = p.parse_args(argv)

    vorn = os.path.join(opts.build, "tools", "vorn")
    memory_file = tempfile.NamedTemporaryFile(prefix="textextract-bench-", delete=False).name
    if opts.files:
        jobs = [(f, "") for f in opts.files]
    else:
        jobs = [(path, password) for path, _, password in text_compare.text_files(opts.corpus, opts.select, set())]
    totals = [0.0, 0.0, 0.0, 0.0]
    peaks = [0, 0]
    compared = 0
    for path, password in jobs:
        ours_args = [vorn, "text", path] + (["--user-password", password] if password else [])
        theirs_args = [opts.mutool, "draw", "-q", "-F", "txt", "-o", os.devnull] + \
            (["-p", password] if password else []) + [path]
        best = [None, None]
        failed = False
        for _ in range(opts.runs):
            for i, args in enumerate((ours_args, theirs_args)):
                r = measure(args, memory_file)
                if r is None:
                    failed = True
                    break
                if best[i] is None:
                    best[i] = list(r)
                else:
                    best[i] = [min(best[i][0], r[0]), min(best[i][1], r[1]), max(best[i][2], r[2])]
            if failed:
                break
        name = os.path.relpath(path, opts.corpus) if path.startswith(opts.corpus) else path
        if failed:
            print("-\t-\t-\t-\t-\t-\t-\t%s\tfailed in one of the tools" % name)
            continue
        compared += 1
        (ow, oc, om), (tw, tc, tm) = best
        totals = [totals[0] + ow, totals[1] + tw, totals[2] + oc, totals[3] + tc]
        peaks = [max(peaks[0], om), max(peaks[1], tm)]
        print("%.4f\t%.4f\t%.3f\t%.4f\t%.4f\t%d\t%d\t%s" % (ow, tw, ow / tw if tw else 0, oc, tc, om, tm, name))
        sys.stdout.flush()
    if compared:
        print("%d files: wall %.3f s ours, %.3f s theirs, ratio %.3f; cpu %.3f s ours, %.3f s theirs, ratio %.3f; "
              "peak memory %d KB ours, %d KB theirs" %
              (compared, totals[0], totals[1], totals[0] / totals[1], totals[2], totals[3], totals[2] / totals[3],
               peaks[0], peaks[1]))
    os.remove(memory_file)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
