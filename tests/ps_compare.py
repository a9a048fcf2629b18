#!/usr/bin/env python3
"""PDF pages printed with `vorn ps` and rendered by Ghostscript, against `vorn render`: the
pixel figures of tests/render_compare.py and the block check of tests/text_compare.py.

    tests/ps_compare.py [options] FILE[:PAGES] ...
    tests/ps_compare.py [options] --corpus DIR --select vector|text|TAG

Each page is printed alone (`vorn ps FILE -p N --paper WxH --level L`, the paper being the
page's crop box as displayed, so that the job needs no turn or scale), the job rendered
with `gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r DPI -dTextAlphaBits=4
-dGraphicsAlphaBits=4`, and compared with `vorn render -r DPI` (`--mode gray` at level 1,
whose jobs are grey). --select text takes the corpus files with fonts and no annotations or
form fields (--with-images is kept for old command lines and changes nothing now that the
device writes images and transparency). --ps-option passes an option on to `vorn ps`.

For each page one line, tab-separated:

    missing  extra  share  mean  size  file  page

(missing and extra: blocks of ink one rendering has and the other lacks, see
tests/text_compare.py). A job Ghostscript reports an error for is a failure ("error").

Exit status: 0 when every page is within --max-share, --max-mean (when given), --max-missing
and --max-extra (default: any) and no page failed; 1 otherwise; 2 for bad arguments.
Standard library only.
"""
import math
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import render_compare  # noqa: E402
import text_compare  # noqa: E402

LEVELS = ("1", "1sep", "2", "2sep", "3", "3sep")
# Feature tags of pages the device cannot print yet (none since images, shadings and
# transparency are written).
NOT_YET = ()


def select_files(opts):
    if not opts.corpus:
        return []
    exclude = set(opts.exclude)
    if opts.select == "text":
        files = text_compare.text_files(opts.corpus, "text", exclude)
    else:
        files = render_compare.manifest_files(opts.corpus, opts.select, exclude)
    if opts.with_images:
        return files
    table = text_compare.features(opts.corpus)
    out = []
    for path, count, password in files:
        tags = table.get(os.path.relpath(path, opts.corpus), [])
        if not any(t.startswith(NOT_YET) for t in tags):
            out.append((path, count, password))
    return out


_boxes = {}


def displayed_size(opts, path, page, password):
    """The page's crop box width and height as displayed (rotation applied), from vorn info,
    rounded up to whole points; None when vorn cannot tell."""
    if path not in _boxes:
        args = [opts.vorn, "info", path] + (["--user-password", password] if password else [])
        r = subprocess.run(args, capture_output=True, text=True, errors="replace", timeout=opts.timeout)
        sizes = {}
        for line in r.stdout.splitlines():
            parts = line.replace(":", "").split()
            if len(parts) >= 13 and parts[0] == "page" and parts[2] == "media" and parts[7] == "crop":
                x1, y1, x2, y2 = map(float, parts[8:12])
                w, h = int(math.ceil(abs(x2 - x1) - 1e-6)), int(math.ceil(abs(y2 - y1) - 1e-6))
                if parts[12] == "rotate" and len(parts) > 13 and int(parts[13]) % 180:
                    w, h = h, w
                sizes[int(parts[1])] = (max(w, 1), max(h, 1))
        _boxes[path] = sizes
    return _boxes[path].get(page)


def run_page(opts, work, path, page, password):
    base = os.path.join(work, "%s-%d" % (os.path.basename(path).replace(".", "_"), page))
    job, ours, theirs = base + ".ps", base + "-vorn.pnm", base + "-gs.ppm"
    pw = ["--user-password", password] if password else []
    gray = opts.level in ("1",)
    try:
        size = displayed_size(opts, path, page, password)
        paper = "%dx%d" % size if size else "match"
        p = subprocess.run([opts.vorn, "ps", path, "-p", str(page), "-o", job, "--paper", paper,
                            "--level", opts.level] + opts.ps_option + pw, capture_output=True,
                           timeout=opts.timeout)
        if p.returncode != 0:
            err = p.stderr.decode("utf-8", "replace").strip().splitlines()
            # The reader's verdict (a document that does not open, or has fewer pages than the
            # manifest says) is no failure of the device.
            unopened = p.returncode == 1 and err and (": error code " in err[-1] or "vorn ps: no pages" in err[-1])
            kind = "unopened" if unopened else "error"
            return path, page, None, (kind, "vorn ps status %d: %s" % (p.returncode, err[-1] if err else "")), None
        g = subprocess.run([opts.gs, "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=ppmraw", "-r%g" % opts.dpi,
                            "-dTextAlphaBits=4", "-dGraphicsAlphaBits=4", "-o", theirs, job],
                           capture_output=True, timeout=opts.timeout)
        gs_out = g.stdout.decode("latin-1", "replace")
        if g.returncode != 0 or "Error:" in gs_out or not os.path.exists(theirs):
            line = [l for l in gs_out.splitlines() if "Error" in l][:1]
            return path, page, None, ("error", "gs status %d %s" % (g.returncode, line[0] if line else "")), None
        v = subprocess.run([opts.vorn, "render", path, "-p", str(page), "-r", "%g" % opts.dpi, "-o",
                            ours.replace(".pnm", ".pgm" if gray else ".ppm")] + (["--mode", "gray"] if gray else []) + pw,
                           capture_output=True, timeout=opts.timeout)
        ours = ours.replace(".pnm", ".pgm" if gray else ".ppm")
        if v.returncode != 0:
            return path, page, None, ("noref", "vorn render status %d" % v.returncode), None
    except subprocess.TimeoutExpired:
        return path, page, None, ("error", "timeout"), None
    a, b = render_compare.read_pnm(theirs), render_compare.read_pnm(ours)
    share, mean = render_compare.compare(a, b, opts.threshold)
    side = max(1, int(round(opts.block * opts.dpi / 72)))
    blocks = text_compare.compare_blocks(a, b, side, opts.min_ink, opts.keep_ratio)
    note = None
    # The paper is the page's box rounded up to whole points.
    slack = opts.dpi / 72.0 + 1
    if abs(a[0] - b[0]) > slack or abs(a[1] - b[1]) > slack:
        note = "size %dx%d, vorn render %dx%d" % (a[0], a[1], b[0], b[1])
    if not opts.keep:
        for f in (job, ours, theirs):
            if os.path.exists(f):
                os.remove(f)
    return path, page, (share, mean, "%dx%d" % (a[0], a[1])), note, blocks


def main(argv):
    p = render_compare.page_arguments(__doc__, "vector", "vector, text, all, or a feature tag (with --corpus)")
    p.add_argument("--level", default="2", choices=LEVELS)
    p.add_argument("--gs", default="gs")
    p.add_argument("--block", type=float, default=9)
    p.add_argument("--min-ink", type=float, default=0.03)
    p.add_argument("--keep-ratio", type=float, default=0.5)
    p.add_argument("--max-missing", type=int)
    p.add_argument("--max-extra", type=int)
    p.add_argument("--with-images", action="store_true", help="keep pages with images and transparency")
    p.add_argument("--ps-option", action="append", default=[],
                   help="an option passed on to vorn ps (--preload, --ascii-hex, ...); may repeat")
    opts = p.parse_args(argv)
    corpus_files = select_files(opts)
    if not opts.files and not corpus_files:
        p.error("no files to compare")
    tasks = render_compare.page_tasks(opts, corpus_files)
    work = opts.keep or tempfile.mkdtemp(prefix="ps-compare-")
    os.makedirs(work, exist_ok=True)

    def judge(blocks):
        missing, extra = blocks
        bad = (opts.max_missing is not None and missing > opts.max_missing) or \
              (opts.max_extra is not None and extra > opts.max_extra)
        return ["%d" % missing, "%d" % extra], bad

    return render_compare.report_pages(opts, tasks, work, lambda *t: run_page(opts, work, *t), 2, judge)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
