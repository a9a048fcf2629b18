#!/usr/bin/env python3
"""What independent tools say of every corpus file, for the document and page query tests:
one line per file that qpdf and mutool both read, tab-separated:

    path  pages  linearized  header  clean  xref-stream  page sizes

pages: `qpdf --show-npages`; page sizes: "W H R" per page, separated by ";", from `mutool
pages`: the CropBox (else the MediaBox) clamped to the MediaBox, each side rounded up, Rotate
taken mod 360, the sides swapped for a Rotate of 90 or 270; linearized: 1 when the first
object after the header is a dictionary with a positive /Linearized number; header: the
offset of "%PDF-" in the first 1024 bytes (0 without one); clean: 1 when the manifest records
no finding of `qpdf --check`; xref-stream: 1 when the manifest has the struct:xref-stream tag.
A file on which a tool takes more than 5 seconds is left out.

    tests/api/query_oracle.py CORPUS [--jobs N]

Standard library only.
"""
import argparse
import concurrent.futures
import math
import os
import re
import subprocess
import sys


def run(args):
    try:
        r = subprocess.run(args, capture_output=True, timeout=5)
    except subprocess.TimeoutExpired:
        return None
    return r.stdout.decode("utf-8", "replace") if r.returncode in (0, 3) else None


def boxes(text):
    """(media, crop or None, rotate) per page of `mutool pages` output."""
    pages = []
    for block in re.findall(r"<page pagenum=\"\d+\">(.*?)</page>", text, re.S):
        def box(name):
            m = re.search(r"<%s l=\"([^\"]+)\" b=\"([^\"]+)\" r=\"([^\"]+)\" t=\"([^\"]+)\"" % name, block)
            return [float(v) for v in m.groups()] if m else None
        rot = re.search(r"<Rotate v=\"(-?\d+)\"", block)
        pages.append((box("MediaBox"), box("CropBox"), int(rot.group(1)) if rot else 0))
    return pages


def page_size(media, crop, rotate):
    if media is None:
        return None
    ml, mr = sorted((media[0], media[2]))
    mb, mt = sorted((media[1], media[3]))
    l, b, r, t = ml, mb, mr, mt
    if crop is not None:
        cl, cr = sorted((crop[0], crop[2]))
        cb, ct = sorted((crop[1], crop[3]))
        l, r = min(max(cl, ml), mr), min(max(cr, ml), mr)
        b, t = min(max(cb, mb), mt), min(max(ct, mb), mt)
    w, h = math.ceil(r - l), math.ceil(t - b)
    rotate %= 360
    if rotate in (90, 270):
        w, h = h, w
    return w, h, rotate


def first_object_linearized(data):
    at = data.find(b"%PDF-", 0, 1024)
    head = data[max(at, 0):max(at, 0) + 4096]
    m = re.search(rb"(\d+)\s+(\d+)\s+obj\s*<<(.*?)>>", head, re.S)
    if not m:
        return 0
    v = re.search(rb"/Linearized\s+([-+]?[0-9.]+)", m.group(3))
    try:
        return 1 if v and float(v.group(1)) > 0 else 0
    except ValueError:
        return 0


def one(corpus, row):
    path, password, features = row
    full = os.path.join(corpus, path)
    pw_q = ["--password=" + password] if password else []
    pw_m = ["-p", password] if password else []
    npages = run(["qpdf", "--show-npages"] + pw_q + [full])
    pages = run(["mutool", "pages"] + pw_m + [full])
    if npages is None or pages is None:
        return None
    try:
        count = int(npages.split()[0])
    except (ValueError, IndexError):
        return None
    sizes = [page_size(*p) for p in boxes(pages)]
    if len(sizes) != count or any(s is None for s in sizes):
        return None
    with open(full, "rb") as f:
        data = f.read()
    at = data.find(b"%PDF-", 0, 1024)
    tags = features.split(",")
    return "\t".join([path, str(count), str(first_object_linearized(data)), str(max(at, 0)),
                      "0" if any(t.startswith("qpdf-check:") for t in tags) else "1",
                      "1" if "struct:xref-stream" in tags else "0",
                      ";".join("%d %d %d" % s for s in sizes)])


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("corpus")
    p.add_argument("--jobs", type=int, default=6)
    opts = p.parse_args(argv)
    rows = []
    with open(os.path.join(opts.corpus, "MANIFEST.tsv"), encoding="utf-8") as f:
        for line in f:
            cols = line.rstrip("\n").split("\t")
            if line.startswith("#") or cols[0] == "path" or len(cols) < 8 or cols[6] == "?":
                continue
            rows.append((cols[0], "" if cols[6] == "-" else cols[6], cols[7]))
    with concurrent.futures.ThreadPoolExecutor(max_workers=opts.jobs) as pool:
        for line in pool.map(lambda r: one(opts.corpus, r), rows):
            if line:
                print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
