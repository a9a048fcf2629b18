#!/usr/bin/env python3
"""Decoding as a user waits for it: `vorn decode` against the reference decoders as installed,
whole processes on the same coded data, in one run.

    bench/codec_compare.py [BUILD_DIR] [--runs N] [--keep DIR] [--only WORD]

BUILD_DIR holds tools/vorn (default build/release). The inputs are made first (in a
temporary folder, or DIR with --keep, reused when present):

- JPEG, 6000 x 4000 (24 megapixels): baseline 4:2:0 at quality 85, progressive, grey, and
  4:4:4 at quality 92, coded by cjpeg from a synthetic photograph (gradients, texture and
  noise); the reference is djpeg as installed (its SIMD code and default options);
- JPEG 2000, the same picture: reversible 5-3 (lossless) and irreversible 9-7 at 20:1, coded
  by opj_compress; the reference is opj_decompress -threads 1;
- JBIG2: the pages of bench/make_jbig2_inputs.py; the reference is jbig2dec -e;
- CCITT: a 300 dpi text page coded by libtiff in Group 4, Group 3 1-D and 2-D; the
  reference is libtiff (tiffcp -c none).

Each run is a whole process launched through `/usr/bin/time -f %M` (the child's own peak
memory), the two tools interleaved run by run; wall and CPU time are the best of --runs,
nothing subtracted. Both write the decoded image to a file. Ratios are ours / theirs:
below 1 is faster. The machine may be shared: figures are noisy; best-of-N and
interleaving damp that, they do not remove it."""
import argparse
import math
import os
import random
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(TOP, "tests", "fixtures"))
from render_compare import TIME, launch  # noqa: E402
from gen_ccitt import tiff_strip  # noqa: E402

W, H = 6000, 4000


def run(args, **kw):
    subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True, **kw)


def photo_ppm(path):
    """A photograph-like RGB image: smooth gradients and blobs with fine texture and noise,
    made from a few hundred distinct rows so that it is quick to write."""
    rnd = random.Random(7)
    base_rows = []
    for k in range(64):
        row = bytearray(3 * W)
        phase = rnd.random() * 6.28
        for x in range(W):
            t = x / W
            v = 0.5 + 0.35 * math.sin(6.28 * t * 3 + phase) + 0.1 * math.sin(x / 7.0 + k)
            n = rnd.randrange(-12, 13)
            row[3 * x] = max(0, min(255, int(255 * v) + n))
            row[3 * x + 1] = max(0, min(255, int(200 * (1 - t) + 40 * math.cos(x / 31.0 + phase)) + n))
            row[3 * x + 2] = max(0, min(255, int(128 + 100 * math.sin(x / 211.0 + k / 9.0)) + rnd.randrange(-20, 21)))
        base_rows.append(bytes(row))
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (W, H))
        for y in range(H):
            r = base_rows[(y * 37 + y // 64) % 64]
            shift = 3 * ((y * 13) % 97)
            f.write(r[shift:] + r[:shift])


def make_inputs(work):
    """(kind, name, input path, our argv, our stdin, their argv) of every comparison."""
    out = os.path.join(work, "out")
    jobs = []
    photo = os.path.join(work, "photo.ppm")
    if not os.path.exists(photo):
        photo_ppm(photo)
    for name, opts in (("baseline-420-q85", ["-quality", "85"]), ("progressive", ["-quality", "85", "-progressive"]),
                       ("grey", ["-quality", "85", "-grayscale"]), ("444-q92", ["-quality", "92", "-sample", "1x1"])):
        path = os.path.join(work, name + ".jpg")
        if not os.path.exists(path):
            run(["cjpeg"] + opts + ["-outfile", path, photo])
        jobs.append(("JPEG", name, path, ["decode", "DCTDecode"], path, ["djpeg", "-outfile", out + ".ppm", path]))
    for name, opts in (("5-3-lossless", []), ("9-7-20to1", ["-I", "-r", "20"])):
        path = os.path.join(work, name + ".jp2")
        if not os.path.exists(path):
            run(["opj_compress", "-i", photo, "-o", path] + opts)
        jobs.append(("JPEG 2000", name, path, ["decode", "JPXDecode"], path,
                     ["opj_decompress", "-threads", "1", "-i", path, "-o", out + ".ppm"]))
    jbig2 = os.path.join(work, "jbig2")
    if not os.path.exists(os.path.join(jbig2, "page_generic.jb2")):
        run([sys.executable, os.path.join(HERE, "make_jbig2_inputs.py"), jbig2])
    for n in sorted(os.listdir(jbig2)):
        if n.endswith(".jb2"):
            path = os.path.join(jbig2, n)
            jobs.append(("JBIG2", n[:-4], path, ["decode", "JBIG2Decode"], path,
                         ["jbig2dec", "-q", "-e", "-t", "pbm", "-o", out + ".pbm", path]))
    pbm = os.path.join(work, "text.pbm")
    corpus = os.environ.get("VORN_CORPUS") or os.path.join(TOP, "..", "shared", "corpus")
    if not os.path.exists(pbm):
        run(["mutool", "draw", "-q", "-r", "300", "-c", "mono", "-o", pbm,
             os.path.join(corpus, "public/ccitt/pdfjs__issue5747.pdf"), "1"])
    tif = os.path.join(work, "text.tif")
    if not os.path.exists(tif):
        run(["ppm2tiff", pbm, tif])
    for scheme, k in (("g4", -1), ("g3:1d", 0), ("g3:2d", 1)):
        coded = os.path.join(work, "text-%s.tif" % scheme.replace(":", "-"))
        if not os.path.exists(coded):
            run(["tiffcp", "-c", scheme, "-r", "100000", tif, coded])
        data, width, height = tiff_strip(coded)
        raw = coded[:-4] + ".fax"
        with open(raw, "wb") as f:
            f.write(data)
        params = "<< /K %d /Columns %d /Rows %d /BlackIs1 true >>" % (k, width, height)
        jobs.append(("CCITT", scheme, raw, ["decode", "CCITTFaxDecode", "--params", params], raw,
                     ["tiffcp", "-c", "none", coded, out + ".tif"]))
    return jobs


def launch_with_files(args, stdin_path, stdout_path, mem, timeout):
    """launch() with standard input and output bound to files."""
    fin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
    fout = open(stdout_path, "wb") if stdout_path else subprocess.DEVNULL
    try:
        return launch(args, mem, timeout, stdin=fin, stdout=fout)
    finally:
        for f in (fin, fout):
            if f is not subprocess.DEVNULL:
                f.close()


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("build", nargs="?", default=os.path.join(TOP, "build", "release"))
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--keep", help="make (or reuse) the inputs in this folder")
    p.add_argument("--timeout", type=float, default=120)
    p.add_argument("--only", help="run only the inputs whose codec or name contains WORD (e.g. JPEG, g4)")
    opts = p.parse_args(argv)
    for tool in ("cjpeg", "djpeg", "opj_compress", "opj_decompress", "jbig2dec", "ppm2tiff", "tiffcp", "mutool"):
        if not shutil.which(tool):
            sys.exit(tool + " is needed")
    if not os.access(TIME, os.X_OK):
        sys.exit("%s is needed (Debian package time)" % TIME)
    vorn = os.path.join(opts.build, "tools", "vorn")
    work = opts.keep or tempfile.mkdtemp(prefix="codec-bench-")
    os.makedirs(work, exist_ok=True)
    try:
        jobs = make_inputs(work)
        mem = os.path.join(work, "mem.txt")
        ours_out = os.path.join(work, "ours.raw")
        print("whole processes, best of %d, interleaved (ratio ours / theirs; below 1 is faster)" % opts.runs)
        head = "%-10s %-22s %9s %9s %6s %9s %9s %6s %8s %8s"
        print(head % ("codec", "input", "vorn s", "ref s", "wall", "vorn cpu", "ref cpu", "cpu", "vorn MB", "ref MB"))
        by_kind = {}
        if opts.only:
            jobs = [j for j in jobs if opts.only.lower() in (j[0] + " " + j[1]).lower()]
        for kind, name, path, ours, stdin, theirs in jobs:
            best = {"v": [float("inf"), float("inf"), 0, 0], "r": [float("inf"), float("inf"), 0, 0]}
            for _ in range(opts.runs):
                rv = launch_with_files([vorn] + ours, stdin, ours_out, mem, opts.timeout)
                rr = launch_with_files(theirs, None, None, mem, opts.timeout)
                for key, r in (("v", rv), ("r", rr)):
                    if r is None:
                        continue
                    b = best[key]
                    b[0], b[1], b[2], b[3] = min(b[0], r[0]), min(b[1], r[1]), max(b[2], r[2]), r[3]
            v, r = best["v"], best["r"]
            note = "" if v[3] == 0 else "  (vorn exit %s)" % v[3]
            print("%-10s %-22s %9.3f %9.3f %6.2f %9.3f %9.3f %6.2f %8.1f %8.1f%s" % (
                kind, name, v[0], r[0], v[0] / r[0], v[1], r[1], v[1] / r[1], v[2] / 1024, r[2] / 1024, note),
                flush=True)
            by_kind.setdefault(kind, []).append((v[0] / r[0], v[1] / r[1]))
        print()
        for kind, ratios in by_kind.items():
            gm = lambda xs: math.exp(sum(math.log(x) for x in xs) / len(xs))
            print("%-10s geometric mean: wall %.2f, cpu %.2f (%d inputs)" %
                  (kind, gm([a for a, _ in ratios]), gm([b for _, b in ratios]), len(ratios)))
    finally:
        if not opts.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main(sys.argv[1:])
