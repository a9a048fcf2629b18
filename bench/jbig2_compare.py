#!/usr/bin/env python3
"""Times JBIG2 decoding against jbig2dec on the same inputs, in one run, and prints the ratio.

  bench/jbig2_compare.py BUILD/bench/bench_jbig2 [INPUT_DIR]

Each input (the pages of make_jbig2_inputs.py, made in INPUT_DIR when missing; default
bench-jbig2 beside the build tree) is decoded by `bench_jbig2 --decode` and by `jbig2dec -e
-t pbm`, both whole processes writing a PBM file, alternately, many times; the best CPU time
(user + system) of each counts. Both pages must match the encoder's page. Each tool's time
for an empty stream (process start-up) is measured too, and the ratio of the decoding
times net of it is printed beside the ratio of the whole runs."""
import os
import resource
import subprocess
import sys
import tempfile

RUNS = 15


def cpu_time(argv):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def pixels(path):
    with open(path, "rb") as f:
        d = f.read()
    head = d.split(b"\n", 2)
    w, h = map(int, head[1].split())
    line = (w + 7) // 8
    body = head[2]
    mask = (0xFF00 >> (w % 8)) & 0xFF if w % 8 else 0xFF
    rows = [bytearray(body[y * line:(y + 1) * line]) for y in range(h)]
    for r in rows:
        if r:
            r[-1] &= mask
    return w, h, rows


def main():
    binary = os.path.abspath(sys.argv[1])
    here = os.path.dirname(os.path.abspath(__file__))
    inputs = sys.argv[2] if len(sys.argv) > 2 else os.path.join(os.path.dirname(os.path.dirname(binary)), "bench-jbig2")
    if not os.path.exists(os.path.join(inputs, "page_generic.jb2")):
        subprocess.run([sys.executable, os.path.join(here, "make_jbig2_inputs.py"), inputs], check=True)
    tmp = tempfile.mkdtemp(prefix="jbig2cmp")
    ours, theirs = os.path.join(tmp, "vorn.pbm"), os.path.join(tmp, "ref.pbm")

    def best_times(src):
        best_v = best_j = float("inf")
        for _ in range(RUNS):
            best_v = min(best_v, cpu_time([binary, "--decode", src, ours]))
            best_j = min(best_j, cpu_time(["jbig2dec", "-q", "-e", "-t", "pbm", "-o", theirs, src]))
        return best_v, best_j

    empty = os.path.join(tmp, "empty.jb2")
    open(empty, "wb").close()
    start_v, start_j = best_times(empty)
    names = sorted(n[:-4] for n in os.listdir(inputs) if n.endswith(".jb2"))
    print("start-up: vorn %.2f ms, jbig2dec %.2f ms" % (start_v * 1e3, start_j * 1e3))
    print("%-16s %10s %11s %8s %10s" % ("input", "vorn ms", "jbig2dec ms", "ratio", "net ratio"))
    product = product_net = 1.0
    count = 0
    for name in names:
        best_v, best_j = best_times(os.path.join(inputs, name + ".jb2"))
        want = pixels(os.path.join(inputs, name + ".pbm"))
        ok = pixels(ours) == want and pixels(theirs) == want
        ratio = best_j / best_v
        net = max(best_j - start_j, 1e-6) / max(best_v - start_v, 1e-6)
        product *= ratio
        product_net *= net
        count += 1
        print("%-16s %10.2f %11.2f %7.2fx %9.2fx%s" % (name, best_v * 1e3, best_j * 1e3, ratio, net,
                                                     "" if ok else "  (pages differ!)"))
    if count:
        print("geometric mean: vorn is %.2fx as fast as jbig2dec (%.2fx net of start-up)" %
              (product ** (1.0 / count), product_net ** (1.0 / count)))


if __name__ == "__main__":
    main()
