#!/usr/bin/env python3
"""Compares the glyph outlines and advance widths of a CFF font (python3-fonttools drawing
its Type 2 charstrings) with those of the engine's PostScript conversion of it.

  compare_outlines.py SOURCE CONVERTED KIND

SOURCE is a bare CFF program or an OpenType CFF font; CONVERTED is the engine's output of
KIND "type1" (hex eexec), "cid0" (CIDFontType 0) or "type0" (Type 0 of Type 1 fonts).
Prints "ok <glyphs compared>" or the first differences.
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fonttools_dump import cff_font  # noqa: E402
from fontTools.misc.psCharStrings import T1CharString  # noqa: E402
from fontTools.pens.recordingPen import RecordingPen  # noqa: E402


def decrypt(data, r, lead):
    out = bytearray()
    for c in data:
        out.append(c ^ (r >> 8))
        r = ((c + r) * 52845 + 22719) & 0xFFFF
    return bytes(out[lead:])


def eexec_sections(text):
    sections = []
    for m in re.finditer(rb"currentfile eexec\n", text):
        end = text.find(b"0000000000000000", m.end())
        hexdigits = re.sub(rb"[^0-9A-F]", b"", text[m.end():end])
        sections.append(decrypt(bytes.fromhex(hexdigits.decode()), 55665, 4))
    return sections


def type1_glyphs(private):
    glyphs = {}
    pos = 0
    pat = re.compile(rb"/([^ /]+) (\d+) RD ")
    while True:
        m = pat.search(private, pos)
        if not m:
            break
        n = int(m.group(2))
        glyphs[m.group(1).decode("latin-1")] = decrypt(private[m.end():m.end() + n], 4330, 4)
        pos = m.end() + n
    return glyphs


def contours(pen):
    """Contours as lists of (operator, points), moves starting new contours, close
    markers dropped, coordinates rounded."""
    result, current = [], None
    for op, args in pen.value:
        if op == "moveTo":
            current = []
            result.append(current)
            current.append(("M", tuple((round(x, 4), round(y, 4)) for x, y in args)))
        elif op in ("lineTo", "curveTo", "qCurveTo"):
            if current is None:
                current = []
                result.append(current)
            current.append((op[0], tuple((round(x, 4), round(y, 4)) for x, y in args)))
    return [c for c in result if len(c) > 1]


# Type 1 charstrings carry reals as n / 256, so coordinates may drift by a few 1/256 units.
TOLERANCE = 0.1


def same_shape(a, b):
    if len(a) != len(b):
        return False
    for ca, cb in zip(a, b):
        if len(ca) != len(cb):
            return False
        for (opa, pa), (opb, pb) in zip(ca, cb):
            if opa != opb or len(pa) != len(pb):
                return False
            for (xa, ya), (xb, yb) in zip(pa, pb):
                if abs(xa - xb) > TOLERANCE or abs(ya - yb) > TOLERANCE:
                    return False
    return True


def source_glyphs(path):
    cff = cff_font(path)
    top = cff[cff.fontNames[0]]
    cid = hasattr(top, "ROS")
    out = {}
    for name in top.charset:
        cs = top.CharStrings[name]
        pen = RecordingPen()
        cs.draw(pen)
        key = (0 if name == ".notdef" else int(name[3:])) if cid else name
        out[key] = (contours(pen), cs.width)
    return out


def draw_t1(data):
    cs = T1CharString(data)
    pen = RecordingPen()
    cs.draw(pen)
    return contours(pen), cs.width


def converted_glyphs(path, kind):
    text = open(path, "rb").read()
    out = {}
    if kind == "type1":
        for name, data in type1_glyphs(eexec_sections(text)[0]).items():
            out[name] = data
    elif kind == "type0":
        names = re.findall(rb"/FontName /\S+_([0-9a-f]+) def", text)
        for block, section in zip(names, eexec_sections(text)):
            for name, data in type1_glyphs(section).items():
                if name.startswith("c") and len(name) == 3:
                    out[int(block, 16) * 256 + int(name[1:], 16)] = data
    else:
        gd = int(re.search(rb"/GDBytes (\d+) def", text).group(1))
        count = int(re.search(rb"/CIDCount (\d+) def", text).group(1))
        m = re.search(rb"\(Hex\) (\d+) StartData\n", text)
        data = bytes.fromhex(re.sub(rb"[^0-9a-fA-F]", b"", text[m.end():]).decode())
        entry = 1 + gd
        offs = [int.from_bytes(data[i * entry + 1:(i + 1) * entry], "big") for i in range(count + 1)]
        for cid in range(count):
            if offs[cid + 1] > offs[cid]:
                out[cid] = decrypt(data[offs[cid]:offs[cid + 1]], 4330, 4)
    return out


def main():
    source, converted, kind = sys.argv[1:4]
    want = source_glyphs(source)
    got = converted_glyphs(converted, kind)
    problems = []
    compared = 0
    for key, (shape, width) in want.items():
        if key not in got:
            if shape:  # glyphs without outlines may be left out of a CID font's data
                problems.append("missing %r" % (key,))
            continue
        data = got[key]
        try:
            gshape, gwidth = draw_t1(data)
        except Exception as e:  # seac needs the standard glyphs, not drawn here
            if b"\x0c\x06" in data:
                continue
            problems.append("%r: %s" % (key, e))
            continue
        compared += 1
        if not same_shape(gshape, shape):
            problems.append("%r: outline differs" % (key,))
        elif abs(gwidth - width) > TOLERANCE:
            problems.append("%r: width %r, want %r" % (key, gwidth, width))
    if problems:
        print("\n".join(problems[:20]))
    else:
        print("ok", compared)


if __name__ == "__main__":
    main()
