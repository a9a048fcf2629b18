#!/usr/bin/env python3
"""Printing speed of `vorn print` on the raster printer (GDI road and bitmap road) against
Ghostscript rendering the same pages to grey rasters at the printer's resolution.

    bench/print_compare.py [BUILD_DIR] [--runs N] [--dpi N] [--pages N] [FILE ...]

BUILD_DIR holds tools/vorn (default build/release). Without FILE arguments the files are
the print fixtures (BUILD_DIR/fixtures/print/numbered.pdf), the raster device's vector
fixture and the first --max-files corpus files with fonts that tests/text_compare.py
selects; each file prints its first --pages pages.

The benchmark writes a printers file of its own with a printer "raster" (RC_STRETCHDIB,
--dpi, letter paper) and runs, as whole processes with nothing subtracted:
`vorn print FILE --printer raster -p 1-N -o DIR` (and the same with --bitmap), and `gs -q
-dSAFER -dBATCH -dNOPAUSE -sDEVICE=pgmraw -rDPI -dFirstPage=1 -dLastPage=N -o DIR/p%d.pgm
FILE`. Each run goes through a small launcher that reports the child's wall time, CPU time
(user + system) and peak memory (its ru_maxrss alone); the tools run interleaved and the
best of --runs runs is kept. Ratios are ours / theirs (below 1: faster; the goal is below
1.0)."""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(TOP, "tests"))
import text_compare  # noqa: E402

LAUNCHER = """import resource, subprocess, sys, time
start = time.perf_counter()
r = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
wall = time.perf_counter() - start
u = resource.getrusage(resource.RUSAGE_CHILDREN)
print(r.returncode, wall, u.ru_utime + u.ru_stime, u.ru_maxrss)
"""


def measure(args, env):
    """(wall s, cpu s, peak KiB) of one run, or None when the tool fails."""
    r = subprocess.run([sys.executable, "-c", LAUNCHER] + args, capture_output=True, text=True, env=env)
    status, wall, cpu, peak = r.stdout.split()
    if status != "0":
        return None
    return float(wall), float(cpu), int(peak)


def best_of(runs, jobs, env):
    best = [None] * len(jobs)
    for _ in range(runs):
        for i, args in enumerate(jobs):
            m = measure(args, env)
            if m is None:
                best[i] = "failed"
            elif best[i] != "failed":
                b = best[i]
                best[i] = m if b is None else (min(b[0], m[0]), min(b[1], m[1]), max(b[2], m[2]))
    return best


def page_count(vorn, path, password, env):
    args = [vorn, "info", path] + (["--user-password", password] if password else [])
    r = subprocess.run(args, capture_output=True, text=True, env=env)
    for line in r.stdout.splitlines():
        if line.lower().startswith("pages"):
            try:
                return int(line.split()[-1])
            except ValueError:
                pass
    return 1


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("build", nargs="?", default=os.path.join(TOP, "build", "release"))
    p.add_argument("files", nargs="*")
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--dpi", type=int, default=150)
    p.add_argument("--pages", type=int, default=3)
    p.add_argument("--max-files", type=int, default=6)
    p.add_argument("--gs", default="gs")
    opts = p.parse_args(argv)
    vorn = os.path.join(opts.build, "tools", "vorn")
    work = tempfile.mkdtemp(prefix="print-bench-")
    printers = os.path.join(work, "printers")
    w, h = 17 * opts.dpi // 2, 11 * opts.dpi
    with open(printers, "w") as f:
        f.write("name=raster;rastercaps=0x200;dpi=%d;size=%d,%d;folder=%s\n" % (opts.dpi, w, h, work))
    env = dict(os.environ, VORN_PRINTERS=printers)

    items = [(f, "") for f in opts.files]
    if not items:
        for rel in ("fixtures/print/numbered.pdf", "fixtures/rasterdev/vector.pdf"):
            if os.path.exists(os.path.join(opts.build, rel)):
                items.append((os.path.join(opts.build, rel), ""))
        corpus = os.environ.get("VORN_CORPUS") or os.path.join(TOP, "..", "shared", "corpus")
        if os.path.exists(os.path.join(corpus, "MANIFEST.tsv")):
            for path, _, password in text_compare.text_files(corpus, "text", set())[:opts.max_files]:
                items.append((path, password))

    out = os.path.join(work, "out")
    totals = {"gdi": [0.0, 0.0], "bitmap": [0.0, 0.0]}
    print("%-44s %5s %7s %7s %7s %6s %6s %7s %7s %7s" % ("input", "pages", "gdi s", "bmp s", "gs s", "gdi", "bmp",
                                                         "gdi MB", "bmp MB", "gs MB"))
    for path, password in items:
        pages = min(opts.pages, page_count(vorn, path, password, env))
        os.makedirs(out, exist_ok=True)
        base = [vorn, "print", path, "--printer", "raster", "-p", "1-%d" % pages, "-o", out]
        gargs = [opts.gs, "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pgmraw", "-r%d" % opts.dpi,
                 "-dFirstPage=1", "-dLastPage=%d" % pages, "-o", os.path.join(out, "p%d.pgm")]
        if password:
            base += ["--user-password", password]
            gargs += ["-sPDFPassword=" + password]
        gdi, bitmap, theirs = best_of(opts.runs, [base, base + ["--bitmap"], gargs + [path]], env)
        shutil.rmtree(out, ignore_errors=True)
        label = os.path.basename(path)[-44:]
        if not all(isinstance(x, tuple) for x in (gdi, bitmap, theirs)):
            print("%-44s %s" % (label, "failed: " + ", ".join(n for n, x in (("gdi", gdi), ("bitmap", bitmap),
                                                                             ("gs", theirs)) if not isinstance(x, tuple))))
            continue
        for name, ours in (("gdi", gdi), ("bitmap", bitmap)):
            totals[name][0] += ours[1]
            totals[name][1] += theirs[1]
        print("%-44s %5d %7.3f %7.3f %7.3f %6.2f %6.2f %7.1f %7.1f %7.1f" %
              (label, pages, gdi[1], bitmap[1], theirs[1], gdi[1] / theirs[1], bitmap[1] / theirs[1],
               gdi[2] / 1024.0, bitmap[2] / 1024.0, theirs[2] / 1024.0))
        print("%-44s %5s %7.3f %7.3f %7.3f %6.2f %6.2f   (wall)" %
              ("", "", gdi[0], bitmap[0], theirs[0], gdi[0] / theirs[0], bitmap[0] / theirs[0]))
        sys.stdout.flush()
    for name, (ours, theirs) in totals.items():
        if theirs > 0:
            print("total CPU %s road: vorn %.2f s, gs %.2f s, ours/theirs %.2f" % (name, ours, theirs, ours / theirs))
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main(sys.argv[1:])
