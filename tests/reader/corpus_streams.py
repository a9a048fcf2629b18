"""Raw and decoded stream data of PDF files, taken with qpdf, for the corpus filter test.

  corpus_streams.py OUTDIR PDF...
writes OUTDIR/blob.bin (the bytes) and OUTDIR/index.tsv, one stream a line:
  file <TAB> object <TAB> filters <TAB> params <TAB> raw offset <TAB> raw length <TAB> decoded offset <TAB> decoded length
for every stream that qpdf decodes completely (with the simple filters and Flate only).
filters and params are written as in tests/fixtures/gen_filters.py (integer parameters
only)."""
import base64
import json
import os
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

SIMPLE = {"/FlateDecode", "/Fl", "/LZWDecode", "/LZW", "/ASCII85Decode", "/A85", "/ASCIIHexDecode", "/AHx",
          "/RunLengthDecode", "/RL"}


def qpdf_streams(path, level):
    r = subprocess.run(["qpdf", "--json-output", "--json-stream-data=inline", "--decode-level=" + level, path, "-"],
                       capture_output=True)
    if not r.stdout:
        return {}
    try:
        objects = json.loads(r.stdout)["qpdf"][1]
    except (ValueError, KeyError, IndexError):
        return {}
    return objects


def resolve(objects, v):
    if isinstance(v, str) and v.endswith(" R"):
        o = objects.get("obj:" + v, {})
        return o.get("value")
    return v


def params_text(objects, p):
    p = resolve(objects, p)
    if not isinstance(p, dict):
        return "-"
    items = []
    for k, v in p.items():
        v = resolve(objects, v)
        if isinstance(v, int) and not isinstance(v, bool) and -2**31 <= v < 2**31:
            items.append("%s=%d" % (k[1:], v))
    return ",".join(items) if items else "-"


def one_file(path):
    raw = qpdf_streams(path, "none")
    dec = qpdf_streams(path, "specialized")
    out = []
    for key, obj in raw.items():
        s = obj.get("stream") if isinstance(obj, dict) else None
        d = dec.get(key, {}).get("stream") if isinstance(dec.get(key), dict) else None
        if not s or not d or "data" not in s or "data" not in d:
            continue
        filt = resolve(raw, s["dict"].get("/Filter"))
        if filt is None or "/Filter" in d["dict"]:
            continue
        names = [filt] if isinstance(filt, str) else [resolve(raw, f) for f in filt] if isinstance(filt, list) else None
        if not names or not all(isinstance(n, str) and n in SIMPLE for n in names):
            continue
        parms = resolve(raw, s["dict"].get("/DecodeParms"))
        if isinstance(filt, list) and len(names) == 1:
            # A one-element Filter array takes the first element of a DecodeParms array.
            parms = parms[0] if isinstance(parms, list) and parms else None
        if len(names) == 1:
            ptext = params_text(raw, parms)
        else:
            plist = parms if isinstance(parms, list) else [None] * len(names)
            plist = (plist + [None] * len(names))[: len(names)]
            ptext = ";".join(params_text(raw, p) for p in plist)
            if all(g == "-" for g in ptext.split(";")):
                ptext = "-"
        out.append((key, " ".join(n[1:] for n in names), ptext, base64.b64decode(s["data"]), base64.b64decode(d["data"])))
    return path, out


def main():
    outdir = sys.argv[1]
    os.makedirs(outdir, exist_ok=True)
    with ThreadPoolExecutor(max_workers=4) as pool:
        results = list(pool.map(one_file, sys.argv[2:]))
    with open(os.path.join(outdir, "blob.bin"), "wb") as blob, open(os.path.join(outdir, "index.tsv"), "w") as index:
        at = 0
        for path, streams in results:
            for key, filters, params, raw, decoded in streams:
                blob.write(raw)
                blob.write(decoded)
                index.write("\t".join([os.path.basename(path), key, filters, params,
                                       str(at), str(len(raw)), str(at + len(raw)), str(len(decoded))]) + "\n")
                at += len(raw) + len(decoded)


if __name__ == "__main__":
    main()
