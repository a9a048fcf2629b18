#!/usr/bin/env python3
"""Renders PDF pages with `vorn render` and with a reference renderer (`mutool draw`,
Ghostscript with --reference gs, or our own raster road without anti-aliasing with
--reference vorn-noaa, the reference of --road gdi) at the same resolution and reports, per
page, how far the two rasters are apart.

    tests/render_compare.py [options] FILE[:PAGES] ...
    tests/render_compare.py [options] --corpus DIR --select vector

PAGES is a page number or a list such as 1,3-5 (default: every page, at most --max-pages).
With --corpus, the files come from the corpus manifest (MANIFEST.tsv): --select vector takes
the files whose features show nothing but vector content (no fonts, images, groups, soft
masks or annotations, which other parts of the device draw), --select TAG the files with a
feature tag, --select imaging the files with images, patterns, shadings or transparency
and no text, annotations or form fields, --select all every file; encrypted files are opened with the manifest's user
password.

For each page one line, tab-separated:

    share   mean    size    file    page

share is the fraction of pixels that differ by more than --threshold (default 32) in any
channel, mean is the mean absolute difference over all channels (0..255), size is our raster
size (the comparison covers the area both rasters share; sizes that differ by more than one
pixel count as a failure). Pages that cannot be compared are reported in the first column:
"error" when vorn failed on the page (a failure), "unopened" when vorn could not open the
document or find the page (the reader's verdict, a failure only with --strict), and
"noref" when the reference renderer failed (nothing to compare).

Exit status: 0 when every compared page is within --max-share and --max-mean (when given)
and no page failed, 1 otherwise, 2 for bad arguments. Standard library only.
"""
import argparse
import concurrent.futures
import operator
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)


def read_pnm(path):
    """(width, height, rgb bytes) of a binary PBM, PGM or PPM file."""
    with open(path, "rb") as f:
        data = f.read()
    fields, pos = [], 2
    magic = data[:2]
    want = 3 if magic in (b"P5", b"P6") else 2
    while len(fields) < want:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos) + 1
            continue
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(int(data[start:pos]))
    pos += 1  # the single white-space byte before the samples
    w, h = fields[0], fields[1]
    body = data[pos:]
    if magic == b"P6":
        rgb = body[:3 * w * h]
    elif magic == b"P5":
        rgb = _grey_to_rgb(body[:w * h])
    elif magic == b"P4":
        stride = (w + 7) // 8
        grey = bytearray(w * h)
        for y in range(h):
            row = body[y * stride:(y + 1) * stride]
            for x in range(w):
                if not row[x >> 3] & (0x80 >> (x & 7)):
                    grey[y * w + x] = 255
        rgb = _grey_to_rgb(bytes(grey))
    else:
        raise ValueError("%s: not a binary PNM file" % path)
    if len(rgb) != 3 * w * h:
        raise ValueError("%s: truncated" % path)
    return w, h, rgb


def _grey_to_rgb(grey):
    out = bytearray(3 * len(grey))
    out[0::3] = grey
    out[1::3] = grey
    out[2::3] = grey
    return bytes(out)


# Byte tables: absolute differences above the threshold become 1.
def _over_table(threshold):
    return bytes(1 if v > threshold else 0 for v in range(256))


def compare(a, b, threshold):
    """(share, mean, size note) of two (w, h, rgb) rasters over their common area."""
    wa, ha, pa = a
    wb, hb, pb = b
    w, h = min(wa, wb), min(ha, hb)
    over = _over_table(threshold)
    differing = 0
    total_abs = 0
    for y in range(h):
        ra = pa[3 * wa * y:3 * wa * y + 3 * w]
        rb = pb[3 * wb * y:3 * wb * y + 3 * w]
        if ra == rb:
            continue
        d = bytes(map(abs, map(operator.sub, ra, rb)))
        total_abs += sum(d)
        t = d.translate(over)
        any_channel = bytes(map(operator.or_, map(operator.or_, t[0::3], t[1::3]), t[2::3]))
        differing += any_channel.count(1)
    pixels = max(w * h, 1)
    return differing / pixels, total_abs / (3.0 * pixels)


def parse_pages(text, count):
    pages = []
    for part in text.split(","):
        if "-" in part:
            lo, hi = part.split("-", 1)
            pages.extend(range(int(lo), int(hi) + 1))
        elif part:
            pages.append(int(part))
    return [p for p in pages if count is None or 1 <= p <= count]


def page_count(mutool, path, password):
    args = [mutool, "info"]
    if password:
        args += ["-p", password]
    r = subprocess.run(args + [path], capture_output=True, text=True, errors="replace")
    for line in r.stdout.splitlines():
        if line.startswith("Pages:"):
            try:
                return int(line.split(":", 1)[1])
            except ValueError:
                return None
    return None


# Tags of content that the compared renderer does not draw yet (or draws through other
# parts): files with any of them are not "vector" pages.
NON_VECTOR = ("font:", "img:", "transp:group", "transp:softmask", "transp:image-smask", "annot:", "form:")
# "imaging": files with images, patterns, shadings or transparency and no text, annotations
# or form fields.
IMAGING = ("img:", "pattern:", "shading:", "transp:")
NOT_IMAGING = ("font:", "annot:", "form:")


def manifest_files(corpus, select, exclude):
    out = []
    with open(os.path.join(corpus, "MANIFEST.tsv"), encoding="utf-8") as f:
        for line in f:
            if line.startswith("#") or line.startswith("path\t"):
                continue
            cols = line.rstrip("\n").split("\t")
            if len(cols) < 8:
                continue
            path, pages, password, features = cols[0], cols[2], cols[6], cols[7]
            tags = [t for t in features.split(",") if t]
            if not pages.isdigit() or int(pages) < 1 or path in exclude:
                continue
            if password == "?":
                continue
            if select == "vector":
                if any(t.startswith(NON_VECTOR) for t in tags):
                    continue
            elif select == "imaging":
                if not any(t.startswith(IMAGING) for t in tags) or any(t.startswith(NOT_IMAGING) for t in tags):
                    continue
            elif select != "all" and select not in tags:
                continue
            out.append((os.path.join(corpus, path), int(pages), "" if password == "-" else password))
    return out


def run_page(opts, work, path, page, password):
    base = os.path.join(work, "%s-%d" % (os.path.basename(path).replace(".", "_"), page))
    ours, theirs = base + "-vorn.ppm", base + "-ref.ppm"
    vargs = [opts.vorn, "render", path, "-p", str(page), "-r", str(opts.dpi), "-o", ours]
    road = getattr(opts, "road", None)
    if road:
        vargs += ["--road", road]
    reference = getattr(opts, "reference", "mutool")
    if reference == "vorn-noaa":
        # Our own raster road without anti-aliasing: the reference of the GDI road, whose
        # raster and GDI drawing are not anti-aliased.
        margs = [opts.vorn, "render", path, "-p", str(page), "-r", str(opts.dpi), "--no-aa", "-o", theirs]
        if password:
            margs += ["--user-password", password]
    elif reference == "gs":
        # Anti-aliased as ours and mutool's are; the page's own size, its crop box.
        margs = [opts.gs, "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=ppmraw", "-r%g" % opts.dpi,
                 "-dTextAlphaBits=4", "-dGraphicsAlphaBits=4", "-dUseCropBox", "-dFirstPage=%d" % page,
                 "-dLastPage=%d" % page, "-sOutputFile=" + theirs]
        if password:
            margs += ["-sPDFPassword=" + password]
        margs += [path]
    else:
        margs = [opts.mutool, "draw", "-q", "-r", str(opts.dpi), "-o", theirs]
        if password:
            margs += ["-p", password]
        margs += [path, str(page)]
    if password:
        vargs += ["--user-password", password]
    try:
        v = subprocess.run(vargs, capture_output=True, timeout=opts.timeout)
        m = subprocess.run(margs, capture_output=True, timeout=opts.timeout)
    except subprocess.TimeoutExpired:
        return (path, page, None, ("error", "timeout"))
    if v.returncode != 0 or not os.path.exists(ours):
        err = v.stderr.decode("utf-8", "replace")
        unopened = v.returncode == 1 and (": error code " in err or "vorn render: no page" in err)
        last = err.strip().splitlines()[-1] if err.strip() else ""
        return (path, page, None, ("unopened" if unopened else "error", "vorn status %d: %s" % (v.returncode, last)))
    if m.returncode != 0 or not os.path.exists(theirs):
        return (path, page, None, ("noref", "%s status %d" % (reference, m.returncode)))
    a, b = read_pnm(ours), read_pnm(theirs)
    share, mean = compare(a, b, opts.threshold)
    size = "%dx%d" % (a[0], a[1])
    note = None
    if abs(a[0] - b[0]) > 1 or abs(a[1] - b[1]) > 1:
        note = "size %s, reference %dx%d" % (size, b[0], b[1])
    if not opts.keep:
        os.remove(ours)
        os.remove(theirs)
    return (path, page, (share, mean, size), note)


def outside_tolerance(opts, share, mean, note):
    """Whether a compared page fails: a note (sizes apart) or a figure above its limit."""
    return (note is not None or (opts.max_share is not None and share > opts.max_share) or
            (opts.max_mean is not None and mean > opts.max_mean))


def page_tasks(opts, corpus_files):
    """(path, page, password) of each page to compare: the FILE[:PAGES] arguments, then the
    corpus files (path, page count, password); at most --max-pages of a file whose pages are
    not named."""
    jobs = []  # (path, pages or None, password)
    for spec in opts.files:
        path, _, pages = spec.partition(":") if not os.path.exists(spec) else (spec, "", "")
        jobs.append((path, pages or None, ""))
    for path, count, password in corpus_files:
        jobs.append((path, "1-%d" % min(count, opts.max_pages), password))
    tasks = []
    for path, pages, password in jobs:
        if pages is None:
            count = page_count(opts.mutool, path, password) or 1
            pages = "1-%d" % min(count, opts.max_pages)
        for page in parse_pages(pages, None):
            tasks.append((path, page, password))
    return tasks


def report_pages(opts, tasks, work, run, extra_columns=0, judge=None):
    """Runs run(path, page, password) for each task on opts.jobs threads and prints a row a page,
    in task order: the extra columns, share, mean, size, the file, the page, then the note and
    FAIL. run gives (path, page, result, note, extra), result None when nothing was compared;
    judge(extra) gives the extra columns' texts and whether they fail the page. Removes the
    work folder unless it is kept; returns the exit status."""
    failed = compared = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(opts.jobs, 1)) as pool:
        futures = [pool.submit(run, *t) for t in tasks]
        for fut in futures:
            path, page, result, note, extra = fut.result()
            name = os.path.relpath(path, opts.corpus) if opts.corpus and path.startswith(opts.corpus) else path
            if result is None:
                kind, text = note
                print("\t".join([kind] + ["-"] * (extra_columns + 2) + [name, str(page), text]))
                failed += kind == "error" or (kind == "unopened" and getattr(opts, "strict", False))
                continue
            share, mean, size = result
            columns, bad = judge(extra) if judge else ([], False)
            compared += 1
            bad = bad or outside_tolerance(opts, share, mean, note)
            failed += bad
            print("\t".join(columns + ["%.5f" % share, "%.3f" % mean, size, name, str(page)]) +
                  ("\t" + note if note else "") + ("\tFAIL" if bad else ""))
            sys.stdout.flush()
    if not opts.keep:
        shutil.rmtree(work, ignore_errors=True)
    print("%d pages, %d compared, %d failed or outside the tolerance" % (len(tasks), compared, failed))
    return 1 if failed else 0


def page_arguments(doc, select, select_help):
    """The parser of the options both comparison scripts take: doc is the script's text (its
    first paragraph describes it), select the --select default."""
    p = argparse.ArgumentParser(description=doc.split("\n\n")[0],
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("files", nargs="*", help="FILE or FILE:PAGES")
    p.add_argument("--vorn", default=os.path.join(TOP, "build", "release", "tools", "vorn"))
    p.add_argument("--mutool", default=shutil.which("mutool") or "mutool")
    p.add_argument("-r", "--dpi", type=float, default=150)
    p.add_argument("--threshold", type=int, default=32)
    p.add_argument("--corpus", help="corpus folder holding MANIFEST.tsv")
    p.add_argument("--select", default=select, help=select_help)
    p.add_argument("--max-pages", type=int, default=10, help="pages per file when none are named")
    p.add_argument("--max-share", type=float, help="fail when a page's share exceeds this")
    p.add_argument("--max-mean", type=float, help="fail when a page's mean difference exceeds this")
    p.add_argument("--exclude", action="append", default=[], help="a manifest path to leave out (repeatable)")
    p.add_argument("--keep", help="keep the rasters in this folder")
    p.add_argument("--jobs", type=int, default=min(6, os.cpu_count() or 1))
    p.add_argument("--road", choices=("bitmap", "dc", "gdi"), help="vorn render's road (default: bitmap)")
    p.add_argument("--reference", choices=("mutool", "gs", "vorn-noaa"), default="mutool",
                   help="the reference renderer (vorn-noaa: vorn render --no-aa, for --road gdi)")
    p.add_argument("--timeout", type=float, default=120)
    return p


def main(argv):
    p = page_arguments(__doc__, "vector", "vector, imaging, all, or a feature tag (with --corpus)")
    p.add_argument("--strict", action="store_true", help="documents vorn cannot open count as failures")
    p.add_argument("--gs", default=shutil.which("gs") or "gs")
    opts = p.parse_args(argv)

    corpus_files = manifest_files(opts.corpus, opts.select, set(opts.exclude)) if opts.corpus else []
    if not opts.files and not corpus_files:
        p.error("no files to compare")
    tasks = page_tasks(opts, corpus_files)
    work = opts.keep or tempfile.mkdtemp(prefix="render-compare-")
    os.makedirs(work, exist_ok=True)

    return report_pages(opts, tasks, work, lambda *t: run_page(opts, work, *t) + (None,))


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
