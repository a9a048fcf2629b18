#!/usr/bin/env python3
"""The text `vorn text` extracts against MuPDF's: per page, the share of the words of
`mutool draw -F stext` that `vorn text --words` gives with the same text and the same place,
and the order of the words against `mutool draw -F txt`.

    tests/textextract_compare.py [options] FILE[:PAGES] ...
    tests/textextract_compare.py [options] --corpus DIR [--select text|TAG] [--shard I/N]

--select text (the default with --corpus) takes the corpus files that use fonts and have no
annotations or form fields, as tests/text_compare.py does.

A reference word is a run of characters of an stext line between spaces. It is found when a
word of ours (not matched before) has the same text, its left and right ends within --x-tol
points (default 1) of the reference's, and its baseline within --base-tol (default 0.15) of
the font size of the reference's. Our boxes run from the font's ascent to its descent (of
the font descriptor, 0.95 and -0.35 without one), the reference's from the font program's
metrics, so our baseline is estimated from our box in two ways, either of which may hold:
where the reference's baseline lies in its own box (the two boxes agree for most embedded
fonts), and a quarter of our box's height above its bottom (a font's descent is a fifth to
a quarter of its box). Words of lines that do not run left to right are compared by their
box centres (within the font size) instead.

The order is the longest common subsequence of the words (split at white space) of `vorn
text` and of `mutool draw -F txt`, as a share of the reference's words.

With --find N, `vorn find` is checked on each page too: for up to N sampled words (of four
Latin-1 letters or more, that occur on the page only as whole words) it must give as many
matches as the lines of `-F txt` hold, each within the tolerances of a reference word of
that text; a string that no line holds and one across the end of one of our lines must not
be found. The page's note then says "find: ..." for every check that failed.

For each page one line, tab-separated:

    found  words  order  file  page  [note]

then the totals over all pages. Exit status: 0 when every compared page has at least
--min-found and --min-order (when given) and no page failed; 1 otherwise; 2 for bad
arguments. Standard library only.
"""
import argparse
import concurrent.futures
import os
import subprocess
import sys
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import render_compare  # noqa: E402
import text_compare  # noqa: E402


def run(args, timeout):
    r = subprocess.run(args, capture_output=True, timeout=timeout)
    return r.returncode, r.stdout.decode("utf-8", "replace"), r.stderr.decode("utf-8", "replace")


class Word:
    __slots__ = ("text", "x0", "y0", "x1", "y1", "base", "size", "horizontal")

    def __init__(self, text, x0, y0, x1, y1, base=None, size=None, horizontal=True):
        self.text, self.x0, self.y0, self.x1, self.y1 = text, x0, y0, x1, y1
        self.base, self.size, self.horizontal = base, size, horizontal


def reference_words(stext):
    """The words of MuPDF's structured text: runs of characters between spaces of a line."""
    root = ET.fromstring(stext)
    out = []
    for line in root.iter("line"):
        direction = line.get("dir", "1 0").split()
        horizontal = abs(float(direction[0]) - 1) < 1e-3 and abs(float(direction[1])) < 1e-3
        chars = []
        for font in line.iter("font"):
            size = float(font.get("size", "0"))
            for ch in font.iter("char"):
                q = [float(v) for v in ch.get("quad").split()]
                chars.append((ch.get("c", ""), q, float(ch.get("y")), size))
        chars.append((" ", None, 0, 0))
        run_ = []
        for c, q, base, size in chars:
            if c.isspace() or not c:
                if run_:
                    xs = [v for _, qq, _, _ in run_ for v in qq[0::2]]
                    ys = [v for _, qq, _, _ in run_ for v in qq[1::2]]
                    text = "".join(cc for cc, _, _, _ in run_)
                    out.append(Word(text, min(xs), min(ys), max(xs), max(ys), run_[0][2], run_[0][3], horizontal))
                run_ = []
            else:
                run_.append((c, q, base, size))
    return out


def our_words(text):
    out = []
    for line in text.splitlines():
        parts = line.split(" ", 5)
        if len(parts) == 6:
            out.append(Word(parts[5], *map(float, parts[1:5])))
    return out


QUARTER = 0.25


def matches(ref, ours, x_tol, base_tol):
    if not ref.horizontal:
        cx, cy = (ref.x0 + ref.x1) / 2, (ref.y0 + ref.y1) / 2
        ox, oy = (ours.x0 + ours.x1) / 2, (ours.y0 + ours.y1) / 2
        return abs(cx - ox) <= max(ref.size, 1) and abs(cy - oy) <= max(ref.size, 1)
    if abs(ref.x0 - ours.x0) > x_tol or abs(ref.x1 - ours.x1) > x_tol:
        return False
    tol = base_tol * max(ref.size, 1)
    height = ref.y1 - ref.y0
    share = (ref.base - ref.y0) / height if height > 0 else 1.0
    return (abs(ours.y0 + (ours.y1 - ours.y0) * share - ref.base) <= tol or
            abs(ours.y1 - QUARTER * (ours.y1 - ours.y0) - ref.base) <= tol)


def found_words(refs, ours, x_tol, base_tol):
    by_text = {}
    for w in ours:
        by_text.setdefault(w.text, []).append(w)
    found = 0
    for ref in refs:
        for i, w in enumerate(by_text.get(ref.text, ())):
            if matches(ref, w, x_tol, base_tol):
                found += 1
                del by_text[ref.text][i]
                break
    return found


def lcs_length(a, b):
    """Longest common subsequence of two sequences, bit-parallel over a."""
    if not a or not b:
        return 0
    masks = {}
    for i, x in enumerate(a):
        masks[x] = masks.get(x, 0) | (1 << i)
    full = (1 << len(a)) - 1
    v = full
    for y in b:
        u = v & masks.get(y, 0)
        v = ((v + u) | (v - u)) & full
    return len(a) - bin(v).count("1")


def find_boxes(opts, path, page, password, text):
    args = [opts.vorn, "find", path, text, "-p", str(page)] + (["--user-password", password] if password else [])
    status, out, _ = run(args, opts.timeout)
    boxes = []
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 5:
            boxes.append(Word(text, *map(float, parts[1:5])))
    return status, boxes


def check_find(opts, path, page, password, refs, txt, our_text):
    """The failures of vorn find on sampled words of the page (a list of texts)."""
    problems = []
    lines = txt.splitlines()
    whole = {}
    for r in refs:
        whole.setdefault(r.text, []).append(r)
    samples = []
    for word, places in sorted(whole.items(), key=lambda kv: (-len(kv[0]), kv[0])):
        if len(word) < 4 or not all(c.isalpha() and ord(c) <= 0xFF for c in word):
            continue
        count = sum(line.count(word) for line in lines)
        if count != len(places) or count != sum(w == word for line in lines for w in line.split()):
            continue  # inside other words too
        samples.append((word, places))
    step = max(1, len(samples) // max(opts.find, 1))
    for word, places in samples[::step][:opts.find]:
        status, boxes = find_boxes(opts, path, page, password, word)
        if len(boxes) != len(places):
            problems.append("%s: %d matches, %d in the text" % (word, len(boxes), len(places)))
            continue
        left = list(places)
        for box in boxes:
            near = [r for r in left if matches(r, box, opts.x_tol, opts.base_tol)]
            if not near:
                problems.append("%s: a match at %.2f %.2f far from the reference's" % (word, box.x0, box.y0))
                break
            left.remove(near[0])
    # A string no line holds, and one across the end of one of our lines.
    status, boxes = find_boxes(opts, path, page, password, "qzxvj absent")
    if boxes or status != 1:
        problems.append("an absent string was found")
    ours = [line for line in our_text.splitlines() if line.strip() and "\f" not in line]
    for a, b in zip(ours, ours[1:]):
        if not a.split() or not b.split():
            continue
        across = a.split()[-1] + " " + b.split()[0]
        if len(across) > 40 or any(across in line for line in ours) or any(ord(c) > 0xFF for c in across):
            continue
        status, boxes = find_boxes(opts, path, page, password, across)
        if boxes:
            problems.append("found across a line end: %s" % across)
        break
    return problems


def compare_page(opts, path, page, password):
    vpw = ["--user-password", password] if password else []
    mpw = ["-p", password] if password else []
    try:
        sw, words_out, err = run([opts.vorn, "text", path, "-p", str(page), "--words"] + vpw, opts.timeout)
        st, text_out, _ = run([opts.vorn, "text", path, "-p", str(page)] + vpw, opts.timeout)
        ms, stext, _ = run([opts.mutool, "draw", "-q", "-F", "stext", "-o", "-"] + mpw + [path, str(page)],
                           opts.timeout)
        mt, txt, _ = run([opts.mutool, "draw", "-q", "-F", "txt", "-o", "-"] + mpw + [path, str(page)], opts.timeout)
    except subprocess.TimeoutExpired:
        return path, page, None, "error: timeout"
    if sw != 0 or st != 0:
        last = err.strip().splitlines()[-1] if err.strip() else ""
        kind = "unopened" if "error code" in err or "no page" in err else "error"
        return path, page, None, "%s: vorn status %d: %s" % (kind, sw or st, last)
    if ms != 0 or mt != 0:
        return path, page, None, "noref: mutool status %d" % (ms or mt)
    try:
        refs = reference_words(stext)
    except ET.ParseError as e:
        return path, page, None, "noref: stext: %s" % e
    ours = our_words(words_out)
    found = found_words(refs, ours, opts.x_tol, opts.base_tol)
    theirs_seq, ours_seq = txt.split(), text_out.split()
    order = lcs_length(theirs_seq, ours_seq)
    note = None
    if opts.find:
        problems = check_find(opts, path, page, password, refs, txt, text_out)
        if problems:
            note = "find: " + "; ".join(problems)
    return path, page, (found, len(refs), order, len(theirs_seq)), note


def main(argv):
    p = render_compare.page_arguments(__doc__, "text", "text, all, or a feature tag (with --corpus)")
    p.add_argument("--x-tol", type=float, default=1.0)
    p.add_argument("--base-tol", type=float, default=0.15)
    p.add_argument("--min-found", type=float, help="fail a page whose share of words found is below this")
    p.add_argument("--min-order", type=float, help="fail a page whose word order share is below this")
    p.add_argument("--shard", help="I/N: only every N-th page, starting with the I-th (from 0)")
    p.add_argument("--find", type=int, default=0, help="check vorn find on up to N sampled words a page")
    opts = p.parse_args(argv)

    corpus_files = text_compare.text_files(opts.corpus, opts.select, set(opts.exclude)) if opts.corpus else []
    if not opts.files and not corpus_files:
        p.error("no files to compare")
    tasks = render_compare.page_tasks(opts, corpus_files)
    if opts.shard:
        i, n = (int(v) for v in opts.shard.split("/"))
        tasks = tasks[i::n]

    failed = compared = 0
    totals = [0, 0, 0, 0]
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(opts.jobs, 1)) as pool:
        futures = [pool.submit(compare_page, opts, *t) for t in tasks]
        for fut in futures:
            path, page, result, note = fut.result()
            name = os.path.relpath(path, opts.corpus) if opts.corpus and path.startswith(opts.corpus) else path
            if result is None:
                print("\t".join(["-", "-", "-", name, str(page), note]))
                failed += note.startswith("error")
                continue
            found, words, order, ref_order = result
            compared += 1
            for k, v in enumerate(result):
                totals[k] += v
            share = found / words if words else 1.0
            order_share = order / ref_order if ref_order else 1.0
            bad = ((opts.min_found is not None and share < opts.min_found) or
                   (opts.min_order is not None and order_share < opts.min_order) or note is not None)
            failed += bad
            print("\t".join(["%.4f" % share, "%d" % words, "%.4f" % order_share, name, str(page)]) +
                  ("\t" + note if note else "") + ("\tFAIL" if bad else ""))
            sys.stdout.flush()
    found_share = totals[0] / totals[1] if totals[1] else 1.0
    order_share = totals[2] / totals[3] if totals[3] else 1.0
    print("%d pages, %d compared, %d failed; words found %d of %d (%.4f), order %d of %d (%.4f)" %
          (len(tasks), compared, failed, totals[0], totals[1], found_share, totals[2], totals[3], order_share))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
