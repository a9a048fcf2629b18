"""The decoded data of every stream of PDF files as qpdf reads them, for the document
stream test.

  document_streams.py OUTDIR LIST
LIST holds one file a line: path <TAB> password. Writes OUTDIR/blob.bin (the bytes) and
OUTDIR/index.tsv, one stream a line:
  path <TAB> object number <TAB> generation <TAB> offset <TAB> length <TAB> rebuilt
for every stream that qpdf decodes completely with its generalized filters (or that has no
filter). Object numbers are the file's own (qpdf's inspection mode); rebuilt is 1 when qpdf
reconstructed the file's cross-reference table."""
import base64
import json
import os
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor


def streams_of(path, password):
    args = ["qpdf", "--json=2", "--json-key=qpdf", "--json-stream-data=inline", "--decode-level=generalized"]
    if password is not None:
        args.append("--password=" + password)
    try:
        r = subprocess.run(args + [path], capture_output=True, timeout=300)
        objects = json.loads(r.stdout)["qpdf"][1]
    except (OSError, ValueError, KeyError, IndexError, subprocess.TimeoutExpired):
        return path, [], False
    rebuilt = b"reconstruct" in r.stderr
    out = []
    for key, obj in objects.items():
        stream = obj.get("stream") if isinstance(obj, dict) else None
        if not stream or "data" not in stream or "/Filter" in stream.get("dict", {}):
            continue
        parts = key.split()
        if len(parts) != 3 or not parts[0].startswith("obj:"):
            continue
        out.append((int(parts[0][4:]), int(parts[1]), base64.b64decode(stream["data"])))
    return path, out, rebuilt


def main():
    outdir, listing = sys.argv[1], sys.argv[2]
    jobs = []
    with open(listing, encoding="utf-8") as f:
        for line in f:
            path, _, password = line.rstrip("\n").partition("\t")
            jobs.append((path, password if password != "\x01" else None))
    os.makedirs(outdir, exist_ok=True)
    with ThreadPoolExecutor(max_workers=6) as pool:
        results = list(pool.map(lambda j: streams_of(*j), jobs))
    with open(os.path.join(outdir, "blob.bin"), "wb") as blob, open(os.path.join(outdir, "index.tsv"), "w") as index:
        at = 0
        for path, streams, rebuilt in results:
            for num, gen, data in streams:
                blob.write(data)
                index.write("%s\t%d\t%d\t%d\t%d\t%d\n" % (path, num, gen, at, len(data), rebuilt))
                at += len(data)


if __name__ == "__main__":
    main()
