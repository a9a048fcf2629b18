#!/usr/bin/env python3
"""Text pages rendered by `vorn render` against `mutool draw` (or, with --reference, the
other references of tests/render_compare.py; --road gdi against --reference vorn-noaa
holds the GDI road against our raster road): besides the pixel figures of
tests/render_compare.py, the ink of each block of the page is compared, so that text the
reference shows and we do not (or the other way round) stands out from anti-aliasing and
sub-pixel placement, which only move ink inside a block.

    tests/text_compare.py [options] FILE[:PAGES] ...
    tests/text_compare.py [options] --corpus DIR [--select text|TAG]

--select text (the default with --corpus) takes the corpus files that use fonts and have no
annotations or form fields (whose appearances another part of the engine draws).

A block is a square of --block points (default 9, about a line of body text). Its ink is the
sum over its pixels of 255 minus the grey value. A block is missing when the reference puts
at least --min-ink (share of a fully inked block, default 0.03) in it and we put less than
--keep-ratio (default 0.5) of that in the block and its eight neighbours together (so that
text placed a pixel apart, across a block border, still counts as there); an extra block is
the same the other way round.

For each page one line, tab-separated:

    missing  extra  share  mean  size  file  page

Exit status: 0 when no page has more missing or extra blocks than --max-missing and
--max-extra (default 0) and share and mean stay within --max-share and --max-mean (when
given); 1 otherwise; 2 for bad arguments. Standard library only.
"""
import argparse
import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import render_compare  # noqa: E402

# Annotations and form fields: files with them are left out.
NON_TEXT = ("annot:", "form:")


def text_files(corpus, select, exclude):
    if select != "text":
        return render_compare.manifest_files(corpus, select, exclude)
    out = []
    for path, count, password in render_compare.manifest_files(corpus, "all", exclude):
        rel = os.path.relpath(path, corpus)
        tags = features(corpus).get(rel, [])
        if any(t.startswith("font:") for t in tags) and not any(t.startswith(NON_TEXT) for t in tags):
            out.append((path, count, password))
    return out


_features = {}


def features(corpus):
    if corpus not in _features:
        table = {}
        with open(os.path.join(corpus, "MANIFEST.tsv"), encoding="utf-8") as f:
            for line in f:
                cols = line.rstrip("\n").split("\t")
                if len(cols) >= 8 and not line.startswith("#"):
                    table[cols[0]] = [t for t in cols[7].split(",") if t]
        _features[corpus] = table
    return _features[corpus]


def block_ink(img, side):
    """Ink per block: a list of rows of sums of (255 - grey)."""
    w, h, rgb = img
    cols, rows = (w + side - 1) // side, (h + side - 1) // side
    ink = [[0] * cols for _ in range(rows)]
    for y in range(h):
        row = rgb[3 * w * y:3 * w * (y + 1)]
        # The grey of a pixel is the mean of its channels; ink is its complement.
        r, g, b = row[0::3], row[1::3], row[2::3]
        line = ink[y // side]
        for bx in range(cols):
            lo, hi = bx * side, min(w, (bx + 1) * side)
            line[bx] += 255 * (hi - lo) - (sum(r[lo:hi]) + sum(g[lo:hi]) + sum(b[lo:hi])) // 3
    return ink


def neighbourhood(ink):
    """Per block, the ink of the block and its eight neighbours."""
    rows, cols = len(ink), len(ink[0]) if ink else 0
    out = [[0] * cols for _ in range(rows)]
    for y in range(rows):
        for x in range(cols):
            out[y][x] = sum(ink[j][i] for j in range(max(0, y - 1), min(rows, y + 2))
                            for i in range(max(0, x - 1), min(cols, x + 2)))
    return out


def compare_blocks(ours, theirs, side, min_ink, keep_ratio):
    a, b = block_ink(ours, side), block_ink(theirs, side)
    rows, cols = min(len(a), len(b)), min(len(a[0]), len(b[0])) if a and b else 0
    a, b = [r[:cols] for r in a[:rows]], [r[:cols] for r in b[:rows]]
    na, nb = neighbourhood(a), neighbourhood(b)
    full = 255 * side * side
    missing = extra = 0
    for y in range(rows):
        for x in range(cols):
            if b[y][x] >= min_ink * full and na[y][x] < keep_ratio * b[y][x]:
                missing += 1
            if a[y][x] >= min_ink * full and nb[y][x] < keep_ratio * a[y][x]:
                extra += 1
    return missing, extra


def main(argv):
    p = render_compare.page_arguments(__doc__, "text", "text, all, or a feature tag (with --corpus)")
    p.add_argument("--block", type=float, default=9, help="side of a block in points")
    p.add_argument("--min-ink", type=float, default=0.03)
    p.add_argument("--keep-ratio", type=float, default=0.5)
    p.add_argument("--max-missing", type=int, default=0)
    p.add_argument("--max-extra", type=int, default=0)
    opts = p.parse_args(argv)

    corpus_files = text_files(opts.corpus, opts.select, set(opts.exclude)) if opts.corpus else []
    if not opts.files and not corpus_files:
        p.error("no files to compare")
    tasks = render_compare.page_tasks(opts, corpus_files)
    work = opts.keep or tempfile.mkdtemp(prefix="text-compare-")
    os.makedirs(work, exist_ok=True)

    # The rasters stay in the work folder until the blocks are compared.
    render_opts = argparse.Namespace(vorn=opts.vorn, mutool=opts.mutool, dpi=opts.dpi, timeout=opts.timeout,
                                     threshold=opts.threshold, keep=work, road=opts.road,
                                     reference=opts.reference, gs=shutil.which("gs") or "gs")
    side = max(1, int(round(opts.block * opts.dpi / 72)))

    def run(path, page, password):
        path, page, result, note = render_compare.run_page(render_opts, work, path, page, password)
        blocks = None
        if result is not None:
            base = os.path.join(work, "%s-%d" % (os.path.basename(path).replace(".", "_"), page))
            ours, theirs = render_compare.read_pnm(base + "-vorn.ppm"), render_compare.read_pnm(base + "-ref.ppm")
            blocks = compare_blocks(ours, theirs, side, opts.min_ink, opts.keep_ratio)
            if not opts.keep:
                os.remove(base + "-vorn.ppm")
                os.remove(base + "-ref.ppm")
        return path, page, result, note, blocks

    def judge(blocks):
        missing, extra = blocks
        return ["%d" % missing, "%d" % extra], missing > opts.max_missing or extra > opts.max_extra

    return render_compare.report_pages(opts, tasks, work, run, 2, judge)

if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
