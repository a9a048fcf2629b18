"""Checks a PDF file the library wrote with three independent readers: its earlier
revisions after an edit, or, for a whole-file rewrite, everything the rewrite promises about
its input.

    tests/check_pdf.py FILE [--prefix OLD] [--quiet]
    tests/check_pdf.py FILE --rewritten-from IN [--vorn BIN] [--embedded] [--damaged]
                       [--renders] [--dpi N] [--max-pages N] [--max-share X] [--password P]
                       [--quiet]

The file passes when
  - `qpdf --check` exits 0 and says no WARNING;
  - `mutool draw` (every page, low resolution, no output) prints no line with "repair";
  - Ghostscript (nullpage device) prints no "****" banner of errors it repaired or ignored.
With --prefix OLD (the file as it was before the edit, or its size in bytes) the file must
also begin with OLD's bytes, and each earlier revision must pass `qpdf --check`: the prefix
ending at OLD's size and the prefixes ending after each "%%EOF" beyond it (with the line
end that follows the marker). Prefixes before OLD's size are not checked: a linearized
file's first "%%EOF" ends its first-page section, which is no file of its own.

With --rewritten-from IN, FILE is the output of a whole-file rewrite (`vorn rewrite IN
FILE`) and is held against IN instead:

structure  qpdf --check exit 0 and no WARNING; no stderr line of `mutool draw` that says
           "repair"; no "****" banner of `gs -sDEVICE=nullpage`; `qpdf --show-xref` lists
           only uncompressed objects; one %%EOF outside stream data, at the end; a trailer
           with /Root and /Size, and /Info and /ID when the input's has them, and no /Prev.
           Faults the input has itself, which a rewrite carries over (content or data that
           does not parse or decode), are not counted: a qpdf message counts when its kind
           is not among the input's, gs banners when there are more than the input's.
pages      vorn and qpdf count the input's pages in OUT (for damaged input, vorn only).
streams    the stored bytes of every image (as a set of hashes) are the input's; every
           other stream of OUT decodes (qpdf's specialized level: the lossless filters) to
           the data of a stream of IN, and keeps none of LZW, ASCII85, ASCIIHex and
           RunLength unless qpdf cannot decode it either. For damaged input, which qpdf
           reads its own way, only the filters are checked; with --embedded, streams with
           /Length1 (the embedded font programs) may be new.
renders    (--renders) each page (at most --max-pages) at --dpi: `vorn render` of IN and OUT
           give the same bytes, and so do `mutool draw` of IN and OUT (PPM), and `mutool
           draw -F txt`. With --damaged or --embedded, where mutool read the input its own
           way or drew standard fonts of its own, mutool's raster of OUT is held against
           vorn's of IN with the block and pixel measures of tests/text_compare.py and
           tests/render_compare.py: it may not be further from it than mutool's raster of
           IN is (at most --max-share of the pixels when mutool cannot draw IN).

Prints one line per problem and exits 1 when there is one (2 for bad arguments, or a
checker missing in the rewrite mode). Used as a module by the corpus edit script: check(path,
prefix) returns the list of problems; check_rewritten(opts) those of a rewrite."""
import argparse
import base64
import hashlib
import json
import os
import re
import resource
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import render_compare  # noqa: E402
import text_compare  # noqa: E402

TIMEOUT = 300
# Address space a reference renderer may take: a hostile page can make one take all.
MEMORY = 4 << 30


def limit_memory():
    resource.setrlimit(resource.RLIMIT_AS, (MEMORY, MEMORY))


def run(args, timeout=None):
    try:
        r = subprocess.run(args, capture_output=True, timeout=timeout or TIMEOUT, preexec_fn=limit_memory)
    except subprocess.TimeoutExpired:
        return None
    return r.returncode, r.stdout.decode("latin-1"), r.stderr.decode("latin-1")


def qpdf_problems(path, what):
    r = run(["qpdf", "--check", path])
    if r is None:
        return ["%s: qpdf --check timed out" % what]
    code, out, err = r
    problems = []
    if code != 0:
        problems.append("%s: qpdf --check exit %d" % (what, code))
    for line in (out + err).splitlines():
        if "WARNING" in line:
            problems.append("%s: qpdf: %s" % (what, line.strip()))
    return problems


def mutool_problems(path, timeout=None):
    r = run(["mutool", "draw", "-q", "-r", "18", path], timeout)
    if r is None:
        return ["mutool draw timed out"]
    _, out, err = r
    return ["mutool draw: %s" % line.strip() for line in (out + err).splitlines() if "repair" in line.lower()]


def gs_problems(path, timeout=None):
    r = run(["gs", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=nullpage", path], timeout)
    if r is None:
        return ["gs timed out"]
    _, out, err = r
    banner = [line.strip() for line in (out + err).splitlines() if "****" in line]
    return ["gs: %s" % banner[0]] if banner else []


def revision_ends(data, old_size):
    """The prefix lengths to check: OLD's size and the end of each %%EOF marker after it."""
    ends = [old_size]
    for m in re.finditer(rb"%%EOF", data):
        end = m.end()
        if end <= old_size:
            continue
        if data[end:end + 2] == b"\r\n":
            end += 2
        elif data[end:end + 1] in (b"\r", b"\n"):
            end += 1
        if end not in ends:
            ends.append(end)
    return ends


def check(path, prefix=None, timeout=None):
    """The problems of a file (and, with prefix, of its earlier revisions); timeout bounds
    each renderer's run (seconds)."""
    problems = []
    problems += qpdf_problems(path, "file")
    problems += mutool_problems(path, timeout)
    problems += gs_problems(path, timeout)
    if prefix is None:
        return problems
    with open(path, "rb") as f:
        data = f.read()
    if isinstance(prefix, int) or (isinstance(prefix, str) and prefix.isdigit()):
        old_size = int(prefix)
    else:
        with open(prefix, "rb") as f:
            old = f.read()
        old_size = len(old)
        if data[:old_size] != old:
            problems.append("the file does not begin with the old file's %d bytes" % old_size)
    if old_size > len(data):
        return problems + ["the file is shorter than the old size %d" % old_size]
    tmp = tempfile.mkdtemp(prefix="check_pdf")
    try:
        for end in revision_ends(data, old_size):
            if end == len(data):
                continue  # the whole file, checked above
            part = os.path.join(tmp, "prefix.pdf")
            with open(part, "wb") as f:
                f.write(data[:end])
            problems += qpdf_problems(part, "revision ending at %d" % end)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    return problems


# ---- Whole-file rewrites ---------------------------------------------------------------

PLAIN_FILTERS = {"/LZWDecode", "/ASCII85Decode", "/ASCIIHexDecode", "/RunLengthDecode"}


def run_proc(args, timeout=300):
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
    r = run_proc(args + [path])
    if r is None or r.returncode not in (0, 3):
        return None
    try:
        objects = json.loads(r.stdout.decode("utf-8", "surrogateescape"))["qpdf"][1]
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


def warning_kinds(text):
    """The kinds of qpdf's WARNING and ERROR lines: the message without file, object
    numbers and offsets."""
    kinds = set()
    for line in text.splitlines():
        if "WARNING" not in line and "ERROR" not in line:
            continue
        line = re.sub(r"^(WARNING|ERROR): ", "", line)
        line = re.sub(r"^.*?\.pdf\b", "", line)
        kinds.add(re.sub(r"\d+", "N", line).strip())
    return kinds


def banners(path, password=""):
    args = ["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=nullpage"]
    if password:
        args.append("-sPDFPassword=" + password)
    g = run_proc(args + [path])
    return None if g is None else (g.stdout + g.stderr).count(b"****")


def check_structure(opts, findings, raw_out):
    """The independent checkers on OUT. Faults the input has itself (content that does not
    decode or parse, which a rewrite carries over as it is) are not the rewrite's: qpdf
    findings count when their kind is not among the input's, gs banners when there are more
    than the input gets."""
    q = run_proc(["qpdf", "--check", opts.out])
    qin = run_proc(["qpdf", "--check"] + (["--password=" + opts.password] if opts.password else []) + [opts.input])
    text = (q.stdout + q.stderr).decode("utf-8", "replace") if q else "timeout"
    text_in = (qin.stdout + qin.stderr).decode("utf-8", "replace") if qin else ""
    new_kinds = sorted(warning_kinds(text) - warning_kinds(text_in))
    if q is None or new_kinds or (q.returncode != 0 and not warning_kinds(text_in)):
        findings.append("structure: qpdf --check: " + " | ".join(new_kinds or [text.strip()[-200:]])[:400])
    m = run_proc(["mutool", "draw", "-F", "txt", "-o", os.devnull, opts.out])
    if m is None or any("repair" in l.lower() for l in m.stderr.decode("utf-8", "replace").splitlines()):
        findings.append("structure: mutool repairs the file")
    b_out, b_in = banners(opts.out), banners(opts.input, opts.password)
    if b_out is None or (b_out > 0 and (b_in is None or b_out > b_in)):
        findings.append("structure: gs prints %s warning banners (the input %s)" % (b_out, b_in))
    x = run_proc(["qpdf", "--show-xref", opts.out])
    lines = x.stdout.decode().splitlines() if x else []
    if not lines or any("uncompressed" not in l for l in lines):
        findings.append("structure: qpdf --show-xref lists objects that are not uncompressed")
    with open(opts.out, "rb") as f:
        data = f.read()
    # %%EOF inside stream data (an embedded file, bytes a damaged file ran on into) is data.
    in_streams = sum(d.count(b"%%EOF") for _, d in raw_out.values()) if raw_out is not None else 0
    if data.count(b"%%EOF") - in_streams != 1 or not data.endswith(b"%%EOF"):
        findings.append("structure: %d %%%%EOF markers outside stream data" % (data.count(b"%%EOF") - in_streams))
    trailer_out = run_proc(["qpdf", "--show-object=trailer", opts.out])
    trailer_in = run_proc(["qpdf", "--show-object=trailer"] + (["--password=" + opts.password] if opts.password else [])
                     + [opts.input])
    tout = trailer_out.stdout.decode("latin-1") if trailer_out else ""
    tin = trailer_in.stdout.decode("latin-1") if trailer_in else ""
    for key in ("/Root", "/Size"):
        if key not in tout:
            findings.append("structure: the trailer lacks " + key)
    for key in ("/Info", "/ID"):
        if not opts.damaged and key in tin and key not in tout:
            findings.append("structure: the input's trailer has %s and the output's not" % key)
    if "/Prev" in tout or "/Encrypt" in tout or "/XRefStm" in tout:
        findings.append("structure: the trailer keeps entries of the old file's structure")


def vorn_pages(opts, path, password):
    r = run_proc([opts.vorn, "info", path] + (["--user-password", password] if password else []))
    for line in (r.stdout.decode("utf-8", "replace").splitlines() if r else []):
        if line.startswith("pages: "):
            return int(line.split()[1])
    return None


def qpdf_pages(path, password):
    r = run_proc(["qpdf", "--show-npages"] + (["--password=" + password] if password else []) + [path])
    try:
        return int(r.stdout.decode().strip())
    except (AttributeError, ValueError):
        return None


def check_pages(opts, findings):
    """The page count of OUT is the input's, for vorn, and for qpdf unless the input is
    damaged (qpdf then reads it its own way)."""
    before, after = vorn_pages(opts, opts.input, opts.password), vorn_pages(opts, opts.out, "")
    if before is None or before != after:
        findings.append("pages: vorn counts %s before, %s after" % (before, after))
    if not opts.damaged:
        qb, qa = qpdf_pages(opts.input, opts.password), qpdf_pages(opts.out, "")
        if qb is None or qb != qa:
            findings.append("pages: qpdf counts %s before, %s after" % (qb, qa))
    return after or 0


def check_streams(opts, findings, raw_in, raw_out):
    dec_in, dec_out = qpdf_objects(opts.input, True, opts.password), qpdf_objects(opts.out, True, "")
    if raw_out is None or dec_out is None:
        findings.append("streams: qpdf cannot list the streams of the output")
        return
    if raw_in is None or dec_in is None:
        if not opts.damaged:
            findings.append("streams: qpdf cannot list the streams of the input")
        raw_in, dec_in = {}, {}
    if not opts.damaged:
        images_in = sorted(sha(d) for k, (dct, d) in raw_in.items() if dct.get("/Subtype") == "/Image")
        images_out = sorted(sha(d) for k, (dct, d) in raw_out.items() if dct.get("/Subtype") == "/Image")
        if images_in != images_out:
            findings.append("streams: the images' stored bytes differ (%d images before, %d after)"
                            % (len(images_in), len(images_out)))
    known = set()
    for table in (raw_in, dec_in):
        known.update(sha(d) for _, d in table.values())
    for key, (dct, data) in dec_out.items():
        raw_dict = raw_out[key][0]
        if opts.embedded and "/Length1" in raw_dict:
            continue
        if raw_dict.get("/Subtype") != "/Image" and set(filters_of(raw_dict)) & PLAIN_FILTERS and \
                filters_of(dct) != filters_of(raw_dict):
            findings.append("streams: %s keeps %s" % (key, ", ".join(filters_of(raw_dict))))
        if not opts.damaged and sha(data) not in known:
            findings.append("streams: %s holds data that no stream of the input holds" % key)


def render_vorn(opts, path, page, out, password=""):
    args = [opts.vorn, "render", path, "-p", str(page), "-r", str(opts.dpi), "-o", out]
    if password:
        args += ["--user-password", password]
    r = run_proc(args)
    return r is not None and r.returncode == 0 and os.path.exists(out)


def render_mutool(opts, path, page, out, password="", fmt=None):
    args = ["mutool", "draw", "-q", "-r", str(opts.dpi), "-o", out]
    if fmt:
        args += ["-F", fmt]
    if password:
        args += ["-p", password]
    r = run_proc(args + [path, str(page)])
    return r is not None and r.returncode == 0 and os.path.exists(out)


def same_file(a, b):
    with open(a, "rb") as fa, open(b, "rb") as fb:
        return fa.read() == fb.read()


def text_and_pixels(opts, ours, theirs):
    a, b = render_compare.read_pnm(ours), render_compare.read_pnm(theirs)
    share, _ = render_compare.compare(a, b, 32)
    missing, extra = text_compare.compare_blocks(a, b, max(1, round(9 * opts.dpi / 72)), 0.03, 0.5)
    return missing, extra, share


def check_renders(opts, pages, findings):
    work = tempfile.mkdtemp(prefix="check-rewrite-")
    try:
        for page in range(1, min(pages, opts.max_pages) + 1):
            f = lambda name: os.path.join(work, "%d-%s" % (page, name))
            vin = render_vorn(opts, opts.input, page, f("vin.ppm"), opts.password)
            vout = render_vorn(opts, opts.out, page, f("vout.ppm"))
            if vin and not vout:
                findings.append("renders: vorn cannot draw page %d of the output" % page)
            elif vin and not same_file(f("vin.ppm"), f("vout.ppm")):
                findings.append("renders: vorn draws page %d differently" % page)
            min_ = render_mutool(opts, opts.input, page, f("min.ppm"), opts.password)
            mout = render_mutool(opts, opts.out, page, f("mout.ppm"))
            if not mout:
                if min_:
                    findings.append("renders: mutool cannot draw page %d of the output" % page)
                continue
            if opts.damaged or opts.embedded:
                # mutool read the input its own way, or drew standard fonts of its own: its
                # raster of the output is held against ours of the input, and must not be
                # further from it than its raster of the input was.
                if not vin:
                    continue
                missing, extra, share = text_and_pixels(opts, f("vin.ppm"), f("mout.ppm"))
                base = text_and_pixels(opts, f("vin.ppm"), f("min.ppm")) if min_ else (0, 0, opts.max_share)
                if missing > base[0] or extra > base[1] or share > max(base[2] + 0.01, opts.max_share):
                    findings.append("renders: page %d, mutool's output against vorn's input: %d missing and %d extra "
                                    "text blocks, %.4f of the pixels differ (the input: %d, %d, %.4f)"
                                    % ((page, missing, extra, share) + tuple(base)))
            else:
                if min_ and not same_file(f("min.ppm"), f("mout.ppm")):
                    findings.append("renders: mutool draws page %d differently" % page)
                if render_mutool(opts, opts.input, page, f("min.txt"), opts.password, "txt") and \
                        render_mutool(opts, opts.out, page, f("mout.txt"), "", "txt") and \
                        not same_file(f("min.txt"), f("mout.txt")):
                    findings.append("renders: mutool's text of page %d differs" % page)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def check_rewritten(opts):
    """The findings of a rewrite of opts.input into opts.out."""
    findings = []
    raw_in, raw_out = qpdf_objects(opts.input, False, opts.password), qpdf_objects(opts.out, False, "")
    check_structure(opts, findings, raw_out)
    pages = check_pages(opts, findings)
    check_streams(opts, findings, raw_in, raw_out)
    if opts.renders:
        check_renders(opts, pages, findings)
    return findings


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("file")
    p.add_argument("--prefix", help="the file before the edit, or its size in bytes")
    p.add_argument("--quiet", action="store_true", help="print nothing when the file passes")
    p.add_argument("--rewritten-from", metavar="IN", help="the input of a whole-file rewrite that wrote FILE")
    p.add_argument("--vorn", default=os.path.join(os.path.dirname(HERE), "build", "release", "tools", "vorn"))
    p.add_argument("--embedded", action="store_true")
    p.add_argument("--damaged", action="store_true")
    p.add_argument("--renders", action="store_true")
    p.add_argument("--dpi", type=int, default=36)
    p.add_argument("--max-pages", type=int, default=4)
    p.add_argument("--max-share", type=float, default=0.02)
    p.add_argument("--password", default="")
    opts = p.parse_args(argv)
    if opts.rewritten_from:
        if opts.prefix:
            p.error("--prefix and --rewritten-from check different things")
        for tool in ("qpdf", "mutool", "gs"):
            if not shutil.which(tool):
                print("%s is not installed" % tool)
                return 2
        opts.input, opts.out = opts.rewritten_from, opts.file
        problems = check_rewritten(opts)
    else:
        problems = check(opts.file, opts.prefix)
    for line in problems:
        print("%s: %s" % (opts.file, line))
    if not problems and not opts.quiet:
        print("%s: ok" % opts.file)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
