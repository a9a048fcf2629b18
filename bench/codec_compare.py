#!/usr/bin/env python3
"""Decoding speed of the fax and JPEG streams against djpeg and libtiff, on the same images.

    bench/codec_compare.py BUILD_DIR

BUILD_DIR is a tree configured with -DVORN_BENCH=ON in which bench_codec is built. Inputs:
page renderings of corpus files (mutool draw) coded with cjpeg (baseline, 4:4:4, progressive,
grey) and with libtiff (Group 4, Group 3 1-D and 2-D), plus the JPEG and fax images of the
corpus files; a synthetic image stands in when the corpus is absent.

Times are CPU times (the machine may be shared). Ours is bench_codec's per-decode time (in
process, from memory, best of three repetitions). djpeg is timed as a process (-dct int
-nosmooth: an integer inverse transform and replication upsampling, like ours), once with
JSIMD_FORCENONE=1 (scalar) and once with its SIMD code; tiffcp -c none stands for libtiff's
decoder. Process times are the best of several runs minus the best time of the same tool on a
tiny image (start-up). Ratios are ours / theirs: below 1 is faster."""
import json
import math
import os
import resource
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(TOP, "tests", "fixtures"))
from gen_ccitt import tiff_strip  # noqa: E402


def run(args, env=None, stdout=subprocess.DEVNULL):
    return subprocess.run(args, env=env, stdout=stdout, stderr=subprocess.DEVNULL, check=True)


def best_time(args, env=None, budget=1.5, min_runs=5, max_runs=50):
    """Best CPU time (user + system) of a child process over several runs."""
    best, spent, runs = float("inf"), 0.0, 0
    while runs < min_runs or (spent < budget and runs < max_runs):
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        run(args, env)
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        d = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
        best, spent, runs = min(best, d), spent + d, runs + 1
    return best


def corpus_dir():
    d = os.environ.get("VORN_CORPUS") or os.path.join(TOP, "..", "shared", "corpus")
    return d if os.path.exists(os.path.join(d, "MANIFEST.tsv")) else None


def synthetic_ppm(path, width, height):
    rows = []
    for y in range(height):
        row = bytearray(width * 3)
        cy = math.cos(y / 37.0)
        for x in range(0, width):
            v = int(127 + 120 * math.sin(x / 23.0) * cy)
            row[3 * x] = v
            row[3 * x + 1] = (x * 255) // width
            row[3 * x + 2] = ((x ^ y) & 0xff) if (x // 64 + y // 64) & 1 else (y * 255) // height
        rows.append(bytes(row))
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (width, height) + b"".join(rows))


def synthetic_pbm(path, width, height):
    """A page-like bitmap: lines of "text" (short black runs) between white bands."""
    import random
    rnd = random.Random(5)
    bpr = (width + 7) // 8
    lines = []
    for _ in range(64):
        row = bytearray(bpr)
        x = 200
        while x < width - 200:
            x += rnd.choice((3, 5, 9, 14, 40))
            run = rnd.choice((2, 3, 4, 6))
            for i in range(x, min(x + run, width)):
                row[i >> 3] |= 0x80 >> (i & 7)
            x += run
        lines.append(bytes(row))
    body = b"".join(lines[(y * 7) % 64] if 6 <= y % 40 < 30 else bytes(bpr) for y in range(height))
    with open(path, "wb") as f:
        f.write(b"P4\n%d %d\n" % (width, height) + body)


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(TOP, "build", "release"))
    bench = os.path.join(build, "bench", "bench_codec")
    if not os.path.exists(bench):
        sys.exit("bench_codec not found: configure %s with -DVORN_BENCH=ON and build it" % build)
    for tool in ("cjpeg", "djpeg", "ppm2tiff", "tiffcp", "mutool"):
        if not shutil.which(tool):
            sys.exit(tool + " is needed")
    work = tempfile.mkdtemp(prefix="codec-bench-")
    jpegs, faxes = [], []  # (name, path) / (name, tif path, raw path, k, width, height)
    corpus = corpus_dir()

    # Page images: renderings of corpus pages with pictures, else a synthetic one.
    pages = []
    if corpus:
        for rel, dpi in (("public/images-colour/pypdf__pdflatex-image.pdf", 300),
                         ("public/transparency/pdfjs__alphatrans.pdf", 200)):
            ppm = os.path.join(work, os.path.basename(rel)[:-4] + ".ppm")
            run(["mutool", "draw", "-q", "-r", str(dpi), "-o", ppm, os.path.join(corpus, rel), "1"])
            pages.append(ppm)
    else:
        ppm = os.path.join(work, "synthetic.ppm")
        synthetic_ppm(ppm, 2400, 1600)
        pages.append(ppm)
    for ppm in pages:
        base = os.path.basename(ppm)[:-4]
        for suffix, opts in (("q75-420", []), ("q90-444", ["-quality", "90", "-sample", "1x1"]),
                             ("progressive", ["-progressive"]), ("grey", ["-grayscale"])):
            path = os.path.join(work, "%s-%s.jpg" % (base, suffix))
            run(["cjpeg"] + opts + ["-outfile", path, ppm])
            jpegs.append((os.path.basename(path), path))

    # Fax pages: a text page at 300 dpi in three codings.
    pbm = os.path.join(work, "page.pbm")
    if corpus:
        run(["mutool", "draw", "-q", "-r", "300", "-c", "mono", "-o", pbm,
             os.path.join(corpus, "public/ccitt/pdfjs__issue5747.pdf"), "1"])
    else:
        synthetic_pbm(pbm, 2480, 3508)
    tif = os.path.join(work, "page.tif")
    run(["ppm2tiff", pbm, tif])
    for scheme, k in (("g4", -1), ("g3:1d", 0), ("g3:2d", 1)):
        coded = os.path.join(work, "page-%s.tif" % scheme.replace(":", "-"))
        run(["tiffcp", "-c", scheme, "-r", "100000", tif, coded])
        data, width, height = tiff_strip(coded)
        raw = coded[:-4] + ".fax"
        with open(raw, "wb") as f:
            f.write(data)
        faxes.append((os.path.basename(raw), coded, raw, k, width, height))

    # The corpus's own images, coded as found (only the larger ones: process start-up
    # dominates small ones).
    if corpus:
        extracted = os.path.join(work, "corpus")
        os.makedirs(extracted)
        args = [sys.executable, os.path.join(TOP, "tests", "codecs", "extract_corpus_images.py"), extracted]
        for rel in ("public/ccitt/qpdf__fax-decode-parms.pdf", "public/encryption/qpdf__encrypted-with-images.pdf",
                    "public/images-colour/pypdf__pdflatex-image.pdf"):
            args += [os.path.join(corpus, rel), "-"]
        run(args)
        for line in open(os.path.join(extracted, "manifest.tsv")):
            f = line.rstrip("\n").split("\t")
            if f[0] == "dct" and int(f[3]) * int(f[4]) >= 100000:
                jpegs.append((f[1], os.path.join(extracted, f[1])))

    # Our decoders, in one bench_codec run.
    listing = os.path.join(work, "list.tsv")
    with open(listing, "w") as out:
        for name, path in jpegs:
            out.write("dct\t%s\n" % path)
        for name, coded, raw, k, width, height in faxes:
            out.write("fax\t%s\t%d\t%d\t%d\t0\t0\t%d\t0\n" % (raw, k, width, height, 1 if k < 0 else 0))
    env = dict(os.environ, VORN_CODEC_BENCH_LIST=listing)
    res = run([bench, "--benchmark_format=json", "--benchmark_min_time=0.3", "--benchmark_repetitions=3"], env,
              subprocess.PIPE)
    ours = {}
    for b in json.loads(res.stdout)["benchmarks"]:
        if b.get("run_type") == "iteration":  # the best repetition, in CPU time (ms -> s)
            ours[b["run_name"]] = min(ours.get(b["run_name"], float("inf")), b["cpu_time"] / 1000.0)

    # Start-up of the reference tools, on tiny images.
    tiny_ppm = os.path.join(work, "tiny.ppm")
    synthetic_ppm(tiny_ppm, 8, 8)
    tiny_jpg = os.path.join(work, "tiny.jpg")
    run(["cjpeg", "-outfile", tiny_jpg, tiny_ppm])
    scalar = dict(os.environ, JSIMD_FORCENONE="1")
    simd = {k: v for k, v in os.environ.items() if k != "JSIMD_FORCENONE"}
    djpeg = ["djpeg", "-dct", "int", "-nosmooth", "-outfile", os.devnull]
    start_scalar = best_time(djpeg + [tiny_jpg], scalar, budget=0.5, min_runs=10)
    start_simd = best_time(djpeg + [tiny_jpg], simd, budget=0.5, min_runs=10)

    print("JPEG (times in ms; ratio = ours / djpeg)")
    print("%-44s %8s %9s %7s %9s %7s" % ("image", "ours", "scalar", "ratio", "simd", "ratio"))
    ratios_scalar, ratios_simd = [], []
    for name, path in jpegs:
        t_scalar = max(1e-6, best_time(djpeg + [path], scalar) - start_scalar)
        t_simd = max(1e-6, best_time(djpeg + [path], simd) - start_simd)
        o = ours[name]
        ratios_scalar.append(o / t_scalar)
        ratios_simd.append(o / t_simd)
        print("%-44s %8.2f %9.2f %7.2f %9.2f %7.2f" % (name, o * 1e3, t_scalar * 1e3, o / t_scalar,
                                                      t_simd * 1e3, o / t_simd))
    gm = lambda xs: math.exp(sum(math.log(x) for x in xs) / len(xs))
    print("%-44s %8s %9s %7.2f %9s %7.2f" % ("geometric mean", "", "", gm(ratios_scalar), "", gm(ratios_simd)))

    # libtiff: start-up measured by copying a one-row image.
    one_row = os.path.join(work, "row.pbm")
    with open(one_row, "wb") as f:
        f.write(b"P4\n8 1\n\x00")
    row_tif = os.path.join(work, "row.tif")
    run(["ppm2tiff", one_row, row_tif])
    tiny_tif = os.path.join(work, "tiny.tif")
    run(["tiffcp", "-c", "g4", row_tif, tiny_tif])
    out_tif = os.path.join(work, "out.tif")
    start_tiff = best_time(["tiffcp", "-c", "none", tiny_tif, out_tif], budget=0.5, min_runs=10)
    print()
    print("Fax (times in ms; ratio = ours / libtiff via tiffcp -c none)")
    print("%-44s %8s %9s %7s" % ("image", "ours", "libtiff", "ratio"))
    ratios_fax = []
    for name, coded, raw, k, width, height in faxes:
        t = max(1e-6, best_time(["tiffcp", "-c", "none", coded, out_tif]) - start_tiff)
        o = ours[name]
        ratios_fax.append(o / t)
        print("%-44s %8.2f %9.2f %7.2f   (%dx%d)" % (name, o * 1e3, t * 1e3, o / t, width, height))
    print("%-44s %8s %9s %7.2f" % ("geometric mean", "", "", gm(ratios_fax)))
    shutil.rmtree(work)


if __name__ == "__main__":
    main()
