#!/usr/bin/env python3
"""Form export speed: `vorn export-form IN FORM -o OUT` on a generated 100-page document with
a form of 30 text fields and a Code 39 barcode a page (no script), against `qpdf IN OUT` on
the same file, the floor of any export (read and write the whole file once). Goal: under 4x.

    bench/formexport_compare.py [BUILD_DIR] [--runs N] [--pages N]

BUILD_DIR holds tools/vorn (default build/release). Both commands run in turn, interleaved,
N times (default 5); the figures are the best wall time and the best CPU time (user +
system) of each child process, nothing subtracted, and its peak resident memory (reported by
/usr/bin/time). Prints the ratios ours/theirs."""
import argparse
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(TOP, "tests", "fixtures"))
from pdfgen import PdfFile  # noqa: E402


def make_document(pages):
    pdf = PdfFile(version="1.4")
    tree = pdf.reserve()
    font = pdf.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
    kids = []
    for p in range(pages):
        text = b"BT /F1 9 Tf 36 760 Td (Form page %d) Tj ET\n" % (p + 1)
        text += b"0.5 w " + b"".join(b"36 %d m 576 %d l S\n" % (y, y) for y in range(60, 740, 22))
        content = pdf.add_stream("", text, compress=True)
        kids.append(pdf.add("<< /Type /Page /Parent %d 0 R /MediaBox [0 0 612 792] /Contents %d 0 R "
                            "/Resources << /Font << /F1 %d 0 R >> >> >>" % (tree, content, font)))
    pdf.add("<< /Type /Pages /Kids [%s] /Count %d >>" % (" ".join("%d 0 R" % k for k in kids), len(kids)), num=tree)
    pdf.root = pdf.add("<< /Type /Catalog /Pages %d 0 R >>" % tree)
    return pdf.build()


def make_form(pages):
    out = ['<?xml version="1.0"?>\n<!DOCTYPE form SYSTEM "xml_pdf_form_2.dtd">\n<form>\n']
    for p in range(1, pages + 1):
        out.append('<page ref="pg%d">\n' % p)
        for i in range(30):
            y = 740 - i * 22
            just = ("left", "right", "center", "decimal")[i % 4]
            out.append('<text ref="p%d_f%d" justification="%s"><bbox left="40" top="%d" right="300" bottom="%d"/>'
                       '<font size="10">Arial</font><data>%d.%02d</data></text>\n' % (p, i, just, y, y - 14,
                                                                                 p * 100 + i, i))
        out.append('<code39 ref="p%d_bar"><bbox left="340" top="200" right="570" bottom="140"/>'
                   '<data>PAGE%d</data></code39>\n</page>\n' % (p, p))
    out.append("</form>\n")
    return "".join(out).encode()


def timed(args, work):
    report = os.path.join(work, "time.txt")
    start = time.perf_counter()
    proc = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", report] + args,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        raise SystemExit("failed: %s" % " ".join(args))
    with open(report) as f:
        peak = int(f.read().split()[-1])
    return wall, usage.ru_utime + usage.ru_stime, peak


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("build", nargs="?", default=os.path.join(TOP, "build", "release"))
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--pages", type=int, default=100)
    opts = p.parse_args(argv)
    vorn = os.path.join(opts.build, "tools", "vorn")
    with tempfile.TemporaryDirectory(prefix="formexport-compare") as work:
        src = os.path.join(work, "in.pdf")
        form = os.path.join(work, "form.xml")
        with open(src, "wb") as f:
            f.write(make_document(opts.pages))
        with open(form, "wb") as f:
            f.write(make_form(opts.pages))
        tools = {
            "vorn": [vorn, "export-form", src, form, "-o", os.path.join(work, "ours.pdf")],
            "qpdf": ["qpdf", src, os.path.join(work, "theirs.pdf")],
        }
        best = {k: [float("inf"), float("inf"), 0] for k in tools}
        for _ in range(opts.runs):
            for name, args in tools.items():
                wall, cpu, peak = timed(args, work)
                b = best[name]
                b[0], b[1], b[2] = min(b[0], wall), min(b[1], cpu), max(b[2], peak)
        v, q = best["vorn"], best["qpdf"]
        print("%d pages, %d bytes, form %d bytes, best of %d" % (opts.pages, os.path.getsize(src),
                                                                  os.path.getsize(form), opts.runs))
        print("%-6s %10s %10s %10s" % ("tool", "wall ms", "cpu ms", "peak KB"))
        for name, b in (("vorn", v), ("qpdf", q)):
            print("%-6s %10.1f %10.1f %10d" % (name, b[0] * 1000, b[1] * 1000, b[2]))
        print("ratio ours/theirs: wall %.2f, CPU %.2f (goal: under 4)" % (v[0] / q[0], v[1] / q[1] if q[1] else 0))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
