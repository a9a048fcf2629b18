#!/usr/bin/env python3
"""Page rendering speed of `vorn render` against `mutool draw`, on the same pages at 150 dpi.

    bench/render_compare.py [BUILD_DIR] [--select vector|text|all|TAG] [--dpi N]

BUILD_DIR holds tools/vorn (default build/release). The pages are the vector fixture pages
(BUILD_DIR/fixtures/rasterdev/vector.pdf) and the corpus pages that tests/render_compare.py
selects (vector-only by default; --select text takes the text pages of
tests/text_compare.py instead).

Both tools write an RGB PPM of the page. Times are CPU times (user + system) of the child
process, the best of several runs, minus the best time of the same tool on a blank page of
the same size (start-up, document opening and file writing are not what is compared). The
ratio is ours / theirs: below 1 is faster."""
import argparse
import os
import re
import resource
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(TOP, "tests"))
import render_compare  # noqa: E402  (the page selection of the comparison script)
import text_compare  # noqa: E402  (the text pages)


def cpu_time(args, runs):
    best = float("inf")
    for _ in range(runs):
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        r = subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        if r.returncode != 0:
            return None
        best = min(best, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime))
    return best


def blank_pdf(path, w, h):
    objs = ["<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %g %g] >>" % (w, h)]
    out = b"%PDF-1.4\n"
    offsets = []
    for i, o in enumerate(objs):
        offsets.append(len(out))
        out += b"%d 0 obj\n%s\nendobj\n" % (i + 1, o.encode())
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)
    out += b"".join(b"%010d 00000 n \n" % off for off in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, xref)
    with open(path, "wb") as f:
        f.write(out)


def page_size(mutool, path, page, password):
    """The page's width and height in points as displayed (crop box and rotation)."""
    args = [mutool, "pages"] + (["-p", password] if password else []) + [path, str(page)]
    r = subprocess.run(args, capture_output=True, text=True, errors="replace")
    box = r'<%s l="([-\d.e+]+)" b="([-\d.e+]+)" r="([-\d.e+]+)" t="([-\d.e+]+)"'
    m = re.search(box % "CropBox", r.stdout) or re.search(box % "MediaBox", r.stdout)
    if not m:
        return 612, 792
    l, b, rr, t = map(float, m.groups())
    w, h = abs(rr - l), abs(t - b)
    rot = re.search(r'<Rotate v="(-?\d+)"', r.stdout)
    if rot and int(rot.group(1)) % 180:
        w, h = h, w
    return w, h


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("build", nargs="?", default=os.path.join(TOP, "build", "release"))
    p.add_argument("--select", default="vector")
    p.add_argument("--dpi", type=float, default=150)
    p.add_argument("--runs", type=int, default=7)
    p.add_argument("--mutool", default="mutool")
    opts = p.parse_args(argv)
    vorn = os.path.join(opts.build, "tools", "vorn")

    pages = []  # (path, page, password)
    fixture = os.path.join(opts.build, "fixtures", "rasterdev", "vector.pdf")
    if os.path.exists(fixture):
        pages += [(fixture, n, "") for n in range(1, 8)]
    corpus = os.environ.get("VORN_CORPUS") or os.path.join(TOP, "..", "shared", "corpus")
    if os.path.exists(os.path.join(corpus, "MANIFEST.tsv")):
        select = text_compare.text_files if opts.select == "text" else render_compare.manifest_files
        for path, count, password in select(corpus, opts.select, set()):
            pages += [(path, n, password) for n in range(1, min(count, 10) + 1)]

    work = tempfile.mkdtemp(prefix="render-bench-")
    ours_out, theirs_out = os.path.join(work, "v.ppm"), os.path.join(work, "m.ppm")
    total_ours = total_theirs = 0.0
    print("%-60s %9s %9s %7s" % ("page", "vorn ms", "mutool ms", "ratio"))
    for path, page, password in pages:
        w, h = page_size(opts.mutool, path, page, password)
        blank = os.path.join(work, "blank.pdf")
        blank_pdf(blank, w, h)
        dpi = str(opts.dpi)
        vargs = [vorn, "render", path, "-p", str(page), "-r", dpi, "-o", ours_out]
        margs = [opts.mutool, "draw", "-q", "-r", dpi, "-o", theirs_out]
        if password:
            vargs += ["--user-password", password]
            margs += ["-p", password]
        ours = cpu_time(vargs, opts.runs)
        theirs = cpu_time(margs + [path, str(page)], opts.runs)
        if ours is None or theirs is None:
            continue  # a page one of the tools cannot render is not timed
        ours -= cpu_time([vorn, "render", blank, "-p", "1", "-r", dpi, "-o", ours_out], opts.runs)
        theirs -= cpu_time([opts.mutool, "draw", "-q", "-r", dpi, "-o", theirs_out, blank, "1"], opts.runs)
        ours, theirs = max(ours, 0.0), max(theirs, 0.0)
        total_ours += ours
        total_theirs += theirs
        name = os.path.relpath(path, corpus) if path.startswith(corpus) else os.path.basename(path)
        print("%-60s %9.1f %9.1f %7s" % ("%s:%d" % (name[-58:], page), ours * 1e3, theirs * 1e3,
                                         "%.2f" % (ours / theirs) if theirs > 0 else "-"))
    print("total: vorn %.1f ms, mutool %.1f ms, ratio vorn/mutool %.2f" %
          (total_ours * 1e3, total_theirs * 1e3, total_ours / total_theirs if total_theirs else float("nan")))
    for f in os.listdir(work):
        os.remove(os.path.join(work, f))
    os.rmdir(work)


if __name__ == "__main__":
    main(sys.argv[1:])
