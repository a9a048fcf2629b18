#!/usr/bin/env python3
"""What a user waits for: `vorn render` against `mutool draw`, one page per process, on the
same pages.

    bench/render_compare.py [BUILD_DIR] [--dpi N] [--mode rgb|gray|mono] [--runs N]
                            [--pages-per-file N] [--category NAME ...] [--pages] [--hostile]

BUILD_DIR holds tools/vorn (default build/release). The pages are the first --pages-per-file
pages (default 2) of every file of the corpus manifest, grouped by the manifest's category
(the folder under public/); encrypted files are opened with the manifest's user password.
Pages that either tool cannot render (or that run over --timeout seconds or 4 GB of
address space) are left out and counted.

Each run is a whole process, launched through `/usr/bin/time -f %M` (peak memory of that
child alone): wall time (measured around the process) and CPU time (user + system of the
process and its children) are the best of --runs runs, the two tools interleaved run by run,
nothing subtracted. Both write the page to a file: PPM for rgb, PGM for gray, PBM for mono.
Per category and over all: the sums of the best times of both tools, the ratios ours /
theirs (below 1 is faster) and the largest peak memory of each, with the number of pages
on which ours used more memory than theirs. --pages also prints one line per page.

--hostile times the small hostile fixtures (BUILD_DIR/fixtures/hostile/*.pdf, made by the
build) with both tools: each should end within a second.

The machine may be shared: figures are noisy; best-of-N and interleaving damp that, they do
not remove it."""
import argparse
import glob
import os
import resource
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)
TIME = "/usr/bin/time"
EXT = {"rgb": ".ppm", "gray": ".pgm", "mono": ".pbm"}


def corpus_dir():
    d = os.environ.get("VORN_CORPUS") or os.path.join(TOP, "..", "shared", "corpus")
    return d if os.path.exists(os.path.join(d, "MANIFEST.tsv")) else None


def manifest_pages(corpus, per_file, categories):
    """(category, path, page, password) of the first per_file pages of each manifest file."""
    pages = []
    with open(os.path.join(corpus, "MANIFEST.tsv"), encoding="utf-8") as f:
        for line in f:
            if line.startswith("#") or line.startswith("path\t"):
                continue
            cols = line.rstrip("\n").split("\t")
            if len(cols) < 7:
                continue
            parts = cols[0].split("/")
            category = parts[1] if len(parts) > 2 else parts[0]
            if categories and category not in categories:
                continue
            count = int(cols[2]) if cols[2].isdigit() else 1
            password = cols[6] if cols[6] not in ("-", "?") else ""
            for n in range(1, min(max(count, 1), per_file) + 1):
                pages.append((category, os.path.join(corpus, cols[0]), n, password))
    return pages


MEMORY_LIMIT = 4 << 30


def limit_memory():
    """Address space of a child: a page that runs away in either tool must not take the machine."""
    resource.setrlimit(resource.RLIMIT_AS, (MEMORY_LIMIT, MEMORY_LIMIT))


def launch(args, mem_file, timeout, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL):
    """(wall s, cpu s, peak KB, exit status) of one run of args through /usr/bin/time."""
    start = time.perf_counter()
    try:
        proc = subprocess.Popen([TIME, "-q", "-f", "%M", "-o", mem_file] + args,
                                stdin=stdin, stdout=stdout, stderr=subprocess.DEVNULL,
                                start_new_session=True, preexec_fn=limit_memory)
    except OSError:
        return None
    timer = threading.Timer(timeout, os.killpg, (proc.pid, signal.SIGKILL)) if timeout else None
    if timer:
        timer.start()
    try:
        _, status, usage = os.wait4(proc.pid, 0)
    except ChildProcessError:
        return None
    finally:
        if timer:
            timer.cancel()
    wall = time.perf_counter() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    cpu = usage.ru_utime + usage.ru_stime
    peak = 0
    try:
        with open(mem_file) as f:
            lines = [l for l in f.read().split() if l.isdigit()]
            peak = int(lines[-1]) if lines else 0
    except OSError:
        pass
    if timeout and wall > timeout:
        return (wall, cpu, peak, "timeout")
    return (wall, cpu, peak, proc.returncode)


def commands(opts, vorn, path, page, password, work):
    ext = EXT[opts.mode]
    ours_out, theirs_out = os.path.join(work, "v" + ext), os.path.join(work, "m" + ext)
    dpi = "%g" % opts.dpi
    vargs = [vorn, "render", path, "-p", str(page), "-r", dpi, "--mode", opts.mode, "-o", ours_out]
    margs = [opts.mutool, "draw", "-q", "-r", dpi, "-c", opts.mode, "-o", theirs_out]
    if password:
        vargs += ["--user-password", password]
        margs += ["-p", password]
    return vargs, margs + [path, str(page)]


def time_pair(opts, vargs, margs, work):
    """Best wall and CPU and the largest peak memory of each tool, runs interleaved."""
    mem = os.path.join(work, "mem.txt")
    best = {"v": [float("inf"), float("inf"), 0], "m": [float("inf"), float("inf"), 0]}
    for _ in range(opts.runs):
        for key, args in (("v", vargs), ("m", margs)):
            r = launch(args, mem, opts.timeout)
            if r is None or r[3] != 0:
                return None, key
            b = best[key]
            b[0], b[1], b[2] = min(b[0], r[0]), min(b[1], r[1]), max(b[2], r[2])
    return best, None


def fmt_ratio(a, b):
    return "%.2f" % (a / b) if b > 0 else "-"


def bench_pages(opts, vorn, work):
    corpus = corpus_dir()
    if not corpus:
        print("no corpus (set VORN_CORPUS): nothing to time")
        return
    pages = manifest_pages(corpus, opts.pages_per_file, set(opts.category or []))
    cats = {}
    skipped = {"v": 0, "m": 0}
    if opts.pages:
        print("%-64s %8s %8s %6s %8s %8s %6s %7s %7s" % ("page", "vorn s", "mutool s", "wall",
                                                        "vorn cpu", "mut cpu", "cpu", "vorn MB", "mut MB"))
    for category, path, page, password in pages:
        vargs, margs = commands(opts, vorn, path, page, password, work)
        best, failed = time_pair(opts, vargs, margs, work)
        if best is None:
            skipped[failed] += 1
            continue
        c = cats.setdefault(category, {"n": 0, "vw": 0.0, "mw": 0.0, "vc": 0.0, "mc": 0.0,
                                       "vm": 0, "mm": 0, "more": 0})
        v, m = best["v"], best["m"]
        c["n"] += 1
        c["vw"] += v[0]
        c["mw"] += m[0]
        c["vc"] += v[1]
        c["mc"] += m[1]
        c["vm"] = max(c["vm"], v[2])
        c["mm"] = max(c["mm"], m[2])
        c["more"] += v[2] > m[2]
        if opts.pages:
            name = "%s:%d" % (os.path.relpath(path, corpus)[-60:], page)
            print("%-64s %8.3f %8.3f %6s %8.3f %8.3f %6s %7.1f %7.1f" % (
                name, v[0], m[0], fmt_ratio(v[0], m[0]), v[1], m[1], fmt_ratio(v[1], m[1]),
                v[2] / 1024, m[2] / 1024), flush=True)
    print("\n%g dpi, %s, best of %d, first %d pages of each file (whole process, nothing subtracted)" %
          (opts.dpi, opts.mode, opts.runs, opts.pages_per_file))
    head = "%-16s %5s %8s %8s %6s %8s %8s %6s %8s %8s %5s"
    print(head % ("category", "pages", "vorn s", "mutool s", "wall", "vorn cpu", "mut cpu", "cpu",
                  "vorn MB", "mut MB", "more"))
    total = {"n": 0, "vw": 0.0, "mw": 0.0, "vc": 0.0, "mc": 0.0, "vm": 0, "mm": 0, "more": 0}
    row = "%-16s %5d %8.2f %8.2f %6s %8.2f %8.2f %6s %8.1f %8.1f %5d"
    for name in sorted(cats):
        c = cats[name]
        for k in ("n", "vw", "mw", "vc", "mc", "more"):
            total[k] += c[k]
        total["vm"], total["mm"] = max(total["vm"], c["vm"]), max(total["mm"], c["mm"])
        print(row % (name, c["n"], c["vw"], c["mw"], fmt_ratio(c["vw"], c["mw"]), c["vc"], c["mc"],
                     fmt_ratio(c["vc"], c["mc"]), c["vm"] / 1024, c["mm"] / 1024, c["more"]))
    c = total
    print(row % ("all", c["n"], c["vw"], c["mw"], fmt_ratio(c["vw"], c["mw"]), c["vc"], c["mc"],
                 fmt_ratio(c["vc"], c["mc"]), c["vm"] / 1024, c["mm"] / 1024, c["more"]))
    print("left out: %d pages vorn could not render, %d pages mutool could not render" %
          (skipped["v"], skipped["m"]))
    print("(more: pages on which vorn's peak memory was above mutool's)")


def bench_hostile(opts, vorn, work):
    files = sorted(glob.glob(os.path.join(opts.build, "fixtures", "hostile", "*.pdf")))
    if not files:
        print("no hostile fixtures under %s/fixtures/hostile" % opts.build)
        return
    print("\nhostile pages (%g dpi, %s, best of %d; goal: none over 1 s)" % (opts.dpi, opts.mode, opts.runs))
    print("%-40s %8s %7s %8s %7s" % ("file", "vorn s", "status", "mutool s", "status"))
    mem = os.path.join(work, "mem.txt")
    for path in files:
        vargs, margs = commands(opts, vorn, path, 1, "", work)
        res = []
        for args in (vargs, margs):
            best, status = float("inf"), None
            for _ in range(opts.runs):
                r = launch(args, mem, opts.timeout)
                if r is None:
                    break
                best, status = min(best, r[0]), r[3]
            res.append((best, status))
        print("%-40s %8.3f %7s %8.3f %7s" % (os.path.basename(path), res[0][0], res[0][1], res[1][0], res[1][1]))


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("build", nargs="?", default=os.path.join(TOP, "build", "release"))
    p.add_argument("--dpi", type=float, default=150)
    p.add_argument("--mode", choices=sorted(EXT), default="rgb")
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--pages-per-file", type=int, default=2)
    p.add_argument("--category", action="append")
    p.add_argument("--pages", action="store_true", help="one line per page")
    p.add_argument("--hostile", action="store_true", help="time the hostile fixtures only")
    p.add_argument("--timeout", type=float, default=30)
    p.add_argument("--mutool", default="mutool")
    opts = p.parse_args(argv)
    if not os.access(TIME, os.X_OK):
        sys.exit("%s is needed (Debian package time)" % TIME)
    vorn = os.path.join(opts.build, "tools", "vorn")
    work = tempfile.mkdtemp(prefix="render-bench-")
    try:
        if opts.hostile:
            bench_hostile(opts, vorn, work)
        else:
            bench_pages(opts, vorn, work)
    finally:
        for f in os.listdir(work):
            os.remove(os.path.join(work, f))
        os.rmdir(work)


if __name__ == "__main__":
    main(sys.argv[1:])
