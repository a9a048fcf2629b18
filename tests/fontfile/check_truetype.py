#!/usr/bin/env python3
"""Loads a TrueType file with fonttools, checking every table checksum and decompiling
every table and glyph; prints "ok <glyphs>" or the error."""
import sys

from fontTools.ttLib import TTFont

try:
    font = TTFont(sys.argv[1], checkChecksums=2)
    for tag in font.keys():
        font[tag]
    glyf = font["glyf"]
    for name in font.getGlyphOrder():
        glyf[name].expand(glyf)
    print("ok", font["maxp"].numGlyphs, len(font.getBestCmap() or {}))
except Exception as e:
    print("error", type(e).__name__, e)
