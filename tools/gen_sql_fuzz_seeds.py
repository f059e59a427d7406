#!/usr/bin/env python3
"""Writes what the SQL fuzzers start from: a dictionary of the keywords and
operators, and a seed corpus of one file per statement of the grammar case
tables of a dialect.

    gen_sql_fuzz_seeds.py KEYWORDS CASES_DIR DIALECT OUT_DICT OUT_CORPUS_DIR
"""
import pathlib
import sys

WRAP = {'where': 'SELECT 1 WHERE {}', 'expr': 'SELECT {}', 'type': 'SELECT CAST(1 AS {})',
        'from': 'SELECT 1 FROM {}', 'sql': '{}'}


def main():
    if len(sys.argv) != 6:
        sys.exit(__doc__)
    keywords, cases, dialect, out_dict, out_dir = sys.argv[1:]
    words = set()
    for line in open(keywords, encoding='utf-8'):
        f = line.split('#', 1)[0].split()
        if len(f) >= 3:
            words.update(w.split(':')[0] for w in (f[3:] or [f[0].lstrip('_')]))
    ops = ['<=', '>=', '<>', '!=', '||', '::', ':=', '(+)', '..', "'", '"', '[', ']', '--', '/*', '*/']
    with open(out_dict, 'w') as d:
        for w in sorted(words) + ops:
            d.write('"' + w.replace('\\', '\\\\').replace('"', '\\"') + '"\n')
    out = pathlib.Path(out_dir)
    out.mkdir(parents=True, exist_ok=True)
    n = 0
    for path in sorted(pathlib.Path(cases).glob('*.cases')):
        current = 'default'
        for line in open(path, encoding='utf-8'):
            line = line.rstrip('\n')
            if line.startswith('dialect '):
                current = line[8:]
            kind, sep, text = line.partition(': ')
            if sep and kind in WRAP and current == dialect:
                (out / f'seed{n:04d}').write_text(WRAP[kind].format(text.replace('\\n', '\n')))
                n += 1


main()
