#!/usr/bin/env python3
"""Dumps what python3-fonttools sees in font files, one fact a line, for the font-file tests
to compare with the engine's parsers.

  fonttools_dump.py truetype FILE   glyphs, cmap subtables, code -> glyph maps, post names
  fonttools_dump.py cff FILE        name, glyphs, charset, encoding, FD select, dict values
                                    (FILE is a bare CFF program or an OpenType CFF font)
  fonttools_dump.py type1 FILE      font name and encoding of a Type 1 font
"""
import re
import sys

from fontTools.cffLib import CFFFontSet
from fontTools.ttLib import TTFont


def out(*fields):
    sys.stdout.write(" ".join(str(f) for f in fields) + "\n")


def dump_truetype(path):
    font = TTFont(path, fontNumber=0, lazy=True)
    out("glyphs", font["maxp"].numGlyphs)
    order = font.getGlyphOrder()
    gid = {name: i for i, name in enumerate(order)}
    if "cmap" in font:
        for i, t in enumerate(font["cmap"].tables):
            out("cmap", i, t.platformID, t.platEncID, t.format)
            if t.format in (0, 4, 6):
                for code, name in sorted(t.cmap.items()):
                    out("map", i, code, gid[name])
    post = font["post"] if "post" in font else None
    if post is not None and post.formatType in (1.0, 2.0, 2.5):
        # The names as stored (fonttools renames duplicates "name#1"); the last glyph of a
        # name is the one it names.
        mapping = getattr(post, "mapping", {})
        last = {}
        for i, name in enumerate(order):
            ps = mapping.get(name, name)
            if ps and not (name.startswith("glyph") and name not in (post.glyphOrder or [])):
                last[ps] = i
        for ps, i in sorted(last.items()):
            out("name", ps, i)


def cff_font(path):
    data = open(path, "rb").read()
    if data[:4] == b"OTTO":
        font = TTFont(path)
        return font["CFF "].cff
    import io
    cff = CFFFontSet()
    if data[:1] != b"\x01":
        data = data[1:]
    cff.decompile(io.BytesIO(data), None)
    return cff


def dump_cff(path):
    cff = cff_font(path)
    name = cff.fontNames[0]
    top = cff[name]
    out("name", name)
    cid = hasattr(top, "ROS")
    out("cid", 1 if cid else 0)
    charset = top.charset
    out("glyphs", len(charset))
    for i, g in enumerate(charset):
        if cid:
            out("cidof", i, 0 if g == ".notdef" else int(g[3:]))
        else:
            out("glyphname", i, g)
    if cid:
        if hasattr(top, "FDArray"):
            out("fdcount", len(top.FDArray))
            fds = top.FDSelect if hasattr(top, "FDSelect") else None
            for i in range(len(charset)):
                out("fd", i, fds[i] if fds is not None else 0)
        else:
            out("fdcount", 1)
    else:
        enc = getattr(top, "Encoding", "StandardEncoding")
        if isinstance(enc, str):
            out("encoding", enc)
        else:
            for code, g in enumerate(enc):
                if g != ".notdef":
                    out("enc", code, g)
    privs = [fd.Private for fd in top.FDArray] if cid and hasattr(top, "FDArray") else \
        ([top.Private] if not cid else [])
    for i, p in enumerate(privs):
        for key in ("BlueValues", "OtherBlues", "FamilyBlues", "FamilyOtherBlues", "StemSnapH",
                    "StemSnapV"):
            v = getattr(p, key, None)
            if v:
                out("private", i, key, *[repr(float(x)) for x in v])
        for key in ("BlueScale", "BlueShift", "BlueFuzz", "StdHW", "StdVW", "defaultWidthX",
                    "nominalWidthX", "LanguageGroup", "ExpansionFactor"):
            v = p.rawDict.get(key)
            if v is not None:
                out("private", i, key, repr(float(v)))
    for key in ("ItalicAngle", "UnderlinePosition", "UnderlineThickness", "PaintType"):
        v = top.rawDict.get(key)
        if v is not None:
            out("top", key, repr(float(v)))
    if "FontMatrix" in top.rawDict:
        out("top", "FontMatrix", *[repr(float(x)) for x in top.FontMatrix])
    if "FontBBox" in top.rawDict:
        out("top", "FontBBox", *[repr(float(x)) for x in top.FontBBox])


def dump_type1(path):
    """The clear-text header of a Type 1 font (PFA or PFB), read independently."""
    data = open(path, "rb").read()
    if data[:1] == b"\x80":
        parts, pos = [], 0
        while pos + 6 <= len(data) and data[pos] == 0x80 and data[pos + 1] in (1, 2):
            n = int.from_bytes(data[pos + 2:pos + 6], "little")
            parts.append(data[pos + 6:pos + 6 + n])
            pos += 6 + n
        data = b"".join(parts)
    head = data.split(b"eexec", 1)[0].decode("latin-1")
    m = re.search(r"/FontName\s*/(\S+)", head)
    if m:
        out("name", m.group(1))
    if re.search(r"/Encoding\s+StandardEncoding\s+def", head):
        out("encoding", "StandardEncoding")
    else:
        codes = {}
        for m in re.finditer(r"dup\s+(\d+|8#[0-7]+)\s*/([^\s/\[\]{}()<>]+)\s+put", head):
            c = m.group(1)
            code = int(c[2:], 8) if c.startswith("8#") else int(c)
            if code < 256:
                codes[code] = m.group(2)
        for code in sorted(codes):
            out("enc", code, codes[code])


if __name__ == "__main__":
    try:
        {"truetype": dump_truetype, "cff": dump_cff, "type1": dump_type1}[sys.argv[1]](sys.argv[2])
    except Exception as e:  # fonttools cannot read the file: nothing to compare
        sys.stdout.write("unreadable %s\n" % type(e).__name__)
