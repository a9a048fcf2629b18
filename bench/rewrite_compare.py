#!/usr/bin/env python3
"""Whole-file rewrites of `vorn` against qpdf on the same corpus files, in one run:

    bench/rewrite_compare.py [BUILD_DIR] [--runs N] [--select TAG] [--min-bytes N]
                             [--only NAME] [-v]

    rewrite   vorn rewrite IN OUT        qpdf --object-streams=disable IN OUT
              (both decode LZW, ASCII85 and the like and write Flate, into one classic
              cross-reference table), on the corpus files that are not encrypted
    compact   vorn compact IN OUT        qpdf --stream-data=preserve --object-streams=disable
              (stored stream bytes kept, one classic table), on the files the object model
              edits: classic, unencrypted, clean under `qpdf --check`

BUILD_DIR holds tools/vorn (default build/release). --only runs one comparison. A file
counts where both tools rewrite it (qpdf's status 3, warnings, counts as success). Each run launches the whole process of each tool, the two interleaved, and
measures what a user waits for: wall time and CPU time (user + system) of the child, and
its peak memory (/usr/bin/time's %M); nothing is subtracted. Per file the
best of --runs runs; the ratios are ours / theirs (below 1: we are faster or smaller).
Prints one line per file with -v, then per comparison the median ratios and the totals.
Standard library only.
"""
import argparse
import os
import shutil
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(TOP, "tests", "pdfwriter"))
import corpus_edits  # noqa: E402  (the object model's corpus selection)

# Comparison name: (our command, the peer's command), IN and OUT filled in.
COMPARISONS = {
    "rewrite": (lambda vorn, i, o: [vorn, "rewrite", i, o],
                lambda i, o: ["qpdf", "--object-streams=disable", i, o]),
    "compact": (lambda vorn, i, o: [vorn, "compact", i, o],
                lambda i, o: ["qpdf", "--stream-data=preserve", "--object-streams=disable", i, o]),
}


def launch(args, work):
    """(ok, wall seconds, cpu seconds, peak KiB) of one whole process, started through
    /usr/bin/time, whose %M is the tool's own peak (a child forked from this interpreter
    would count the interpreter's memory as its own); the CPU time is that of the launcher
    and the tool together, as wait4 gives it."""
    report = os.path.join(work, "time.txt")
    null = os.open(os.devnull, os.O_WRONLY)
    actions = [(os.POSIX_SPAWN_DUP2, null, 1), (os.POSIX_SPAWN_DUP2, null, 2)]
    start = time.monotonic()
    pid = os.posix_spawn("/usr/bin/time", ["/usr/bin/time", "-f", "%x %M", "-o", report] + args, os.environ,
                         file_actions=actions)
    _, status, usage = os.wait4(pid, 0)
    wall = time.monotonic() - start
    os.close(null)
    try:
        with open(report) as f:
            code, peak = (int(x) for x in f.read().split()[-2:])
    except (OSError, ValueError):
        return False, wall, 0.0, 0
    ok = os.waitstatus_to_exitcode(status) in (0, code) and (code == 0 or (args[0] == "qpdf" and code == 3))
    return ok, wall, usage.ru_utime + usage.ru_stime, peak


def editable_files(corpus, select, min_bytes):
    """The corpus files of the compact comparison."""
    out = []
    for row in corpus_edits.manifest_files(corpus):
        path = os.path.join(corpus, row["path"])
        tags = row.get("features", "").split(",")
        if (not select or select in tags) and os.path.getsize(path) >= min_bytes:
            out.append(path)
    return out


def corpus_files(corpus, select, min_bytes):
    out = []
    with open(os.path.join(corpus, "MANIFEST.tsv"), encoding="utf-8") as f:
        for line in f:
            if line.startswith("#") or line.startswith("path\t"):
                continue
            cols = line.rstrip("\n").split("\t")
            if len(cols) < 8 or cols[6] != "":
                continue
            tags = cols[7].split(",")
            if any(t.startswith("crypt:") for t in tags) or (select and select not in tags):
                continue
            path = os.path.join(corpus, cols[0])
            if os.path.getsize(path) >= min_bytes:
                out.append(path)
    return out


def main(argv):
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("build", nargs="?", default=os.path.join(TOP, "build", "release"))
    p.add_argument("--corpus", default=os.environ.get("VORN_CORPUS") or os.path.join(TOP, "..", "shared", "corpus"))
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--select", default="")
    p.add_argument("--min-bytes", type=int, default=0)
    p.add_argument("--only", choices=sorted(COMPARISONS))
    p.add_argument("-v", "--verbose", action="store_true")
    opts = p.parse_args(argv)
    vorn = os.path.join(opts.build, "tools", "vorn")
    names = [opts.only] if opts.only else list(COMPARISONS)
    files = {"rewrite": corpus_files(opts.corpus, opts.select, opts.min_bytes),
             "compact": editable_files(opts.corpus, opts.select, opts.min_bytes)}
    work = tempfile.mkdtemp(prefix="rewrite-compare-")
    results = {name: [] for name in names}
    # File by file, each comparison that takes the file in turn.
    for path in sorted(set(f for name in names for f in files[name])):
        for name in names:
            if path not in files[name]:
                continue
            ours, theirs = COMPARISONS[name]
            a, b = os.path.join(work, "ours.pdf"), os.path.join(work, "theirs.pdf")
            best_ours, best_theirs = [None] * 3, [None] * 3
            ok = True
            for _ in range(opts.runs):
                # Interleaved, so that a busy moment of the machine hits both.
                for args, best in ((ours(vorn, path, a), best_ours), (theirs(path, b), best_theirs)):
                    good, wall, cpu, peak = launch(args, work)
                    ok = ok and good
                    for i, v in enumerate((wall, cpu, peak)):
                        best[i] = v if best[i] is None else (max(best[i], v) if i == 2 else min(best[i], v))
                if not ok:
                    break
            for f in (a, b):
                if os.path.exists(f):
                    os.remove(f)
            if not ok:
                continue
            row = (path, os.path.getsize(path), best_ours, best_theirs)
            results[name].append(row)
            if opts.verbose:
                print("%s\t%s\t%d bytes\twall %.3f / %.3f\tcpu %.3f / %.3f\tpeak %d / %d KiB" % (
                    name, os.path.relpath(path, opts.corpus), row[1], best_ours[0], best_theirs[0], best_ours[1],
                    best_theirs[1], best_ours[2], best_theirs[2]))
    shutil.rmtree(work, ignore_errors=True)
    for name, rows in results.items():
        if not rows:
            print("%s: no file both tools rewrite" % name)
            continue
        ratio = lambda i: [o[i] / t[i] for _, _, o, t in rows if t[i] > 0]
        total = lambda side, i: sum(r[2 + side][i] for r in rows)
        print("%s: %d files, median ratio ours/theirs: wall %.3f, cpu %.3f, peak memory %.3f" % (
            name, len(rows), statistics.median(ratio(0)), statistics.median(ratio(1)), statistics.median(ratio(2))))
        print("  totals: wall %.2f s / %.2f s (%.3f), cpu %.2f s / %.2f s (%.3f); largest peak %d / %d KiB" % (
            total(0, 0), total(1, 0), total(0, 0) / total(1, 0), total(0, 1), total(1, 1), total(0, 1) / total(1, 1),
            max(r[2][2] for r in rows), max(r[3][2] for r in rows)))
        slowest = max(rows, key=lambda r: r[2][1] / max(r[3][1], 1e-9))
        print("  highest cpu ratio: %.3f on %s" % (slowest[2][1] / max(slowest[3][1], 1e-9),
                                                    os.path.relpath(slowest[0], opts.corpus)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
