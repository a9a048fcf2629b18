#!/usr/bin/env python3
"""Extracts the JBIG2 image streams of PDF files with qpdf and decodes each with jbig2dec.

  jbig2_corpus.py OUTDIR FILE.pdf...

For every JBIG2Decode stream it writes OUTDIR/N.jb2 (the raw stream), OUTDIR/N.glob (the
decoded JBIG2Globals stream, when there is one) and OUTDIR/N.ref.pbm (jbig2dec's page, when
it decodes one), and a line "N<TAB>pdf path<TAB>object number" in OUTDIR/streams.tsv."""
import json
import os
import subprocess
import sys


def main():
    outdir = sys.argv[1]
    os.makedirs(outdir, exist_ok=True)
    lines = []
    n = 0
    for pdf in sys.argv[2:]:
        meta = subprocess.run(["qpdf", "--json", "--json-stream-data=none", pdf], capture_output=True)
        try:
            objects = json.loads(meta.stdout)["qpdf"][1]
        except (ValueError, KeyError, IndexError):
            continue
        for key, value in sorted(objects.items()):
            stream = value.get("stream") if isinstance(value, dict) else None
            if not stream:
                continue
            d = stream.get("dict", {})
            if d.get("/Filter") not in ("/JBIG2Decode", ["/JBIG2Decode"]):
                continue
            num = key.split()[0].split(":")[1]
            base = os.path.join(outdir, str(n))
            raw = subprocess.run(["qpdf", "--show-object=" + num, "--raw-stream-data", pdf], capture_output=True).stdout
            with open(base + ".jb2", "wb") as f:
                f.write(raw)
            parms = d.get("/DecodeParms")
            if isinstance(parms, list):
                parms = parms[0] if parms else None
            args = [base + ".jb2"]
            if isinstance(parms, dict) and isinstance(parms.get("/JBIG2Globals"), str):
                gnum = parms["/JBIG2Globals"].split()[0]
                glob = subprocess.run(["qpdf", "--show-object=" + gnum, "--filtered-stream-data", pdf],
                                      capture_output=True).stdout
                with open(base + ".glob", "wb") as f:
                    f.write(glob)
                args = [base + ".glob"] + args
            subprocess.run(["jbig2dec", "-q", "-e", "-t", "pbm", "-o", base + ".ref.pbm"] + args,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            lines.append("%d\t%s\t%s" % (n, pdf, num))
            n += 1
    with open(os.path.join(outdir, "streams.tsv"), "w") as f:
        f.write("\n".join(lines) + ("\n" if lines else ""))


if __name__ == "__main__":
    main()
