#!/usr/bin/env python3
"""Checks a file written by a whole-file rewrite (`vorn rewrite IN OUT`) against its input
with the independent checkers:

    tests/check_rewrite.py IN OUT [--vorn BIN] [--embedded] [--damaged] [--renders]
                           [--dpi N] [--max-pages N] [--password P]

structure  qpdf --check exit 0 and no WARNING; no stderr line of `mutool draw` that says
           "repair"; no "****" banner of `gs -sDEVICE=nullpage`; `qpdf --show-xref` lists only
           uncompressed objects; one %%EOF and no /Prev; the trailer holds /Root and /Size,
           and /Info and /ID when the input's trailer has them.
pages      the page count of OUT is the input's (qpdf; for damaged input, vorn's).
streams    the stored bytes of every image (qpdf --raw-stream-data, as a set) are the
           input's; every other stream of OUT decodes to the data of a stream of IN
           (qpdf's specialized decoding level: every lossless filter) and none keeps LZW, ASCII85, ASCIIHex or RunLength unless
           the input's did not decode (for damaged input, which qpdf repairs its own way, only the
           filters are checked); with --embedded, streams with /Length1 (embedded font
           programs) may be new.
renders    (--renders) each page (at most --max-pages) at --dpi: `vorn render` of IN and OUT
           are the same bytes, and `mutool draw` of IN and OUT too (PPM, cmp); `mutool draw
           -F txt` gives the same text. With --damaged or --embedded, where mutool read the
           input its own way or drew standard fonts of its own, mutool's raster of OUT is
           compared with vorn's of IN as tests/render_compare.py and tests/text_compare.py
           do (no missing or extra text block, few differing pixels) instead.

One line per finding; "ok" and exit 0 when there is none, exit 1 otherwise, 2 for bad
arguments. Standard library only.
"""
import argparse
import base64
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import render_compare  # noqa: E402
import text_compare  # noqa: E402

PLAIN_FILTERS = {"/LZWDecode", "/ASCII85Decode", "/ASCIIHexDecode", "/RunLengthDecode"}


def run(args, timeout=300):
    try:
        r = subprocess.run(args, capture_output=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return None
    return r


def qpdf_objects(path, decode, password):
    """{object key: (dict, data bytes)} of the streams qpdf sees, with the data raw or
    decoded through the generalized filters."""
    args = ["qpdf", "--json=2", "--json-key=qpdf", "--json-stream-data=inline",
            "--decode-level=" + ("specialized" if decode else "none")]
    if password:
        args.append("--password=" + password)
    r = run(args + [path])
    if r is None or r.returncode not in (0, 3):
        return None
    try:
        objects = json.loads(r.stdout)["qpdf"][1]
    except (ValueError, KeyError, IndexError):
        return None
    out = {}
    for key, value in objects.items():
        stream = value.get("stream") if isinstance(value, dict) else None
        if stream is not None:
            out[key] = (stream.get("dict", {}), base64.b64decode(stream.get("data", "")))
    return out


def filters_of(d):
    f = d.get("/Filter")
    if isinstance(f, str):
        return [f]
    return [x for x in f if isinstance(x, str)] if isinstance(f, list) else []


def sha(data):
    return hashlib.sha256(data).hexdigest()


def check_structure(opts, findings):
    q = run(["qpdf", "--check", opts.out])
    if q is None or q.returncode != 0 or b"WARNING" in q.stdout + q.stderr:
        text = (q.stdout + q.stderr).decode("utf-8", "replace") if q else "timeout"
        findings.append("structure: qpdf --check: " + " | ".join(l for l in text.splitlines() if "WARNING" in l
                                                                 or "error" in l.lower())[:300])
    m = run(["mutool", "draw", "-F", "txt", "-o", os.devnull, opts.out])
    if m is None or any("repair" in l.lower() for l in m.stderr.decode("utf-8", "replace").splitlines()):
        findings.append("structure: mutool repairs the file")
    g = run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=nullpage", opts.out])
    if g is None or b"****" in g.stdout + g.stderr:
        findings.append("structure: gs prints a warning banner")
    x = run(["qpdf", "--show-xref", opts.out])
    lines = x.stdout.decode().splitlines() if x else []
    if not lines or any("uncompressed" not in l for l in lines):
        findings.append("structure: qpdf --show-xref lists objects that are not uncompressed")
    with open(opts.out, "rb") as f:
        data = f.read()
    if data.count(b"%%EOF") != 1:
        findings.append("structure: %d %%%%EOF markers" % data.count(b"%%EOF"))
    trailer_out = run(["qpdf", "--show-object=trailer", opts.out])
    trailer_in = run(["qpdf", "--show-object=trailer"] + (["--password=" + opts.password] if opts.password else [])
                     + [opts.input])
    tout = trailer_out.stdout.decode("latin-1") if trailer_out else ""
    tin = trailer_in.stdout.decode("latin-1") if trailer_in else ""
    for key in ("/Root", "/Size"):
        if key not in tout:
            findings.append("structure: the trailer lacks " + key)
    for key in ("/Info", "/ID"):
        if key in tin and key not in tout:
            findings.append("structure: the input's trailer has %s and the output's not" % key)
    if "/Prev" in tout or "/Encrypt" in tout or "/XRefStm" in tout:
        findings.append("structure: the trailer keeps entries of the old file's structure")


def page_count(opts, path, password):
    if opts.damaged and path == opts.input:
        args = [opts.vorn, "info", path] + (["--user-password", password] if password else [])
        r = run(args)
        for line in (r.stdout.decode().splitlines() if r else []):
            if line.startswith("pages: "):
                return int(line.split()[1])
        return None
    r = run(["qpdf", "--show-npages"] + (["--password=" + password] if password else []) + [path])
    try:
        return int(r.stdout.decode().strip())
    except (AttributeError, ValueError):
        return None


def check_pages(opts, findings):
    before, after = page_count(opts, opts.input, opts.password), page_count(opts, opts.out, "")
    if before is None or before != after:
        findings.append("pages: %s before, %s after" % (before, after))
    return after or 0


def check_streams(opts, findings):
    raw_in, raw_out = qpdf_objects(opts.input, False, opts.password), qpdf_objects(opts.out, False, "")
    dec_in, dec_out = qpdf_objects(opts.input, True, opts.password), qpdf_objects(opts.out, True, "")
    if None in (raw_in, raw_out, dec_in, dec_out):
        findings.append("streams: qpdf cannot list the streams")
        return
    if not opts.damaged:
        images_in = sorted(sha(d) for k, (dct, d) in raw_in.items() if dct.get("/Subtype") == "/Image")
        images_out = sorted(sha(d) for k, (dct, d) in raw_out.items() if dct.get("/Subtype") == "/Image")
        if images_in != images_out:
            findings.append("streams: the images' stored bytes differ (%d images before, %d after)"
                            % (len(images_in), len(images_out)))
    known = set()
    for table in (raw_in, dec_in):
        known.update(sha(d) for _, d in table.values())
    undecoded = {k for k, (dct, _) in dec_in.items() if filters_of(dct)}
    for key, (dct, data) in dec_out.items():
        raw_dict = raw_out[key][0]
        if opts.embedded and "/Length1" in raw_dict:
            continue
        if raw_dict.get("/Subtype") != "/Image" and set(filters_of(raw_dict)) & PLAIN_FILTERS and not undecoded:
            findings.append("streams: %s keeps %s" % (key, ", ".join(filters_of(raw_dict))))
        if not opts.damaged and sha(data) not in known:
            findings.append("streams: %s holds data that no stream of the input holds" % key)


def render_vorn(opts, path, page, out, password=""):
    args = [opts.vorn, "render", path, "-p", str(page), "-r", str(opts.dpi), "-o", out]
    if password:
        args += ["--user-password", password]
    r = run(args)
    return r is not None and r.returncode == 0 and os.path.exists(out)


def render_mutool(opts, path, page, out, password="", fmt=None):
    args = ["mutool", "draw", "-q", "-r", str(opts.dpi), "-o", out]
    if fmt:
        args += ["-F", fmt]
    if password:
        args += ["-p", password]
    r = run(args + [path, str(page)])
    return r is not None and r.returncode == 0 and os.path.exists(out)


def same_file(a, b):
    with open(a, "rb") as fa, open(b, "rb") as fb:
        return fa.read() == fb.read()


def check_renders(opts, pages, findings):
    work = tempfile.mkdtemp(prefix="check-rewrite-")
    try:
        for page in range(1, min(pages, opts.max_pages) + 1):
            f = lambda name: os.path.join(work, "%d-%s" % (page, name))
            if render_vorn(opts, opts.input, page, f("vin.ppm"), opts.password) and \
                    render_vorn(opts, opts.out, page, f("vout.ppm")):
                if not same_file(f("vin.ppm"), f("vout.ppm")):
                    findings.append("renders: vorn draws page %d differently" % page)
            else:
                findings.append("renders: vorn cannot draw page %d" % page)
            if not render_mutool(opts, opts.out, page, f("mout.ppm")):
                findings.append("renders: mutool cannot draw page %d of the output" % page)
                continue
            if opts.damaged or opts.embedded:
                ours, theirs = render_compare.read_pnm(f("vin.ppm")), render_compare.read_pnm(f("mout.ppm"))
                share, _ = render_compare.compare(ours, theirs, 32)
                missing, extra = text_compare.compare_blocks(ours, theirs, max(1, round(9 * opts.dpi / 72)), 0.03, 0.5)
                if missing or extra or share > opts.max_share:
                    findings.append("renders: page %d, mutool's output against vorn's input: %d missing and %d extra "
                                    "text blocks, %.4f of the pixels differ" % (page, missing, extra, share))
            else:
                if render_mutool(opts, opts.input, page, f("min.ppm"), opts.password) and \
                        not same_file(f("min.ppm"), f("mout.ppm")):
                    findings.append("renders: mutool draws page %d differently" % page)
                if render_mutool(opts, opts.input, page, f("min.txt"), opts.password, "txt") and \
                        render_mutool(opts, opts.out, page, f("mout.txt"), "", "txt") and \
                        not same_file(f("min.txt"), f("mout.txt")):
                    findings.append("renders: mutool's text of page %d differs" % page)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main(argv):
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("input")
    p.add_argument("out")
    p.add_argument("--vorn", default=os.path.join(os.path.dirname(HERE), "build", "release", "tools", "vorn"))
    p.add_argument("--embedded", action="store_true")
    p.add_argument("--damaged", action="store_true")
    p.add_argument("--renders", action="store_true")
    p.add_argument("--dpi", type=int, default=36)
    p.add_argument("--max-pages", type=int, default=4)
    p.add_argument("--max-share", type=float, default=0.02)
    p.add_argument("--password", default="")
    opts = p.parse_args(argv)
    for tool in ("qpdf", "mutool", "gs"):
        if not shutil.which(tool):
            print("%s is not installed" % tool)
            return 2
    findings = []
    check_structure(opts, findings)
    pages = check_pages(opts, findings)
    check_streams(opts, findings)
    if opts.renders:
        check_renders(opts, pages, findings)
    for f in findings:
        print(f)
    if not findings:
        print("ok")
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
