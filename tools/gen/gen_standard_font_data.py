#!/usr/bin/env python3
"""Writes reader/StandardFontTables.cc: the built-in encodings, the glyph-name-to-Unicode list
and the advance widths of the 14 standard fonts.

Sources: the AFM files of Debian's fonts-urw-base35 (metric-compatible with the 14 standard
fonts) for the widths and for the built-in encodings of StandardEncoding, Symbol and
ZapfDingbats; Debian's aglfn (glyphlist.txt, aglfn.txt) for the glyph names; Python's cp1252
and mac_roman codecs for WinAnsiEncoding and MacRomanEncoding.

    tools/gen/gen_standard_font_data.py [output.cc]
"""
import codecs
import os
import sys

URW = "/usr/share/fonts/type1/urw-base35"
AGL = "/usr/share/aglfn"

# Standard font -> URW AFM file.
FONTS = [
    ("Courier", "NimbusMonoPS-Regular"),
    ("Courier-Bold", "NimbusMonoPS-Bold"),
    ("Courier-BoldOblique", "NimbusMonoPS-BoldItalic"),
    ("Courier-Oblique", "NimbusMonoPS-Italic"),
    ("Helvetica", "NimbusSans-Regular"),
    ("Helvetica-Bold", "NimbusSans-Bold"),
    ("Helvetica-BoldOblique", "NimbusSans-BoldItalic"),
    ("Helvetica-Oblique", "NimbusSans-Italic"),
    ("Symbol", "StandardSymbolsPS"),
    ("Times-Bold", "NimbusRoman-Bold"),
    ("Times-BoldItalic", "NimbusRoman-BoldItalic"),
    ("Times-Italic", "NimbusRoman-Italic"),
    ("Times-Roman", "NimbusRoman-Regular"),
    ("ZapfDingbats", "D050000L"),
]

# The Latin character set of the standard fonts: the ISO-Adobe set, the Central European
# additions and the Euro.
LATIN = """A AE Aacute Acircumflex Adieresis Agrave Aring Atilde B C Ccedilla D E Eacute Ecircumflex
Edieresis Egrave Eth F G H I Iacute Icircumflex Idieresis Igrave J K L Lslash M N Ntilde O OE Oacute
Ocircumflex Odieresis Ograve Oslash Otilde P Q R S Scaron T Thorn U Uacute Ucircumflex Udieresis
Ugrave V W X Y Yacute Ydieresis Z Zcaron a aacute acircumflex acute adieresis ae agrave ampersand
aring asciicircum asciitilde asterisk at atilde b backslash bar braceleft braceright bracketleft
bracketright breve brokenbar bullet c caron ccedilla cedilla cent circumflex colon comma copyright
currency d dagger daggerdbl degree dieresis divide dollar dotaccent dotlessi e eacute ecircumflex
edieresis egrave eight ellipsis emdash endash equal eth exclam exclamdown f fi five fl florin four
fraction g germandbls grave greater guillemotleft guillemotright guilsinglleft guilsinglright h
hungarumlaut hyphen i iacute icircumflex idieresis igrave j k l less logicalnot lslash m macron minus
mu multiply n nine ntilde numbersign o oacute ocircumflex odieresis oe ogonek ograve one onehalf
onequarter onesuperior ordfeminine ordmasculine oslash otilde p paragraph parenleft parenright
percent period periodcentered perthousand plus plusminus q question questiondown quotedbl
quotedblbase quotedblleft quotedblright quoteleft quoteright quotesinglbase quotesingle r registered
ring s scaron section semicolon seven six slash space sterling t thorn three threequarters
threesuperior tilde trademark two twosuperior u uacute ucircumflex udieresis ugrave underscore v w x y
yacute ydieresis yen z zcaron zero
Abreve Amacron Aogonek Cacute Ccaron Dcaron Dcroat Delta Ecaron Edotaccent Emacron Eogonek Gbreve
Gcommaaccent Idotaccent Imacron Iogonek Kcommaaccent Lacute Lcaron Lcommaaccent Nacute Ncaron
Ncommaaccent Ohungarumlaut Omacron Racute Rcaron Rcommaaccent Sacute Scedilla Scommaaccent Tcaron
Tcommaaccent Uhungarumlaut Umacron Uogonek Uring Zacute Zdotaccent abreve amacron aogonek cacute ccaron
commaaccent dcaron dcroat ecaron edotaccent emacron eogonek gbreve gcommaaccent greaterequal imacron
iogonek kcommaaccent lacute lcaron lcommaaccent lessequal lozenge nacute ncaron ncommaaccent notequal
ohungarumlaut omacron partialdiff racute radical rcaron rcommaaccent sacute scedilla scommaaccent
summation tcaron tcommaaccent uhungarumlaut umacron uogonek uring zacute zdotaccent Euro""".split()

# The URW fonts have no "commaaccent" glyph (they compose it); its advance in the standard
# metrics is 250, 600 in the fixed-pitch fonts.
MISSING_WIDTHS = {"commaaccent": (250, 600)}

# MacExpertEncoding, code -> name.
MAC_EXPERT = {
    32: "space", 33: "exclamsmall", 34: "Hungarumlautsmall", 35: "centoldstyle", 36: "dollaroldstyle",
    37: "dollarsuperior", 38: "ampersandsmall", 39: "Acutesmall", 40: "parenleftsuperior",
    41: "parenrightsuperior", 42: "twodotenleader", 43: "onedotenleader", 44: "comma", 45: "hyphen",
    46: "period", 47: "fraction", 48: "zerooldstyle", 49: "oneoldstyle", 50: "twooldstyle",
    51: "threeoldstyle", 52: "fouroldstyle", 53: "fiveoldstyle", 54: "sixoldstyle", 55: "sevenoldstyle",
    56: "eightoldstyle", 57: "nineoldstyle", 58: "colon", 59: "semicolon", 61: "threequartersemdash",
    63: "questionsmall", 68: "Ethsmall", 71: "onequarter", 72: "onehalf", 73: "threequarters",
    74: "oneeighth", 75: "threeeighths", 76: "fiveeighths", 77: "seveneighths", 78: "onethird",
    79: "twothirds", 86: "ff", 87: "fi", 88: "fl", 89: "ffi", 90: "ffl", 91: "parenleftinferior",
    93: "parenrightinferior", 94: "Circumflexsmall", 95: "hypheninferior", 96: "Gravesmall",
    123: "colonmonetary", 124: "onefitted", 125: "rupiah", 126: "Tildesmall", 129: "asuperior",
    130: "centsuperior", 161: "eightsuperior", 162: "fourinferior", 163: "threeinferior",
    164: "sixinferior", 165: "eightinferior", 166: "seveninferior", 167: "Scaronsmall",
    169: "centinferior", 170: "twoinferior", 172: "Dieresissmall", 174: "Caronsmall", 175: "osuperior",
    176: "fiveinferior", 178: "commainferior", 179: "periodinferior", 180: "Yacutesmall",
    182: "dollarinferior", 185: "Thornsmall", 187: "nineinferior", 188: "zeroinferior",
    189: "Zcaronsmall", 190: "AEsmall", 191: "Oslashsmall", 192: "questiondownsmall",
    193: "oneinferior", 194: "Lslashsmall", 201: "Cedillasmall", 207: "OEsmall", 208: "figuredash",
    209: "hyphensuperior", 214: "exclamdownsmall", 216: "Ydieresissmall", 218: "onesuperior",
    219: "twosuperior", 220: "threesuperior", 221: "foursuperior", 222: "fivesuperior",
    223: "sixsuperior", 224: "sevensuperior", 225: "ninesuperior", 226: "zerosuperior",
    228: "esuperior", 229: "rsuperior", 230: "tsuperior", 233: "isuperior", 234: "ssuperior",
    235: "dsuperior", 241: "lsuperior", 242: "Ogoneksmall", 243: "Brevesmall", 244: "Macronsmall",
    245: "bsuperior", 246: "nsuperior", 247: "msuperior", 248: "commasuperior", 249: "periodsuperior",
    250: "Dotaccentsmall", 251: "Ringsmall",
}
for i, c in enumerate("ABCDEFGHIJKLMNOPQRSTUVWXYZ"):
    MAC_EXPERT[97 + i] = c + "small"
MAC_EXPERT.update({
    135: "Aacutesmall", 136: "Agravesmall", 137: "Acircumflexsmall", 138: "Adieresissmall",
    139: "Atildesmall", 140: "Aringsmall", 141: "Ccedillasmall", 142: "Eacutesmall", 143: "Egravesmall",
    144: "Ecircumflexsmall", 145: "Edieresissmall", 146: "Iacutesmall", 147: "Igravesmall",
    148: "Icircumflexsmall", 149: "Idieresissmall", 150: "Ntildesmall", 151: "Oacutesmall",
    152: "Ogravesmall", 153: "Ocircumflexsmall", 154: "Odieresissmall", 155: "Otildesmall",
    156: "Uacutesmall", 157: "Ugravesmall", 158: "Ucircumflexsmall", 159: "Udieresissmall",
})


def read_afm(name):
    chars = []
    for line in open(os.path.join(URW, name + ".afm"), encoding="latin-1"):
        if not line.startswith("C "):
            continue
        fields = dict(f.strip().split(None, 1) for f in line.split(";") if f.strip())
        chars.append((int(fields["C"]), fields["N"], int(float(fields["WX"]))))
    return chars


def read_glyphlist(path):
    out = []
    for line in open(path, encoding="utf-8"):
        if line.startswith("#") or not line.strip():
            continue
        parts = line.strip().split(";")
        out.append(parts)
    return out


def unicode_names():
    """Preferred glyph name of each Unicode value (AGLFN first, then the full list)."""
    names = {}
    for u, n, _ in read_glyphlist(os.path.join(AGL, "aglfn.txt")):
        names.setdefault(int(u, 16), n)
    for n, u in read_glyphlist(os.path.join(AGL, "glyphlist.txt")):
        if " " not in u:
            names.setdefault(int(u, 16), n)
    return names


def build_encodings():
    standard = [None] * 256
    for code, name, _ in read_afm("NimbusSans-Regular"):
        if 0 <= code < 256:
            standard[code] = name
    symbol = [None] * 256
    for code, name, _ in read_afm("StandardSymbolsPS"):
        if (32 <= code <= 126) or (161 <= code <= 254 and code != 240):
            symbol[code] = name
    dingbats = [None] * 256
    for code, name, _ in read_afm("D050000L"):
        # The brackets at 128 to 141 are named too, as in the font's own encoding.
        if (32 <= code <= 141 and code != 127) or (161 <= code <= 254 and code != 240):
            dingbats[code] = name
    # WinAnsi: cp1252 with the unassigned codes as bullet, 160 space and 173 hyphen.
    win = [None] * 256
    names = unicode_names()
    for code in range(32, 256):
        try:
            win[code] = names.get(ord(bytes([code]).decode("cp1252")))
        except UnicodeDecodeError:
            win[code] = "bullet"
    win[127] = "bullet"
    win[160] = "space"
    win[173] = "hyphen"
    # MacRoman: the Mac codec with the names of the PDF table (currency at 219, space at 202).
    mac = [None] * 256
    for code in list(range(32, 127)) + list(range(128, 256)):
        mac[code] = names.get(ord(bytes([code]).decode("mac_roman")))
    mac[202] = "space"
    mac[219] = "currency"
    mac[240] = "apple"
    mac[189] = "Omega"
    mac[198] = "Delta"
    mac[39] = "quotesingle"
    mac[96] = "grave"
    expert = [None] * 256
    for code, name in MAC_EXPERT.items():
        expert[code] = name
    return [
        ("macRomanEncoding", mac, 223),
        ("macExpertEncoding", expert, 165),
        ("winAnsiEncoding", win, 224),
        ("standardEncoding", standard, 149),
        ("symbolEncoding", symbol, 188),
        ("zapfDingbatsEncoding", dingbats, 202),
    ]


def build_glyph_list():
    """Standard glyph names with their Unicode values, then the one-character ASCII names."""
    fn_names = set(n for _, n, _ in read_glyphlist(os.path.join(AGL, "aglfn.txt")))
    # The sans and serif forms of three signs and the left-facing exclamation mean the
    # ordinary characters.
    plain = {"copyrightsans": 0xA9, "copyrightserif": 0xA9, "registersans": 0xAE, "registerserif": 0xAE,
             "trademarksans": 0x2122, "trademarkserif": 0x2122, "exclamleft": 0x21}
    pairs = []
    seen = set()
    for n, u in read_glyphlist(os.path.join(AGL, "glyphlist.txt")):
        if " " in u:
            continue
        v = int(u, 16)
        if n in fn_names or n.startswith("afii") or 0xF600 <= v <= 0xF8FF or n in plain:
            pairs.append((plain.get(n, v), n))
            seen.add(n)
    for n, v in plain.items():
        if n not in seen:
            pairs.append((v, n))
    standard_count = len(pairs)
    for c in range(33, 127):
        if chr(c) != "[":
            pairs.append((c, chr(c)))
    return pairs, standard_count


def c_string(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


def main():
    out_path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "..", "reader", "StandardFontTables.cc")
    notes = []
    lines = [
        "// Generated by tools/gen/gen_standard_font_data.py from the URW base35 AFM files and the",
        "// Adobe glyph lists of Debian's fonts-urw-base35 and aglfn. Do not edit.",
        '#include "reader/StandardFontData.h"',
        "",
    ]
    for name, enc, expected in build_encodings():
        count = sum(1 for n in enc if n)
        if count != expected:
            notes.append("%s: %d named codes (expected %d)" % (name, count, expected))
        lines.append("const char* const %s[256] = {" % name)
        for i in range(0, 256, 8):
            lines.append("    " + " ".join((c_string(n) if n else "nullptr") + "," for n in enc[i:i + 8]))
        lines.append("};")
        lines.append("")

    pairs, standard_count = build_glyph_list()
    if standard_count != 990:
        notes.append("glyph list: %d standard names (expected 990)" % standard_count)
    lines.append("const GlyphUnicodePair standardGlyphUnicodes[] = {")
    for v, n in pairs:
        lines.append("    {0x%04x, %s}," % (v, c_string(n)))
    lines.append("};")
    lines.append("const int standardGlyphUnicodeCount = %d;" % len(pairs))
    lines.append("")

    latin = set(LATIN)
    for font, afm in FONTS:
        chars = read_afm(afm)
        if font in ("Symbol", "ZapfDingbats"):
            widths = [(n, w) for _, n, w in chars if n != ".notdef"]
        else:
            have = {n: w for _, n, w in chars}
            widths = []
            for n in LATIN:
                if n in have:
                    widths.append((n, have[n]))
                elif n in MISSING_WIDTHS:
                    widths.append((n, MISSING_WIDTHS[n][1 if font.startswith("Courier") else 0]))
            if font == "Helvetica-Bold":
                widths.append(("dbldaggerumlaut", 556))
        expected = {"Symbol": 190, "ZapfDingbats": 202, "Helvetica-Bold": 316}.get(font, 315)
        if len(widths) != expected:
            notes.append("%s: %d widths (expected %d)" % (font, len(widths), expected))
        ident = font.replace("-", "")
        lines.append("const Base14WidthEntry widths%s[] = {" % ident)
        for n, w in widths:
            lines.append("    {%s, %d}," % (c_string(n), w))
        lines.append("};")
        lines.append("")
    lines.append("const Base14WidthList base14WidthLists[14] = {")
    for font, _ in FONTS:
        ident = font.replace("-", "")
        lines.append("    {widths%s, sizeof(widths%s) / sizeof(widths%s[0])}," % (ident, ident, ident))
    lines.append("};")
    lines.append("")
    with open(out_path, "w") as f:
        f.write("\n".join(lines))
    for n in notes:
        print("note:", n)


if __name__ == "__main__":
    main()
