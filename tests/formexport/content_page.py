#!/usr/bin/env python3
"""Wraps page content made by the form-export tests into a one-page PDF file, so that an
independent renderer can draw it.

    content_page.py OUT.pdf CONTENT [--media "0 0 612 792"] [--rotate R]
                    [--font /QVB_F1=Helvetica ...] [--gs]

Each --font gives a resource name the Type 1 standard font it stands for (declared
WinAnsi); --gs adds /QVB_GS1 with half the fill opacity."""
import argparse
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures"))
from pdfgen import PdfFile  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("content")
    ap.add_argument("--media", default="0 0 612 792")
    ap.add_argument("--rotate", type=int, default=0)
    ap.add_argument("--font", action="append", default=[])
    ap.add_argument("--gs", action="store_true")
    args = ap.parse_args()
    with open(args.content, "rb") as f:
        content = f.read()
    pdf = PdfFile(version="1.4")
    catalog = pdf.reserve()
    pages = pdf.reserve()
    fonts = b""
    for spec in args.font:
        name, base = spec.split("=", 1)
        font = pdf.add("<< /Type /Font /Subtype /Type1 /BaseFont /%s /Encoding /WinAnsiEncoding >>" % base)
        fonts += b"%s %d 0 R " % (name.encode(), font)
    resources = b"/Font << " + fonts + b">>"
    if args.gs:
        resources += b" /ExtGState << /QVB_GS1 << /Type /ExtGState /ca 0.5 >> >>"
    stream = pdf.add_stream("", content, compress=True)
    page = pdf.add(b"<< /Type /Page /Parent %d 0 R /MediaBox [%s] /Rotate %d /Resources << %s >> /Contents %d 0 R >>"
                   % (pages, args.media.encode(), args.rotate, resources, stream))
    pdf.add(b"<< /Type /Pages /Kids [%d 0 R] /Count 1 >>" % page, num=pages)
    pdf.add(b"<< /Type /Catalog /Pages %d 0 R >>" % pages, num=catalog)
    pdf.root = catalog
    with open(args.out, "wb") as f:
        f.write(pdf.build())


if __name__ == "__main__":
    main()
