#!/usr/bin/env python3
"""Checks a PDF file the library wrote with three independent readers, and its earlier
revisions.

    tests/check_pdf.py FILE [--prefix OLD] [--quiet]

The file passes when
  - `qpdf --check` exits 0 and says no WARNING;
  - `mutool draw` (every page, low resolution, no output) prints no line with "repair";
  - Ghostscript (nullpage device) prints no "****" banner of errors it repaired or ignored.
With --prefix OLD (the file as it was before the edit, or its size in bytes) the file must
also begin with OLD's bytes, and each earlier revision must pass `qpdf --check`: the prefix
ending at OLD's size and the prefixes ending after each "%%EOF" beyond it (with the line
end that follows the marker). Prefixes before OLD's size are not checked: a linearized
file's first "%%EOF" ends its first-page section, which is no file of its own.

Prints one line per problem and exits 1 when there is one. Used as a module by the corpus
edit script: check(path, prefix) returns the list of problems."""
import argparse
import os
import re
import resource
import shutil
import subprocess
import sys
import tempfile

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


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("file")
    p.add_argument("--prefix", help="the file before the edit, or its size in bytes")
    p.add_argument("--quiet", action="store_true", help="print nothing when the file passes")
    opts = p.parse_args(argv)
    problems = check(opts.file, opts.prefix)
    for line in problems:
        print("%s: %s" % (opts.file, line))
    if not problems and not opts.quiet:
        print("%s: ok" % opts.file)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
