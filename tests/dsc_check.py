#!/usr/bin/env python3
"""Checks the Document Structuring Conventions (3.0) of a PostScript job.

    tests/dsc_check.py [--pass-through] JOB.ps

Checked:
  - "%!PS-Adobe-3.0" is the first line, and the comments come in the order header
    ("%%EndComments"), prolog ("%%BeginProlog" .. "%%EndProlog"), set-up ("%%BeginSetup" ..
    "%%EndSetup"), pages, "%%Trailer", and "%%EOF" last;
  - "%%Pages" equals the number of "%%Page:" lines, whose ordinals run 1..n;
  - every Begin comment (Resource, Prolog, Setup, PageSetup, Data) is closed, in order;
  - each "%%+ font" line of the trailer's "%%DocumentSuppliedResources:" names a font
    written as a resource;
  - no comment line is cut by a literal string's continuation (a comment line ending in a
    backslash).

With --pass-through (jobs written with manual control, which have no header, prolog,
set-up or trailer of their own) only the pages, the nesting and the continuations are
checked. Prints one line per fault; exit status 0 when there is none, 1 otherwise, 2 for
bad arguments. Standard library only.
"""
import re
import sys

BEGIN_END = {
    "%%BeginResource:": "%%EndResource",
    "%%BeginProlog": "%%EndProlog",
    "%%BeginSetup": "%%EndSetup",
    "%%BeginPageSetup": "%%EndPageSetup",
    "%%BeginData:": "%%EndData",
}


def check(data, pass_through):
    faults = []
    lines = re.split(rb"\r\n|\r|\n", data)
    if lines and lines[-1] == b"":
        lines.pop()
    text = [l.decode("latin-1") for l in lines]
    if not pass_through:
        if not text or text[0] != "%!PS-Adobe-3.0":
            faults.append("the first line is not %!PS-Adobe-3.0")
    stack = []
    pages_declared = None
    page_ordinals = []
    resources = set()
    supplied = []
    in_supplied = False
    order = []  # section markers in the order met
    data_skip = 0
    for number, line in enumerate(text, 1):
        if data_skip:
            data_skip -= 1
            continue
        if not line.startswith("%%"):
            in_supplied = False
            continue
        if line.endswith("\\") and not line.startswith("%%+"):
            faults.append("line %d: a comment ends in a continuation: %r" % (number, line[:80]))
        if line.startswith("%%+"):
            if in_supplied and line.startswith("%%+ font "):
                supplied.append(line[len("%%+ font "):].strip())
            continue
        in_supplied = False
        key = line.split(" ", 1)[0]
        for begin, end in BEGIN_END.items():
            if line.startswith(begin):
                stack.append((end, number))
                if begin == "%%BeginResource:":
                    parts = line[len(begin):].split()
                    if len(parts) >= 2 and parts[0] == "font":
                        resources.add(parts[1])
                break
        else:
            if key in BEGIN_END.values():
                if not stack or stack[-1][0] != key:
                    faults.append("line %d: %s without its Begin comment" % (number, key))
                else:
                    stack.pop()
        if line.startswith("%%Pages:") and "(atend)" not in line:
            try:
                pages_declared = int(line.split(":", 1)[1])
            except ValueError:
                faults.append("line %d: %%%%Pages is not a number" % number)
        elif line.startswith("%%Page:"):
            parts = line.split()
            if len(parts) != 3:
                faults.append("line %d: %%%%Page: needs a label and an ordinal" % number)
            else:
                page_ordinals.append(parts[2])
            if stack:
                faults.append("line %d: a page starts inside %s (line %d)" % (number, stack[-1][0][2:], stack[-1][1]))
            order.append(("page", number))
        elif line.startswith("%%DocumentSuppliedResources:") and "(atend)" not in line:
            in_supplied = True
        elif key in ("%%EndComments", "%%BeginProlog", "%%BeginSetup", "%%Trailer", "%%EOF"):
            order.append((key, number))
    for end, number in stack:
        faults.append("line %d: the Begin comment closed by %s is never closed" % (number, end))
    wanted = ["%d" % (i + 1) for i in range(len(page_ordinals))]
    if page_ordinals != wanted:
        faults.append("page ordinals %s are not 1..%d" % (" ".join(page_ordinals), len(page_ordinals)))
    if not pass_through:
        if pages_declared is None:
            faults.append("no %%Pages comment")
        elif pages_declared != len(page_ordinals):
            faults.append("%%%%Pages: %d but %d %%%%Page: lines" % (pages_declared, len(page_ordinals)))
        keys = [k for k, _ in order]
        expected = ["%%EndComments", "%%BeginProlog", "%%BeginSetup"]
        head = [k for k in keys if k != "page"][:3]
        if head != expected:
            faults.append("header, prolog and set-up are not in order: %s" % " ".join(head))
        first_page = keys.index("page") if "page" in keys else len(keys)
        if any(k in expected for k in keys[first_page:]):
            faults.append("a header, prolog or set-up comment follows the first page")
        tail = [k for k in keys if k in ("%%Trailer", "%%EOF")]
        if tail != ["%%Trailer", "%%EOF"]:
            faults.append("the job does not end with %%Trailer and %%EOF")
        elif "page" in keys[keys.index("%%Trailer"):]:
            faults.append("a page follows the trailer")
        if not text or text[-1] != "%%EOF":
            faults.append("%%EOF is not the last line")
        for name in supplied:
            if name not in resources:
                faults.append("supplied font %s is not written as a resource" % name)
    return faults


def main(argv):
    pass_through = False
    args = []
    for a in argv:
        if a == "--pass-through":
            pass_through = True
        else:
            args.append(a)
    if len(args) != 1:
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    with open(args[0], "rb") as f:
        data = f.read()
    faults = check(data, pass_through)
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
