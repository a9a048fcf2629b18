#!/usr/bin/env python3
"""Writes the JBIG2 benchmark inputs into OUTDIR (made once, they take a few seconds):

  page_generic.jb2   a 1700 x 2200 page of text-like glyphs as one generic region
                     (template 0, typical prediction)
  page_mmr.jb2       the same page as one MMR region (libtiff's G4 coding; left out without
                     ppm2tiff)
  page_text.jb2      the same page as a symbol dictionary and one text region
  page_halftone.jb2  a 1700 x 2200 halftone of 4 x 4 patterns

with NAME.pbm, the page each decodes to. Uses the test encoder of tests/fixtures."""
import os
import shutil
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "fixtures"))
import jbig2_encoder as J  # noqa: E402

W, H = 1700, 2200


def glyph_set(n, seed):
    r = J.Rand(seed)
    out = []
    for i in range(n):
        g = J.shapes(8 + r.below(14), (18, 22, 26)[r.below(3)], seed + i, 5)
        g.rows[0][0] = 1
        out.append(g)
    return out


def text_page(glyphs, seed):
    """Lines of glyphs in strips, as a text region lays them: returns the strips."""
    r = J.Rand(seed)
    strips = []
    for t in range(60, H - 60, 34):
        inst = []
        s = 80
        while True:
            sid = r.below(len(glyphs))
            if s + glyphs[sid].w > W - 80:
                break
            inst.append((sid, 0, s))
            s += glyphs[sid].w + 2 + (12 if r.below(6) == 0 else r.below(3))
        strips.append((t, inst))
    return strips


def segments(*segs):
    return J.segment(0, 48, J.page_info(W, H)) + b"".join(segs)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    glyphs = glyph_set(90, 5)
    sd, order = J.symbol_dict_arith(glyphs, templ=0)
    dsyms = [glyphs[i] for i in order]
    data, page = J.text_region(dsyms, W, H, text_page(dsyms, 9), corner=0)
    write(out, "page_text", segments(J.segment(1, 0, sd), J.segment(2, 6, J.region_info(W, H, 0, 0, 0) + data, refs=[1])),
          page)
    write(out, "page_generic", segments(J.segment(1, 38, J.generic_region_data(page, 0, 0, 0, 0, True))), page)
    tool = shutil.which("ppm2tiff")
    if tool:
        tmp = tempfile.mkdtemp()
        with open(os.path.join(tmp, "p.pbm"), "wb") as f:
            f.write(page.pbm())
        subprocess.run([tool, "-c", "g4", "-r", str(H), os.path.join(tmp, "p.pbm"), os.path.join(tmp, "p.tif")], check=True)
        mmr = J.mmr_from_tiff(os.path.join(tmp, "p.tif"))
        write(out, "page_mmr", segments(J.segment(1, 38, J.mmr_region_data(page, 0, 0, 0, mmr))), page)
        shutil.rmtree(tmp)
    pats = []
    for g in range(16):
        p = J.Bitmap(4, 4)
        for k in range(g):
            p.rows[(k * 3) % 4][(k * 5 + k // 4) % 4] = 1
        pats.append(p)
    gw, gh = W // 4, H // 4
    gray = [[((m * m + n * 3) // 40 + (m ^ n) % 3) % 16 for n in range(gw)] for m in range(gh)]
    data, region = J.halftone_data(W, H, 0, 0, 0, pats, gray, grid=(0, 0), vector=(1024, 0))
    write(out, "page_halftone", segments(J.segment(1, 16, J.pattern_dict_data(pats)), J.segment(2, 22, data, refs=[1])),
          region)


def write(out, name, stream, page):
    with open(os.path.join(out, name + ".jb2"), "wb") as f:
        f.write(stream)
    with open(os.path.join(out, name + ".pbm"), "wb") as f:
        f.write(page.pbm())


if __name__ == "__main__":
    main()
