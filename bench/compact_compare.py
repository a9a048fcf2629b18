#!/usr/bin/env python3
"""Whole-file compaction speed of `vorn compact IN OUT` against
`qpdf --stream-data=preserve --object-streams=disable IN OUT` (stored stream bytes kept, one
classic table), on the corpus files the object model edits (classic, unencrypted, clean under
`qpdf --check`).

    bench/compact_compare.py [BUILD_DIR] [--runs N] [--corpus DIR] [--select TEXT] [--jobs N]

BUILD_DIR holds tools/vorn (default build/release). Each file is rewritten by both tools in
turn, interleaved, N times (default 7); the figures are the best wall time and the best CPU
time (user + system) of the child process, nothing subtracted, and the peak resident memory
of the child (reported by /usr/bin/time). Files that vorn refuses to compact are listed
apart. Prints one line per file with the ratios ours/theirs (below 1: vorn is faster) and
the median ratios over all files."""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(TOP, "tests", "pdfwriter"))
import corpus_edits  # noqa: E402  (the corpus selection)


def timed(args, work):
    """Wall seconds, CPU seconds and peak KB of one run of the child; None when it failed.

    The child runs under /usr/bin/time, which reports its peak memory: a child forked from
    this interpreter would count the interpreter's pages in its own peak. The CPU time is
    wait4's account of the launcher and the child together (the launcher's share is the same
    small amount for both tools)."""
    report = os.path.join(work, "time.txt")
    start = time.perf_counter()
    proc = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", report] + args,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        return None
    with open(report) as f:
        peak = int(f.read().split()[-1])
    return wall, usage.ru_utime + usage.ru_stime, peak


def measure(path, vorn, runs, work):
    ours_out = os.path.join(work, "ours.pdf")
    theirs_out = os.path.join(work, "theirs.pdf")
    tools = {
        "vorn": [vorn, "compact", path, ours_out],
        "qpdf": ["qpdf", "--stream-data=preserve", "--object-streams=disable", path, theirs_out],
    }
    best = {k: [float("inf"), float("inf"), 0] for k in tools}
    for _ in range(runs):
        for name, args in tools.items():
            out = args[-1]
            if os.path.exists(out):
                os.remove(out)
            r = timed(args, work)
            if r is None:
                return name, None
            wall, cpu, peak = r
            b = best[name]
            b[0] = min(b[0], wall)
            b[1] = min(b[1], cpu)
            b[2] = max(b[2], peak)
    return None, best


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("build", nargs="?", default=os.path.join(TOP, "build", "release"))
    p.add_argument("--runs", type=int, default=7)
    p.add_argument("--corpus", default=os.environ.get("VORN_CORPUS", os.path.join(TOP, "..", "shared", "corpus")))
    p.add_argument("--select", default="", help="only files whose path contains this text")
    opts = p.parse_args(argv)
    vorn = os.path.join(opts.build, "tools", "vorn")
    rows = [r for r in corpus_edits.manifest_files(opts.corpus) if opts.select in r["path"]]
    wall_ratios, cpu_ratios, refused = [], [], []
    print("%-62s %9s %9s %9s %6s %9s %9s %6s %8s %8s" % ("file", "bytes", "vorn ms", "qpdf ms", "wall", "vorn cpu",
                                                         "qpdf cpu", "cpu", "vorn KB", "qpdf KB"))
    with tempfile.TemporaryDirectory(prefix="rewrite-compare") as work:
        for row in rows:
            path = os.path.join(opts.corpus, row["path"])
            failed, best = measure(path, vorn, opts.runs, work)
            if best is None:
                refused.append((row["path"], failed))
                continue
            v, q = best["vorn"], best["qpdf"]
            wall_ratios.append(v[0] / q[0])
            cpu_ratios.append(v[1] / q[1] if q[1] > 0 else 1.0)
            print("%-62s %9s %9.1f %9.1f %6.2f %9.1f %9.1f %6.2f %8d %8d" % (
                row["path"][-62:], row["bytes"], v[0] * 1000, q[0] * 1000, wall_ratios[-1], v[1] * 1000, q[1] * 1000,
                cpu_ratios[-1], v[2], q[2]), flush=True)
    print()
    print("files measured: %d; median ratio ours/theirs: wall %.3f, CPU %.3f" % (
        len(wall_ratios), statistics.median(wall_ratios) if wall_ratios else 0,
        statistics.median(cpu_ratios) if cpu_ratios else 0))
    if wall_ratios:
        print("files where vorn is faster (wall): %d of %d" % (sum(r < 1 for r in wall_ratios), len(wall_ratios)))
    for path, tool in refused:
        print("not measured (%s failed): %s" % (tool, path))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
