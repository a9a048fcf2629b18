#!/usr/bin/env python3
"""Extracts the embedded font programs of PDF files with qpdf.

  extract_fonts.py OUTDIR PDF...

Each program is written as OUTDIR/<pdf base>-<object>.<kind>, kind being "t1" (FontFile),
"ttf" (FontFile2), or the FontFile3 subtype in lower case ("type1c", "cidfonttype0c",
"opentype"). Prints one line per file written: kind, path.
"""
import json
import os
import subprocess
import sys


def objects(pdf):
    out = subprocess.run(["qpdf", "--json=2", "--json-key=qpdf", pdf],
                         capture_output=True, check=False).stdout
    data = json.loads(out)
    return data["qpdf"][1]


def main():
    outdir = sys.argv[1]
    os.makedirs(outdir, exist_ok=True)
    for pdf in sys.argv[2:]:
        base = os.path.splitext(os.path.basename(pdf))[0]
        try:
            objs = objects(pdf)
        except (ValueError, KeyError, IndexError):
            continue
        found = {}
        for key, value in objs.items():
            d = value.get("value") if isinstance(value, dict) else None
            if not isinstance(d, dict):
                continue
            if d.get("/Type") != "/FontDescriptor":
                continue
            for ff, kind in (("/FontFile", "t1"), ("/FontFile2", "ttf"), ("/FontFile3", None)):
                ref = d.get(ff)
                if isinstance(ref, str) and ref.endswith(" R"):
                    found[ref] = kind
        for ref, kind in sorted(found.items()):
            num = ref.split()[0]
            if kind is None:
                stream = objs.get("obj:" + ref, {}).get("stream", {})
                sub = stream.get("dict", {}).get("/Subtype", "/unknown")
                kind = sub[1:].lower()
            data = subprocess.run(["qpdf", "--show-object=" + num, "--filtered-stream-data", pdf],
                                  capture_output=True, check=False).stdout
            if not data:
                continue
            path = os.path.join(outdir, "%s-%s.%s" % (base, num, kind))
            with open(path, "wb") as f:
                f.write(data)
            print(kind, path)


if __name__ == "__main__":
    main()
