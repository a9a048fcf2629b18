"""Cuts the fax and JPEG image streams out of PDF files for the codec corpus test.

    extract_corpus_images.py OUTDIR PDF [PASSWORD]...   (arguments in pairs: file, password)

For each image XObject whose last filter is CCITTFaxDecode or DCTDecode, writes the coded bytes
(earlier filters such as Flate already undone by qpdf) and a reference decode: `mutool show -b`
for fax data, `djpeg -nosmooth -dct int` for JPEG data. manifest.tsv, one stream a line:
kind (fax/dct), data file, reference file ('-' when the reference tool refused the data),
width, height, then for fax K, EndOfLine, EncodedByteAlign, Columns, Rows, EndOfBlock, BlackIs1
and for dct ColorTransform (-1 when absent), then the PDF and the object number."""
import json
import os
import subprocess
import sys

FAX_NAMES = ("/CCITTFaxDecode", "/CCF")
DCT_NAMES = ("/DCTDecode", "/DCT")


def _run(args):
    res = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    return res.returncode, res.stdout


def _as_list(v):
    return v if isinstance(v, list) else [v]


def _resolve(objects, v):
    """The value of an indirect reference ("12 0 R") in qpdf's JSON, else the value."""
    if isinstance(v, str) and v.endswith(" R"):
        obj = objects.get("obj:" + v, {})
        return obj.get("value") if isinstance(obj, dict) else None
    return v


def _int(params, key, default):
    v = params.get(key, default) if isinstance(params, dict) else default
    return v if isinstance(v, int) and not isinstance(v, bool) else default


def _bool(params, key, default):
    v = params.get(key, default) if isinstance(params, dict) else default
    return int(v) if isinstance(v, bool) else int(default)


def main():
    outdir = sys.argv[1]
    args = sys.argv[2:]
    manifest = []
    for n in range(0, len(args), 2):
        src, password = args[n], args[n + 1]
        pw = [] if password in ("", "-") else ["--password=" + password]
        # A decrypted copy in which the general filters (Flate, LZW, ...) are undone, so that
        # the raw data of an image stream is the fax or JPEG data itself.
        pdf = os.path.join(outdir, os.path.basename(src))
        code, _ = _run(["qpdf"] + pw + ["--decrypt", "--decode-level=generalized", "--stream-data=uncompress",
                                        src, pdf])
        if code not in (0, 3) or not os.path.exists(pdf):
            continue
        code, out = _run(["qpdf", "--json=2", "--json-key=qpdf", pdf])
        if not out:
            continue
        try:
            objects = json.loads(out)["qpdf"][1]
        except (ValueError, KeyError, IndexError):
            continue
        for key, value in objects.items():
            if not (isinstance(value, dict) and "stream" in value):
                continue
            d = value["stream"].get("dict", {})
            if d.get("/Subtype") != "/Image":
                continue
            filters = _as_list(d.get("/Filter", []))
            if len(filters) != 1 or filters[0] not in FAX_NAMES + DCT_NAMES:
                continue
            p = _resolve(objects, _as_list(_resolve(objects, d.get("/DecodeParms", d.get("/DP"))))[0])
            if isinstance(p, dict):
                p = {k: _resolve(objects, v) for k, v in p.items()}
            num = key.split(":")[1].split()[0]
            base = "%s-%s" % (os.path.basename(pdf)[:-4], num)
            code, data = _run(["qpdf", "--show-object=" + num, "--raw-stream-data", pdf])
            if code not in (0, 3) or not data:
                continue
            width, height = _int(d, "/Width", 0), _int(d, "/Height", 0)  # direct in the files used
            if filters[-1] in FAX_NAMES:
                fname = base + ".fax"
                code, ref = _run(["mutool", "show", "-b", pdf, num])
                fields = ["fax", fname, base + ".ref" if code == 0 and ref else "-", width, height,
                          _int(p, "/K", 0), _bool(p, "/EndOfLine", False), _bool(p, "/EncodedByteAlign", False),
                          _int(p, "/Columns", 1728), _int(p, "/Rows", 0), _bool(p, "/EndOfBlock", True),
                          _bool(p, "/BlackIs1", False)]
            else:
                fname = base + ".jpg"
                with open(os.path.join(outdir, fname), "wb") as f:
                    f.write(data)
                code, ref = _run(["djpeg", "-nosmooth", "-dct", "int", "-pnm", os.path.join(outdir, fname)])
                fields = ["dct", fname, base + ".ref" if code == 0 and ref else "-", width, height,
                          _int(p, "/ColorTransform", -1)]
            with open(os.path.join(outdir, fname), "wb") as f:
                f.write(data)
            if fields[2] != "-":
                with open(os.path.join(outdir, fields[2]), "wb") as f:
                    f.write(ref)
            manifest.append(fields + [os.path.basename(pdf), num])
        os.remove(pdf)
    with open(os.path.join(outdir, "manifest.tsv"), "w") as f:
        for fields in manifest:
            f.write("\t".join(str(v) for v in fields) + "\n")


if __name__ == "__main__":
    main()
