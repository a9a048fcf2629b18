#!/usr/bin/env python3
"""Every editor of the object model on the corpus files it can edit: the classic,
unencrypted files that `qpdf --check` itself passes (manifest: no struct:xref-stream, no
crypt:*, no qpdf-check:*).

    tests/pdfwriter/corpus_edits.py [--vorn BIN] [--corpus DIR] [--jobs N] [--sample N]
                                     [--shard I/N] [--keep DIR]

Each file is copied and edited by each command on a fresh copy:
  set-info /Title (UTF-16BE), set-catalog /Watermark, set-catalog /Tolvarine,
  annot add 1, annot remove 1, duplicate-page 1, compact IN OUT, unshare-content,
  merge-content, add-content 1 (Helvetica), watermark 1 (Helvetica), drop-colour.
An incremental edit must keep the old bytes as a prefix, pass tests/check_pdf.py (with its
earlier revisions), show the new value through qpdf's JSON, mutool show and vorn show, and
leave an untouched page rendering as before (vorn render and mutool draw at low resolution:
page 1, or page 2 after an edit of page 1's annotations); the page duplicate-page adds must
render as page 1 when page 1 has no annotations. Compaction leaves IN untouched, keeps every
stream's stored bytes (as a set of hashes) and the first page's rendering, and OUT passes
check_pdf.py. Unsharing and merging leave page 1 rendering as before; the text added to page
1 by add-content and watermark shows in `mutool draw -F txt`, and page 2 renders as before;
colour dropping leaves mutool's text of the first three pages as it was. A refused edit must leave the file
byte-identical and say why.

Prints one line per file and edit, then the counts: files opened, refused (by message) and
failed. Exits 1 when any check failed."""
import argparse
import base64
import concurrent.futures
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(TOP, "tests"))
import check_pdf  # noqa: E402

TITLE_HEX = "FEFF0056006F0072006E0020006520AC"  # "Vorn e€" in UTF-16BE
TITLE = bytes.fromhex(TITLE_HEX)
WATERMARK = b"Vorn watermark (corpus)"
XML = b"<?xml version=\"1.0\"?><vorn check=\"corpus\"/>"

# The messages with which a document refuses to open.
OPEN_MESSAGES = (
    "Document does not start with", "Document does not end with startxref", "Cross reference",
    "Document contains a bad trailer", "Document does not have a /Root", "Document has a bad /Pages",
    "Document has a bad /Count", "Unknow error encountered", "Document is encrypted",
    "Document has a hybrid", "Objects are nested",
)


def run(args, timeout=300, limited=False):
    try:
        r = subprocess.run(args, capture_output=True, timeout=timeout,
                           preexec_fn=check_pdf.limit_memory if limited else None)
        return r.returncode, r.stdout, r.stderr.decode("latin-1")
    except subprocess.TimeoutExpired:
        return None, b"", "timed out"


def sha(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def manifest_files(corpus):
    rows = []
    with open(os.path.join(corpus, "MANIFEST.tsv"), encoding="utf-8") as f:
        header = None
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            cols = line.rstrip("\n").split("\t")
            if header is None:
                header = cols
                continue
            row = dict(zip(header, cols))
            feats = row.get("features", "").split(",")
            if "struct:xref-stream" in feats or any(t.startswith(("crypt:", "qpdf-check:")) for t in feats):
                continue
            rows.append(row)
    return rows


def qpdf_json(path, *extra):
    code, out, _ = run(["qpdf", "--json=2"] + list(extra) + [path])
    if code not in (0, 3):
        return None
    try:
        # Names and strings are given as their bytes, which need not be UTF-8.
        return json.loads(out.decode("utf-8", "surrogateescape"))
    except ValueError:
        return None


def objects(path):
    j = qpdf_json(path, "--json-key=qpdf")
    return j["qpdf"][1] if j else {}


def page_refs(path):
    j = qpdf_json(path, "--json-key=pages")
    return [p["object"] for p in j["pages"]] if j else []


def json_string(value):
    """The bytes of a qpdf JSON string value ("u:text" or "b:hex")."""
    if not isinstance(value, str):
        return None
    if value.startswith("b:"):
        return bytes.fromhex(value[2:])
    if value.startswith("u:"):
        text = value[2:]
        try:
            return text.encode("latin-1")
        except UnicodeEncodeError:
            return b"\xfe\xff" + text.encode("utf-16-be")
    return None


def stream_hashes(path):
    """The hashes of the stored bytes of the streams the newest revision holds (an object
    number replaced by a higher generation counts once, as its newest form)."""
    j = qpdf_json(path, "--json-key=qpdf", "--json-stream-data=inline", "--decode-level=none")
    if not j:
        return None
    newest = {}
    for key, obj in j["qpdf"][1].items():
        if not key.startswith("obj:"):
            continue
        num, gen = (int(x) for x in key[4:].split()[:2])
        if num not in newest or gen > newest[num][0]:
            newest[num] = (gen, obj)
    out = []
    for gen, obj in newest.values():
        stream = obj.get("stream") if isinstance(obj, dict) else None
        if stream and "data" in stream:
            out.append(hashlib.sha256(base64.b64decode(stream["data"])).hexdigest())
    return sorted(out)


def render(opts, path, page, work, tag, skip_mutool=False):
    """Both renderers' PPM bytes of one page at low resolution; None for a renderer that
    failed, and "timeout" for one that ran out of time (a hostile page)."""
    outs = []
    for tool in ("vorn", "mutool"):
        out = os.path.join(work, "%s-%s.ppm" % (tag, tool))
        if os.path.exists(out):
            os.remove(out)
        if tool == "mutool" and skip_mutool:
            outs.append("skipped")
            continue
        args = ([opts.vorn, "render", path, "-p", str(page), "-r", "20", "-o", out] if tool == "vorn" else
                ["mutool", "draw", "-q", "-r", "20", "-o", out, path, str(page)])
        code, _, _ = run(args, timeout=opts.render_timeout, limited=tool == "mutool")
        if code is None:
            outs.append("timeout")
            continue
        data = None
        if os.path.exists(out):
            with open(out, "rb") as h:
                data = h.read() or None
        outs.append(data)
    return outs


def object_number(ref):
    return int(ref.split()[0])


def check_values(opts, path, edit, objs):
    """Problems with the new value as qpdf, mutool and vorn read it."""
    problems = []
    trailer = objs.get("trailer", {}).get("value", {})
    if edit == "set-info":
        info = trailer.get("/Info")
        num = object_number(info) if isinstance(info, str) else None
        value = objs.get("obj:%s" % info, {}).get("value", {}) if num else {}
        if json_string(value.get("/Title")) != TITLE:
            problems.append("qpdf does not show the new /Title")
        q = qpdf_json(path, "--json-key=qpdf", "--json-object=%d" % num) if num else None
        if not q or json_string(q["qpdf"][1].get("obj:%s" % info, {}).get("value", {}).get("/Title")) != TITLE:
            problems.append("qpdf --json-object does not show the new /Title")
        code, out, _ = run(["mutool", "show", path, "trailer/Info/Title"])
        if code != 0 or (b"<" + TITLE_HEX.encode() + b">") not in out.upper().replace(b"\n", b""):
            problems.append("mutool show does not show the new /Title")
        code, out, _ = run([opts.vorn, "show", path, "trailer"])
        if code != 0 or ("/Info %s" % info).encode() not in out:
            problems.append("vorn show trailer does not name the /Info object")
        code, out, _ = run([opts.vorn, "show", path, str(num)])
        if code != 0 or b"/Title (" + TITLE + b")" not in out:
            problems.append("vorn show does not show the new /Title")
    elif edit in ("set-catalog-watermark", "set-catalog-tolvarine"):
        root = trailer.get("/Root")
        catalog = objs.get("obj:%s" % root, {}).get("value", {})
        if edit == "set-catalog-watermark":
            if json_string(catalog.get("/Watermark")) != WATERMARK:
                problems.append("qpdf does not show the new /Watermark")
        else:
            ref = catalog.get("/Tolvarine")
            code, out, _ = run(["qpdf", "--show-object=%s" % ref, "--filtered-stream-data", path]) if ref else (1, b"", "")
            if code not in (0, 3) or out != XML:
                problems.append("qpdf does not give the /Tolvarine stream's data")
        code, out, _ = run([opts.vorn, "show", path, "trailer"])
        if code != 0 or ("/Root %s" % root).encode() not in out:
            problems.append("vorn show trailer does not name the catalog")
    return problems


def annotation_count(objs, page_ref, subtype=None):
    page = objs.get("obj:%s" % page_ref, {}).get("value", {})
    annots = page.get("/Annots", [])
    if isinstance(annots, str):
        annots = objs.get("obj:%s" % annots, {}).get("value", [])
    n = 0
    for a in annots if isinstance(annots, list) else []:
        v = objs.get("obj:%s" % a, {}).get("value", {}) if isinstance(a, str) else a
        if subtype is None or (isinstance(v, dict) and v.get("/Subtype") == subtype):
            n += 1
    return n


EDITS = [
    ("set-info", lambda f: ["set-info", f, "/Title", TITLE_HEX, "--hex"]),
    ("set-catalog-watermark", lambda f: ["set-catalog", f, "/Watermark", WATERMARK.decode()]),
    ("set-catalog-tolvarine", lambda f: ["set-catalog", f, "/Tolvarine", "--file", f + ".xml"]),
    ("annot-add", lambda f: ["annot", "add", f, "1", "Corpus note", "--open"]),
    ("annot-remove", lambda f: ["annot", "remove", f, "1"]),
    ("duplicate-page", lambda f: ["duplicate-page", f, "1"]),
    ("compact", None),
    ("unshare-content", lambda f: ["unshare-content", f]),
    ("merge-content", lambda f: ["merge-content", f]),
    ("add-content", lambda f: ["add-content", f, "1", f + ".content", "--font", "Helvetica"]),
    ("watermark", lambda f: ["watermark", f, "1", f + ".wm", "--font", "Helvetica"]),
    ("drop-colour", lambda f: ["drop-colour", f]),
]

# The page content the content edits add to page 1, drawn from the page's own origin.
ADDED = b"BT /QVB_F1 9 Tf 4 4 Td (Vorn corpus words) Tj ET"
MARK = b"/QVB_GS1 gs 0 g BT /QVB_F1 9 Tf 4 16 Td (Vorn corpus mark) Tj ET"


def media_box(objs, page_ref, key="/MediaBox"):
    """The page's box (its own or inherited) as four numbers, or None."""
    node, seen = page_ref, set()
    while isinstance(node, str) and node not in seen:
        seen.add(node)
        value = objs.get("obj:%s" % node, {}).get("value", {})
        box = value.get(key) if isinstance(value, dict) else None
        if isinstance(box, str):
            box = objs.get("obj:%s" % box, {}).get("value")
        if isinstance(box, list) and len(box) == 4 and all(isinstance(v, (int, float)) for v in box):
            return box
        node = value.get("/Parent") if isinstance(value, dict) else None
    return None


def page_text(path, pages, timeout):
    """mutool's text of the pages given (a page list), or None when it failed or ran out of
    time (a hostile page)."""
    code, out, _ = run(["mutool", "draw", "-q", "-F", "txt", "-o", "-", path, pages], timeout=timeout, limited=True)
    return out if code == 0 else None


def edit_file(opts, row):
    src = os.path.join(opts.corpus, row["path"])
    name = row["path"].replace("/", "__")
    work = tempfile.mkdtemp(prefix="edits-", dir=opts.work)
    results = []
    try:
        orig = os.path.join(work, "orig.pdf")
        shutil.copyfile(src, orig)
        pages = int(row.get("pages") or 0) or len(page_refs(orig))
        before = {}
        orig_objs = objects(orig)
        refs = page_refs(orig)
        page1_annots = annotation_count(orig_objs, refs[0]) if refs else 0
        # What the renderers already say of the original (a hostile page that never ends,
        # damage they repair) is not the edit's doing.
        known = set(check_pdf.check(orig, timeout=opts.render_timeout))

        def checked(path, prefix=None):
            return [p for p in check_pdf.check(path, prefix, timeout=opts.render_timeout) if p not in known]

        def baseline(page):
            if page not in before:
                before[page] = render(opts, orig, page, work, "before%d" % page)
            return before[page]

        def same_render(path, page, like_page):
            """The page renders as like_page did before the edit (a renderer that ran out of
            time on the original is left out)."""
            want = baseline(like_page)
            got = render(opts, path, page, work, "after", skip_mutool=want[1] == "timeout")
            return all(w == "timeout" or w == g for w, g in zip(want, got))

        for edit, argv in EDITS:
            target = os.path.join(work, "edit.pdf")
            shutil.copyfile(orig, target)
            with open(target + ".xml", "wb") as f:
                f.write(XML)
            with open(target + ".content", "wb") as f:
                f.write(ADDED)
            with open(target + ".wm", "wb") as f:
                f.write(MARK)
            problems = []
            if edit == "compact":
                out = os.path.join(work, "compact.pdf")
                if os.path.exists(out):
                    os.remove(out)
                code, _, err = run([opts.vorn, "compact", target, out])
                if sha(target) != sha(orig):
                    problems.append("compact changed its input")
                if code != 0:
                    if os.path.exists(out):
                        problems.append("a refused compaction left an output")
                    results.append((edit, "refused", err.strip().split(": ", 1)[-1], problems))
                    continue
                problems += checked(out)
                if stream_hashes(out) != stream_hashes(orig):
                    problems.append("the streams' stored bytes differ")
                if len(page_refs(out)) != len(refs):
                    problems.append("the page count differs")
                if not same_render(out, 1, 1):
                    problems.append("page 1 renders differently")
                leftovers = [f for f in os.listdir(work) if f.startswith("qvb")]
                if leftovers:
                    problems.append("temporary files left: %s" % leftovers)
                results.append((edit, "ok", "", problems))
                continue
            code, _, err = run([opts.vorn] + argv(target))
            if code != 0:
                if sha(target) != sha(orig):
                    problems.append("a refused edit changed the file")
                # The engine's own messages (a damaged file it repairs) may come first.
                last = (err.strip().splitlines() or [""])[-1]
                if code != 1 or not last.startswith("vorn "):
                    problems.append("exit %s: %s" % (code, err.strip()))
                results.append((edit, "refused", last.split(": ", 1)[-1], problems))
                continue
            problems += checked(target, orig)
            objs = objects(target)
            problems += check_values(opts, target, edit, objs)
            new_refs = page_refs(target)
            if edit == "duplicate-page":
                if len(new_refs) != len(refs) + 1:
                    problems.append("duplicate-page did not add a page")
                elif page1_annots == 0 and not same_render(target, len(new_refs), 1):
                    problems.append("the copy renders unlike page 1")
            elif len(new_refs) != len(refs):
                problems.append("the page count changed")
            if edit == "annot-add" and new_refs and annotation_count(objs, new_refs[0], "/Text") != 1:
                problems.append("page 1 does not have exactly one note")
            if edit == "annot-remove" and new_refs and annotation_count(objs, new_refs[0], "/Text") != 0:
                problems.append("page 1 still has a note")
            if edit in ("add-content", "watermark"):
                words = b"Vorn corpus words" if edit == "add-content" else b"Vorn corpus mark"
                text = page_text(target, "1", opts.render_timeout)
                box = (media_box(objs, new_refs[0], "/CropBox") or media_box(objs, new_refs[0])) if new_refs else None
                # The words sit at (4, 4) of the page's space: on pages that show it.
                shown = box is not None and min(box[0], box[2]) <= 0 and min(box[1], box[3]) <= 0 and \
                    max(box[0], box[2]) >= 200 and max(box[1], box[3]) >= 30
                if shown and text is not None and words not in text.replace(b"\n", b" "):
                    problems.append("mutool does not show the added text")
            if edit == "drop-colour":
                first = "1-%d" % min(max(pages, 1), 3)
                before_text = page_text(orig, first, opts.render_timeout)
                if before_text is not None and page_text(target, first, opts.render_timeout) != before_text:
                    problems.append("mutool's text of pages %s differs after dropping colour" % first)
            # Page 1 is changed by the annotation and content edits and by colour dropping.
            untouched = 2 if edit.startswith("annot") or edit in ("add-content", "watermark") else 1
            if edit != "drop-colour" and untouched <= pages and not same_render(target, untouched, untouched):
                problems.append("page %d renders differently" % untouched)
            results.append((edit, "ok", "", problems))
    finally:
        if opts.keep:
            shutil.copytree(work, os.path.join(opts.keep, name), dirs_exist_ok=True)
        shutil.rmtree(work, ignore_errors=True)
    return row["path"], results


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--vorn", default=os.path.join(TOP, "build", "release", "tools", "vorn"))
    p.add_argument("--corpus", default=os.environ.get("VORN_CORPUS", os.path.join(TOP, "..", "shared", "corpus")))
    p.add_argument("--jobs", type=int, default=6)
    p.add_argument("--sample", type=int, default=0, help="every n-th file only (spread over the corpus)")
    p.add_argument("--shard", default="", help="I/N: the I-th of N shards")
    p.add_argument("--keep", default="", help="keep each file's work folder here")
    p.add_argument("--render-timeout", type=int, default=60)
    opts = p.parse_args(argv)
    if not os.path.exists(os.path.join(opts.corpus, "MANIFEST.tsv")):
        print("corpus not found: %s" % opts.corpus)
        return 0
    rows = manifest_files(opts.corpus)
    if opts.sample:
        step = max(1, len(rows) // opts.sample)
        rows = rows[::step][:opts.sample]
    if opts.shard:
        i, n = (int(x) for x in opts.shard.split("/"))
        rows = rows[i::n]
    opts.work = tempfile.mkdtemp(prefix="corpus-edits-")
    failed = 0
    opened = 0
    refused_open = {}
    refused_edit = {}
    try:
        with concurrent.futures.ThreadPoolExecutor(opts.jobs) as pool:
            for path, results in pool.map(lambda r: edit_file(opts, r), rows):
                # Refused when opened: every edit refused with the same message, or with a
                # message only the opening gives.
                messages = {m for _, status, m, _ in results if status == "refused"}
                refused_at_open = None
                if len(messages) == 1 and all(status == "refused" for _, status, _, _ in results):
                    refused_at_open = messages.pop()
                for edit, status, message, problems in results:
                    line = "%s %s %s" % (path, edit, status)
                    if message:
                        line += ": " + message
                    if status == "refused" and message.startswith(OPEN_MESSAGES):
                        refused_at_open = message
                    elif status == "refused" and message != refused_at_open:
                        refused_edit.setdefault(message, set()).add((path, edit))
                    for problem in problems:
                        line += "\n    FAIL " + problem
                    failed += 1 if problems else 0
                    print(line, flush=True)
                if refused_at_open:
                    refused_open.setdefault(refused_at_open, []).append(path)
                else:
                    opened += 1
    finally:
        shutil.rmtree(opts.work, ignore_errors=True)
    print("\nfiles: %d; opened: %d; refused when opened: %d" % (len(rows), opened, sum(map(len, refused_open.values()))))
    for message, paths in sorted(refused_open.items(), key=lambda kv: -len(kv[1])):
        print("  %3d  %s" % (len(paths), message))
    print("edits refused after opening: %d" % sum(map(len, refused_edit.values())))
    for message, cases in sorted(refused_edit.items(), key=lambda kv: -len(kv[1])):
        print("  %3d  %s  (%s)" % (len(cases), message, ", ".join(sorted({e for _, e in cases}))))
    print("checks failed: %d" % failed)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
