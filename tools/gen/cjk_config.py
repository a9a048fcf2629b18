#!/usr/bin/env python3
"""Writes the configuration file vorn reads for CJK text: the display CID fonts of the
character collections, and, given a copy of Adobe's CMap resources, the CMap folders of the
collections and their CID-to-Unicode tables.

    cjk_config.py --data DIR [--cmap-resources RES] [--fonts-root ROOT]

DIR/vornrc is written (replaced atomically); CID-to-Unicode tables go to DIR/cidToUnicode/.
RES is searched for folders whose name holds a collection name ("Adobe-Japan1-7/CMap",
"Adobe-GB1", ...); each such folder that holds CMap files is copied to DIR/cmap/ (so the
configuration does not depend on the checkout or copy it was made from) and becomes a cMapDir
of its collection, and the collection's "Adobe-<Ordering>-UCS2" CMap (CID to UTF-16) is turned into
a cidToUnicode table: line n holds the Unicode value of CID n - 1 in hexadecimal, 0 where the
CMap gives none. Display fonts are the first installed file of each list below; ROOT (default
/) prefixes their paths, for tests.
"""
import argparse
import os
import re
import shutil
import sys
import tempfile

COLLECTIONS = ("Japan1", "GB1", "CNS1", "Korea1")

# Display CID fonts: (collection or PDF font name, candidate files). The collection rows give
# the default of a collection; the named rows give a Gothic (sans) face to the fonts that
# name one, so that Mincho and Gothic text keep apart.
_IPA_GOTHIC = ["/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf"]
_IPA_PGOTHIC = ["/usr/share/fonts/opentype/ipafont-gothic/ipagp.ttf"] + _IPA_GOTHIC
_IPA_MINCHO = ["/usr/share/fonts/opentype/ipafont-mincho/ipam.ttf"]
_IPA_PMINCHO = ["/usr/share/fonts/opentype/ipafont-mincho/ipamp.ttf"] + _IPA_MINCHO
COLLECTION_FONTS = {
    "Japan1": _IPA_MINCHO + _IPA_GOTHIC,
    "GB1": ["/usr/share/fonts/truetype/arphic-gbsn00lp/gbsn00lp.ttf"],
    "CNS1": ["/usr/share/fonts/truetype/arphic-bsmi00lp/bsmi00lp.ttf"],
    "Korea1": ["/usr/share/fonts/truetype/nanum/NanumMyeongjo.ttf",
               "/usr/share/fonts/truetype/unfonts-core/UnBatang.ttf",
               "/usr/share/fonts/truetype/nanum/NanumGothic.ttf"],
}
NAMED_FONTS = {
    "MS-Gothic": _IPA_GOTHIC, "MS-PGothic": _IPA_PGOTHIC, "MS-UIGothic": _IPA_PGOTHIC,
    "MS-Mincho": _IPA_MINCHO, "MS-PMincho": _IPA_PMINCHO,
    "GothicBBB-Medium": _IPA_GOTHIC, "HeiseiKakuGo-W5": _IPA_GOTHIC,
    "KozGoPr6N-Medium": _IPA_GOTHIC, "KozGoPro-Medium": _IPA_GOTHIC,
    "Ryumin-Light": _IPA_MINCHO, "HeiseiMin-W3": _IPA_MINCHO,
    "KozMinPr6N-Regular": _IPA_MINCHO, "KozMinPro-Regular": _IPA_MINCHO,
}

_COLLECTION_IN_NAME = re.compile(r"Adobe-(Japan1|GB1|CNS1|Korea1)(?![0-9A-Za-z])")
_MAX_CID = 65535


def quoted(word):
    """A configuration word: quoted when it holds white space."""
    if not re.search(r"\s", word):
        return word
    if '"' not in word:
        return '"%s"' % word
    if "'" not in word:
        return "'%s'" % word
    raise ValueError("path holds white space and both quote characters: %r" % word)


def first_existing(root, candidates):
    for path in candidates:
        if os.path.isfile(root + path):
            return root + path
    return None


def utf16_first_code_point(hexdigits):
    """The first code point of a UTF-16BE hex string; 0 when it holds none."""
    if len(hexdigits) < 4 or len(hexdigits) % 4:
        return 0
    units = [int(hexdigits[i:i + 4], 16) for i in range(0, len(hexdigits), 4)]
    u = units[0]
    if 0xD800 <= u < 0xDC00 and len(units) > 1 and 0xDC00 <= units[1] < 0xE000:
        return 0x10000 + ((u - 0xD800) << 10) + (units[1] - 0xDC00)
    if 0xD800 <= u < 0xE000:
        return 0xFFFD
    return u


def read_cid_to_unicode(path):
    """{CID: code point} from a CID-to-UCS2 CMap (bfchar and bfrange blocks)."""
    with open(path, "rb") as f:
        text = f.read().decode("latin-1")
    table = {}
    for block in re.findall(r"beginbfchar(.*?)endbfchar", text, re.S):
        words = re.findall(r"<([0-9A-Fa-f]+)>", block)
        for src, dst in zip(words[0::2], words[1::2]):
            cid = int(src, 16)
            if cid <= _MAX_CID:
                table[cid] = utf16_first_code_point(dst)
    for block in re.findall(r"beginbfrange(.*?)endbfrange", text, re.S):
        for lo, hi, dst, array in re.findall(
                r"<([0-9A-Fa-f]+)>\s*<([0-9A-Fa-f]+)>\s*(?:<([0-9A-Fa-f]+)>|\[([^\]]*)\])", block):
            lo, hi = int(lo, 16), min(int(hi, 16), _MAX_CID)
            if array:
                for i, d in enumerate(re.findall(r"<([0-9A-Fa-f]+)>", array)):
                    if lo + i <= hi:
                        table[lo + i] = utf16_first_code_point(d)
            else:
                first = utf16_first_code_point(dst)
                for i in range(hi - lo + 1):
                    table[lo + i] = first + i if first else 0
    return table


def write_atomically(path, data):
    folder = os.path.dirname(path)
    fd, tmp = tempfile.mkstemp(dir=folder, prefix=".tmp-")
    try:
        with os.fdopen(fd, "w") as f:
            f.write(data)
        os.replace(tmp, path)
    except BaseException:
        os.unlink(tmp)
        raise


def copy_cmap_folders(data, folders):
    """Copies the CMap folders to data/cmap/Adobe-<collection>-<n>, replacing what an earlier
    run put there; gives {collection: [copied folders]}."""
    root = os.path.join(data, "cmap")
    fresh = tempfile.mkdtemp(dir=data, prefix=".cmap-")
    copied = {}
    try:
        for ordering in COLLECTIONS:
            for n, folder in enumerate(folders.get(ordering, [])):
                name = "Adobe-%s-%d" % (ordering, n)
                os.mkdir(os.path.join(fresh, name))
                for entry in sorted(os.listdir(folder)):
                    path = os.path.join(folder, entry)
                    if entry.startswith(".") or not os.path.isfile(path):
                        continue
                    shutil.copyfile(path, os.path.join(fresh, name, entry))
                copied.setdefault(ordering, []).append(os.path.join(root, name))
        os.chmod(fresh, 0o755)
        old = None
        if os.path.exists(root):
            old = tempfile.mkdtemp(dir=data, prefix=".cmap-old-")
            os.rename(root, os.path.join(old, "cmap"))
        os.rename(fresh, root)
        if old:
            shutil.rmtree(old)
    except BaseException:
        shutil.rmtree(fresh, ignore_errors=True)
        raise
    return copied


def scan_resources(res):
    """({collection: [CMap folders]}, {collection: UCS2 file}) found under res."""
    folders, ucs2 = {}, {}
    for dirpath, dirnames, filenames in os.walk(res):
        dirnames.sort()
        m = None
        rel = os.path.relpath(dirpath, res)
        for part in reversed(rel.split(os.sep)):
            m = _COLLECTION_IN_NAME.search(part)
            if m:
                break
        for name in filenames:
            u = re.fullmatch(r"Adobe-(Japan1|GB1|CNS1|Korea1)-UCS2", name)
            if u:
                ucs2.setdefault(u.group(1), os.path.join(dirpath, name))
        if m and any(not n.startswith(".") for n in filenames):
            folders.setdefault(m.group(1), []).append(os.path.abspath(dirpath))
    return folders, ucs2


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--data", required=True)
    ap.add_argument("--cmap-resources")
    ap.add_argument("--fonts-root", default="")
    args = ap.parse_args()

    data = os.path.abspath(args.data)
    os.makedirs(data, exist_ok=True)
    lines = ["# CJK text: written by tools/gen/cjk_config.py; rewritten on every bootstrap."]
    for ordering in COLLECTIONS:
        font = first_existing(args.fonts_root, COLLECTION_FONTS[ordering])
        if font:
            lines.append("displayCIDFontTT Adobe-%s %s" % (ordering, quoted(font)))
    for name, candidates in NAMED_FONTS.items():
        font = first_existing(args.fonts_root, candidates)
        if font:
            lines.append("displayNamedCIDFontTT %s %s" % (name, quoted(font)))

    if args.cmap_resources:
        res = os.path.abspath(args.cmap_resources)
        if not os.path.isdir(res):
            sys.exit("cjk_config: no folder '%s'" % res)
        folders, ucs2 = scan_resources(res)
        folders = copy_cmap_folders(data, folders)
        tables = os.path.join(data, "cidToUnicode")
        os.makedirs(tables, exist_ok=True)
        for ordering in COLLECTIONS:
            for folder in folders.get(ordering, []):
                lines.append("cMapDir Adobe-%s %s" % (ordering, quoted(folder)))
            if ordering in ucs2:
                table = read_cid_to_unicode(ucs2[ordering])
                count = max(table) + 1 if table else 0
                out = os.path.join(tables, "Adobe-" + ordering)
                write_atomically(out, "".join("%04x\n" % table.get(c, 0) for c in range(count)))
                lines.append("cidToUnicode Adobe-%s %s" % (ordering, quoted(out)))
            elif ordering in folders:
                print("cjk_config: no Adobe-%s-UCS2 under %s: that collection's text has no "
                      "Unicode and its non-embedded fonts no glyphs" % (ordering, res),
                      file=sys.stderr)
    write_atomically(os.path.join(data, "vornrc"), "\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
