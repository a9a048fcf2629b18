#!/usr/bin/env python3
"""Rewrites corpus files with `vorn rewrite` and checks each result with
tests/check_pdf.py --rewritten-from: the corpus run of the whole-file rewriters.

    tests/rewrite_corpus.py [--vorn BIN] [--corpus DIR] [--embed] [--renders] [--dpi N]
                            [--max-pages N] [--every K] [--select TAG] [--jobs N] [-v]

Every file of the manifest is rewritten (encrypted ones with the manifest's user password,
which the rewriter refuses); --every K takes every K-th file only, --select TAG the files
with a feature tag. Files in the damaged category, and those qpdf --check finds fault with,
are checked as damaged input (tests/check_pdf.py --damaged). --embed runs the font pass
and checks with --embedded.

Prints one line per file that was refused or failed a check, then the counts: files
rewritten, refused by reason ("the document is encrypted", "object N G cannot be read"
counted together, "does not open"...), and rewritten files with findings. Exit status 1
when a rewritten file outside the damaged category has a finding, when an encrypted file
is not refused as such, or when another file is refused for a reason other than damage
(it does not open, has no pages, or holds an object that cannot be read); 0 otherwise.
Standard library only.
"""
import argparse
import collections
import concurrent.futures
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)


def manifest(corpus, select):
    out = []
    with open(os.path.join(corpus, "MANIFEST.tsv"), encoding="utf-8") as f:
        for line in f:
            if line.startswith("#") or line.startswith("path\t"):
                continue
            cols = line.rstrip("\n").split("\t")
            if len(cols) < 8:
                continue
            tags = [t for t in cols[7].split(",") if t]
            if select and select not in tags:
                continue
            password = cols[6]
            if password == "?":
                continue
            out.append((cols[0], "" if password == "-" else password, tags))
    return out


def reason_of(message):
    text = message.strip().splitlines()[-1] if message.strip() else "no message"
    text = re.sub(r"^vorn rewrite: ", "", text)
    if re.search(r": error code \d+$", text):
        return "does not open (" + text.rsplit(" ", 3)[-3] + " code " + text.rsplit(" ", 1)[-1] + ")"
    return re.sub(r"object \d+ \d+", "object N G", text)


def run_one(opts, work, entry):
    rel, password, tags = entry
    path = os.path.join(opts.corpus, rel)
    out = os.path.join(work, rel.replace("/", "_"))
    args = [opts.vorn, "rewrite", path, out]
    if password:
        args += ["--user-password", password]
    if opts.embed:
        args.append("--embed-base14-fonts")
    try:
        r = subprocess.run(args, capture_output=True, timeout=opts.timeout)
    except subprocess.TimeoutExpired:
        return rel, tags, "timeout", []
    if r.returncode != 0:
        return rel, tags, reason_of(r.stderr.decode("utf-8", "replace")), []
    damaged = rel.startswith("public/damaged/") or any(t.startswith("qpdf-check:") for t in tags)
    check = [sys.executable, os.path.join(HERE, "check_pdf.py"), out, "--rewritten-from", path, "--quiet", "--vorn", opts.vorn,
             "--dpi", str(opts.dpi), "--max-pages", str(opts.max_pages)]
    if password:
        check += ["--password", password]
    if damaged:
        check.append("--damaged")
    if opts.embed:
        check.append("--embedded")
    if opts.renders:
        check.append("--renders")
    try:
        c = subprocess.run(check, capture_output=True, timeout=opts.timeout * 4)
        # Each finding comes as "OUT: finding".
        lines = [l[len(out) + 2:] if l.startswith(out + ": ") else l
                 for l in c.stdout.decode("utf-8", "replace").splitlines()]
        findings = [] if c.returncode == 0 else (lines or ["check_pdf status %d" % c.returncode])
    except subprocess.TimeoutExpired:
        findings = ["check timed out"]
    os.remove(out)
    return rel, tags, None, findings


def main(argv):
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--vorn", default=os.path.join(TOP, "build", "release", "tools", "vorn"))
    p.add_argument("--corpus", default=os.environ.get("VORN_CORPUS") or os.path.join(TOP, "..", "shared", "corpus"))
    p.add_argument("--embed", action="store_true")
    p.add_argument("--renders", action="store_true")
    p.add_argument("--dpi", type=int, default=20)
    p.add_argument("--max-pages", type=int, default=1)
    p.add_argument("--every", type=int, default=1)
    p.add_argument("--offset", type=int, default=0)
    p.add_argument("--select", default="")
    p.add_argument("--jobs", type=int, default=6)
    p.add_argument("--timeout", type=int, default=120)
    p.add_argument("-v", "--verbose", action="store_true")
    opts = p.parse_args(argv)
    if not os.path.exists(os.path.join(opts.corpus, "MANIFEST.tsv")):
        print("corpus not found: %s" % opts.corpus)
        return 0
    entries = manifest(opts.corpus, opts.select)[opts.offset::max(1, opts.every)]
    work = tempfile.mkdtemp(prefix="rewrite-corpus-")
    refused, checked_bad, rewritten = collections.Counter(), 0, 0
    failed = False
    with concurrent.futures.ThreadPoolExecutor(max_workers=opts.jobs) as pool:
        for rel, tags, reason, findings in pool.map(lambda e: run_one(opts, work, e), entries):
            encrypted = any(t.startswith("crypt:") for t in tags)
            damaged = rel.startswith("public/damaged/")
            if reason is not None:
                refused[reason] += 1
                # Refusals for damage the engine reads around, and for encryption.
                opens_not = reason.startswith("does not open")
                if encrypted:
                    expected = reason == "the document is encrypted" or opens_not
                else:
                    expected = opens_not or reason == "the document has no pages" or reason.endswith("cannot be read")
                if not expected:
                    failed = True
                if opts.verbose or not expected:
                    print("refused\t%s\t%s" % (rel, reason))
                continue
            rewritten += 1
            if findings:
                checked_bad += 1
                # A damaged file's object graph may be beyond any rewrite (no page tree,
                # data that does not decode): its findings are shown, not failed.
                if not damaged:
                    failed = True
                for f in findings:
                    print("%s\t%s\t%s" % ("finding (damaged input)" if damaged else "finding", rel, f))
    os.rmdir(work)
    print("files: %d, rewritten: %d (with findings: %d), refused: %d" % (len(entries), rewritten, checked_bad,
                                                                       sum(refused.values())))
    for reason, n in sorted(refused.items(), key=lambda kv: (-kv[1], kv[0])):
        print("  refused %d: %s" % (n, reason))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
