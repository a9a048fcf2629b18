#!/usr/bin/env python3
"""A calculation run through the library against the same program piped into ruby itself.

    bench/formscript_compare.py [--vorn BUILD/tools/vorn] [--rounds N]

Ours: `vorn form-check TEMPLATE SCRIPT --pages N --run` (start-up, template reading, the
program, the interpreter run and the answer). Theirs: the program that `vorn form-check
--program` writes, piped by this script into `/usr/bin/ruby -Kn` with the interpreter's
one-variable environment. Both whole processes, interleaved, best of N; wall and CPU time
(the process and its children) and peak memory. Prints the ratio ours/theirs (goal: wall
under 1.1). Standard library only.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

TEMPLATE_HEAD = '<?xml version="1.0" encoding="UTF-8"?>\n<!DOCTYPE form SYSTEM "xml_pdf_form_2.dtd">\n<form>\n'
PROFILE = ('# ***** Profile Classes *****\n'
           'def report(ref, value)\n  print "\\n", ref, "\\x02", value.to_s, "\\x03"\nend\n'
           '# ***** Field Data *****\n')


def make_inputs(folder, fields):
    t = [TEMPLATE_HEAD]
    for i in range(fields):
        if i % 50 == 0:
            t.append(('</page>\n' if i else '') + '<page ref="pg%d">\n' % (i // 50 + 1))
        t.append('<text ref="f%d" justification="right"><bbox left="10" top="20" right="90" bottom="5"/>'
                 '<data>%d.5</data></text>\n' % (i, i))
    t.append('<text ref="total" justification="right"/></page>\n</form>\n')
    calc = ['# ***** Calculations *****\n', 'total = 0\n']
    calc += ['total += f%d.to_f\n' % i for i in range(fields)]
    calc.append('report("total", total)\n')
    calc += ['report("f%d", f%d.to_f * 2)\n' % (i, i) for i in range(0, fields, 7)]
    template = os.path.join(folder, 'bench.xml')
    script = os.path.join(folder, 'bench.rb')
    with open(template, 'w') as f:
        f.write(''.join(t))
    with open(script, 'w') as f:
        f.write(PROFILE + ''.join(calc))
    return template, script, (fields + 1 + 49) // 50


def timed(argv, stdin_bytes=None, env=None):
    """Wall, CPU (the process and its children) and peak memory (KB) of one run."""
    start = time.perf_counter()
    p = subprocess.Popen(argv, stdin=subprocess.PIPE if stdin_bytes is not None else subprocess.DEVNULL,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    if stdin_bytes is not None:
        p.stdin.write(stdin_bytes)
        p.stdin.close()
    out = p.stdout.read()
    err = p.stderr.read()
    _, status, usage = os.wait4(p.pid, 0)
    p.returncode = os.waitstatus_to_exitcode(status)
    wall = time.perf_counter() - start
    if p.returncode != 0:
        sys.exit('%s failed (%d): %s' % (argv[0], p.returncode, err.decode(errors='replace')))
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss, out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--vorn', default=os.path.join(TOP, 'build/release/tools/vorn'))
    ap.add_argument('--rounds', type=int, default=20)
    ap.add_argument('--fields', type=int, default=500)
    a = ap.parse_args()
    if not os.access('/usr/bin/ruby', os.X_OK):
        sys.exit('no /usr/bin/ruby')
    with tempfile.TemporaryDirectory() as folder:
        template, script, pages = make_inputs(folder, a.fields)
        ours_argv = [a.vorn, 'form-check', template, script, '--pages', str(pages), '--run']
        program = subprocess.run([a.vorn, 'form-check', template, script, '--pages', str(pages), '--program'],
                                 check=True, capture_output=True).stdout
        theirs_argv = ['/usr/bin/ruby', '-Kn', '-X', '/usr/bin']
        env = {'QVB': 'TOLVARINE'}
        best = {'ours': [1e9, 1e9, 0], 'theirs': [1e9, 1e9, 0]}
        for _ in range(a.rounds):
            for name in ('ours', 'theirs'):
                if name == 'ours':
                    wall, cpu, rss, out = timed(ours_argv)
                else:
                    wall, cpu, rss, out = timed(theirs_argv, program, env)
                    if not out.rstrip().endswith(b'done'):
                        sys.exit('ruby did not answer')
                b = best[name]
                b[0], b[1], b[2] = min(b[0], wall), min(b[1], cpu), max(b[2], rss)
        o, t = best['ours'], best['theirs']
        print('calculation of %d fields, best of %d:' % (a.fields, a.rounds))
        print('  vorn form-check --run : wall %.1f ms, cpu %.1f ms, peak %d KB' % (o[0] * 1e3, o[1] * 1e3, o[2]))
        print('  ruby -Kn < program    : wall %.1f ms, cpu %.1f ms, peak %d KB' % (t[0] * 1e3, t[1] * 1e3, t[2]))
        print('  ratio ours/theirs: wall %.3f (goal < 1.1), cpu %.3f' % (o[0] / t[0], o[1] / t[1]))


if __name__ == '__main__':
    main()
