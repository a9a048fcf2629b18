"""Writes the stored bytes of every JPXDecode image stream of a PDF file into OUTDIR as
<object number>.jpx, using qpdf (the reference checker) to find and read them, and prints
the object numbers, one a line.

usage: jpx_streams.py FILE.pdf OUTDIR
"""
import json
import os
import subprocess
import sys


def main():
    pdf, outdir = sys.argv[1], sys.argv[2]
    os.makedirs(outdir, exist_ok=True)
    info = json.loads(subprocess.run(["qpdf", "--json", pdf], capture_output=True, check=True).stdout)
    objects = info.get("qpdf", [None, {}])[1]
    for key, value in objects.items():
        if not (isinstance(value, dict) and "stream" in value):
            continue
        filters = value["stream"]["dict"].get("/Filter")
        names = filters if isinstance(filters, list) else [filters]
        # Only streams whose one filter is JPXDecode: their stored bytes are the JPX data.
        if names != ["/JPXDecode"]:
            continue
        num = key.split(":")[1].split()[0]
        data = subprocess.run(["qpdf", "--show-object=" + num, "--raw-stream-data", pdf],
                              capture_output=True, check=True).stdout
        with open(os.path.join(outdir, num + ".jpx"), "wb") as f:
            f.write(data)
        print(num)


if __name__ == "__main__":
    main()
