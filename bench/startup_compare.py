#!/usr/bin/env python3
"""The fixed cost of a process: `vorn` against `mutool` on runs where almost nothing is drawn.

    bench/startup_compare.py [BUILD_DIR] [--runs N] [--mutool PATH]

BUILD_DIR holds tools/vorn (default build/release). Each row is a pair of whole processes,
launched through `/usr/bin/time -f %M` (peak memory of that child alone), the two tools
interleaved run by run, best of --runs, nothing subtracted:

  bare        the tool with no arguments (usage message; neither opens a file)
  info        the document summary of a one-page file
  render 10   that page at 10 dpi (the page's work is next to nothing)
  render 150  that page at 150 dpi RGB (a 400-point JBIG2 page: the small pages of the corpus)

The page is the corpus's public/jbig2/pdfjs__bitmap-customat-tpgdon.pdf when the corpus is
there (VORN_CORPUS or ../shared/corpus), otherwise a one-page file written here. Prints wall
and CPU time of both, the ratios ours / theirs (below 1 is faster) and peak memory.

The machine may be shared: figures are noisy; best-of-N and interleaving damp that, they do
not remove it."""
import argparse
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import render_compare as rc  # noqa: E402

PAGE = "public/jbig2/pdfjs__bitmap-customat-tpgdon.pdf"

SMALL_PDF = b"""%PDF-1.4
1 0 obj <</Type/Catalog/Pages 2 0 R>> endobj
2 0 obj <</Type/Pages/Kids[3 0 R]/Count 1>> endobj
3 0 obj <</Type/Page/Parent 2 0 R/MediaBox[0 0 400 400]/Contents 4 0 R>> endobj
4 0 obj <</Length 34>> stream
0.5 g 50 50 300 300 re f 0 0 1 rg
endstream endobj
trailer <</Root 1 0 R/Size 5>>
%%EOF
"""


def page_file(work):
    corpus = rc.corpus_dir()
    if corpus and os.path.exists(os.path.join(corpus, PAGE)):
        return os.path.join(corpus, PAGE)
    path = os.path.join(work, "small.pdf")
    with open(path, "wb") as f:
        f.write(SMALL_PDF)
    return path


def best_of(args_pair, runs, work, any_status):
    mem = os.path.join(work, "mem.txt")
    best = [[float("inf"), float("inf"), 0], [float("inf"), float("inf"), 0]]
    for _ in range(runs):
        for i, args in enumerate(args_pair):
            r = rc.launch(args, mem, 30)
            if r is None or (r[3] != 0 and not any_status):
                return None
            b = best[i]
            b[0], b[1], b[2] = min(b[0], r[0]), min(b[1], r[1]), max(b[2], r[2])
    return best


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("build", nargs="?", default=os.path.join(rc.TOP, "build", "release"))
    p.add_argument("--runs", type=int, default=20)
    p.add_argument("--mutool", default="mutool")
    opts = p.parse_args(argv)
    if not os.access(rc.TIME, os.X_OK):
        sys.exit("%s is needed (Debian package time)" % rc.TIME)
    vorn = os.path.join(opts.build, "tools", "vorn")
    work = tempfile.mkdtemp(prefix="startup-bench-")
    try:
        pdf = page_file(work)
        out_v, out_m = os.path.join(work, "v.ppm"), os.path.join(work, "m.ppm")
        rows = [
            ("bare", [vorn], [opts.mutool], True),
            ("info", [vorn, "info", pdf], [opts.mutool, "info", pdf], False),
        ]
        for dpi in ("10", "150"):
            rows.append(("render %s" % dpi,
                         [vorn, "render", pdf, "-p", "1", "-r", dpi, "--mode", "rgb", "-o", out_v],
                         [opts.mutool, "draw", "-q", "-r", dpi, "-c", "rgb", "-o", out_m, pdf, "1"],
                         False))
        print("best of %d, whole process, nothing subtracted; page: %s" % (opts.runs, pdf))
        print("%-11s %8s %8s %6s %8s %8s %6s %7s %7s" % ("run", "vorn ms", "mut ms", "wall", "vorn cpu",
                                                         "mut cpu", "cpu", "vorn MB", "mut MB"))
        for name, vargs, margs, any_status in rows:
            best = best_of((vargs, margs), opts.runs, work, any_status)
            if best is None:
                print("%-11s failed" % name)
                continue
            v, m = best
            print("%-11s %8.2f %8.2f %6s %8.2f %8.2f %6s %7.1f %7.1f" % (
                name, v[0] * 1e3, m[0] * 1e3, rc.fmt_ratio(v[0], m[0]), v[1] * 1e3, m[1] * 1e3,
                rc.fmt_ratio(v[1], m[1]), v[2] / 1024, m[2] / 1024), flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main(sys.argv[1:])
