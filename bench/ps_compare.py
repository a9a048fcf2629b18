#!/usr/bin/env python3
"""PostScript output speed of `vorn ps` against Ghostscript's ps2write, on the same pages and
on whole files.

    bench/ps_compare.py [BUILD_DIR] [--runs N] [FILE[:PAGE] ...]

BUILD_DIR holds tools/vorn (default build/release). Without FILE arguments the files are
tracemonkey (every page alone, then the whole file; pages 2, 11 and 13 hold its images),
the corpus files with fonts that tests/ps_compare.py compares (first pages and whole files,
at most --max-files), and the first pages of corpus files with images, shadings or
transparency (tests/ps_compare.py --select imaging, and the transparency tag; at most
--max-imaging of each).

Each run is a whole process, nothing subtracted: `vorn ps FILE -p N -o OUT.ps` and `gs -q
-dSAFER -dBATCH -dNOPAUSE -sDEVICE=ps2write -sOutputFile=OUT.ps -dFirstPage=N -dLastPage=N
FILE`, started through a small launcher that reports the child's wall time (from its start to
its end), CPU time (user + system) and peak memory (its ru_maxrss, the child's alone). The two tools run interleaved; the best
of --runs runs is kept. The ratio is ours / theirs (below 1: faster)."""
import argparse
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(TOP, "tests"))
import render_compare  # noqa: E402
import text_compare  # noqa: E402

LAUNCHER = """import resource, subprocess, sys, time
start = time.perf_counter()
r = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
wall = time.perf_counter() - start
u = resource.getrusage(resource.RUSAGE_CHILDREN)
print(r.returncode, wall, u.ru_utime + u.ru_stime, u.ru_maxrss)
"""


def measure(args):
    """(wall s, cpu s, peak KiB) of one run, or None when the tool fails."""
    r = subprocess.run([sys.executable, "-c", LAUNCHER] + args, capture_output=True, text=True)
    status, wall, cpu, peak = r.stdout.split()
    if status != "0":
        return None
    return float(wall), float(cpu), int(peak)


def best_of(runs, jobs):
    """Runs the jobs interleaved; per job the best wall, best CPU and the peak memory."""
    best = [None] * len(jobs)
    for _ in range(runs):
        for i, args in enumerate(jobs):
            m = measure(args)
            if m is None:
                best[i] = "failed"
            elif best[i] != "failed":
                b = best[i]
                best[i] = m if b is None else (min(b[0], m[0]), min(b[1], m[1]), max(b[2], m[2]))
    return best


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("build", nargs="?", default=os.path.join(TOP, "build", "release"))
    p.add_argument("files", nargs="*")
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--max-files", type=int, default=8)
    p.add_argument("--max-imaging", type=int, default=6)
    p.add_argument("--gs", default="gs")
    opts = p.parse_args(argv)
    vorn = os.path.join(opts.build, "tools", "vorn")
    corpus = os.environ.get("VORN_CORPUS") or os.path.join(TOP, "..", "shared", "corpus")

    items = []  # (label, path, page or None, password)
    files = [(f, None, "") for f in opts.files]
    if not files and os.path.exists(os.path.join(corpus, "MANIFEST.tsv")):
        tm = os.path.join(corpus, "public", "text-fonts", "pdfjs__tracemonkey.pdf")
        if os.path.exists(tm):
            items += [("tracemonkey:%d" % n, tm, n, "") for n in range(1, 15)]
            items.append(("tracemonkey (whole)", tm, None, ""))
        picked = [f for f in text_compare.text_files(corpus, "text", set()) if "tracemonkey" not in f[0]]
        for path, count, password in picked[:opts.max_files]:
            name = os.path.relpath(path, corpus)
            items.append((name + ":1", path, 1, password))
            if count > 1:
                items.append((name + " (whole)", path, None, password))
        seen = set()
        for select in ("imaging", "transp:constant-alpha", "transp:image-smask", "shading:type2"):
            try:
                picked = render_compare.manifest_files(corpus, select, set())
            except OSError:
                picked = []
            taken = 0
            for path, count, password in picked:
                if path in seen or taken >= opts.max_imaging:
                    continue
                seen.add(path)
                taken += 1
                items.append((os.path.relpath(path, corpus) + ":1", path, 1, password))
    for path, _, password in files:
        # FILE:N is page N alone.
        base, _, page = path.rpartition(":")
        if base and page.isdigit() and os.path.exists(base):
            items.append((os.path.basename(base) + ":" + page, base, int(page), password))
        else:
            items.append((os.path.basename(path) + " (whole)", path, None, password))

    work = tempfile.mkdtemp(prefix="ps-bench-")
    ours_out, theirs_out = os.path.join(work, "v.ps"), os.path.join(work, "g.ps")
    totals = [0.0, 0.0, 0.0, 0.0]
    print("%-58s %8s %8s %6s %8s %8s %6s %8s %8s" % ("input", "vorn s", "gs s", "cpu", "vorn wl", "gs wl", "wall",
                                                     "vorn MB", "gs MB"))
    for label, path, page, password in items:
        vargs = [vorn, "ps", path, "-o", ours_out]
        gargs = [opts.gs, "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=ps2write", "-sOutputFile=" + theirs_out]
        if page:
            vargs += ["-p", str(page)]
            gargs += ["-dFirstPage=%d" % page, "-dLastPage=%d" % page]
        if password:
            vargs += ["--user-password", password]
            gargs += ["-sPDFPassword=" + password]
        ours, theirs = best_of(opts.runs, [vargs, gargs + [path]])
        if not isinstance(ours, tuple) or not isinstance(theirs, tuple):
            print("%-58s %s" % (label[-58:], "vorn failed" if not isinstance(ours, tuple) else "gs failed"))
            continue
        totals[0] += ours[1]
        totals[1] += theirs[1]
        totals[2] += ours[0]
        totals[3] += theirs[0]
        print("%-58s %8.3f %8.3f %6.2f %8.3f %8.3f %6.2f %8.1f %8.1f" %
              (label[-58:], ours[1], theirs[1], ours[1] / theirs[1] if theirs[1] else float("nan"), ours[0], theirs[0],
               ours[0] / theirs[0], ours[2] / 1024.0, theirs[2] / 1024.0))
        sys.stdout.flush()
    if totals[1] > 0:
        print("total CPU: vorn %.2f s, gs %.2f s, ours/theirs %.2f; wall: vorn %.2f s, gs %.2f s, ours/theirs %.2f" %
              (totals[0], totals[1], totals[0] / totals[1], totals[2], totals[3], totals[2] / totals[3]))
    for f in os.listdir(work):
        os.remove(os.path.join(work, f))
    os.rmdir(work)


if __name__ == "__main__":
    main(sys.argv[1:])
