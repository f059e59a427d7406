#!/usr/bin/env python3
"""Writes the list of built-in function and aggregate numbers that the
registry tests hold the C++ tables to, from the reference text of the two
registries (a Markdown file):

    gen_registry_ids.py REFERENCE.md > tests/catalog/registry_ids.txt

Functions: the names in registry order with their row counts, as the text
gives them; each name's rows are numbered on from the previous name's.
Aggregates: the rows in table order with their argument type id, result
type id and state size.
"""
import re
import sys


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    text = open(sys.argv[1], encoding='utf-8').read()
    names = re.search(r'The \d+ names, in registry order[^:]*: (.*?)\.\n', text)
    aggrs = re.search(r'The rows, in table order, as id[^:]*: (1 COUNT .*?)\.\n', text)
    if not names or not aggrs:
        sys.exit('the name list or the aggregate rows are missing')
    print('# Built-in function rows: first number, row count, name (registry order,')
    print('# names compared with A-Z folded).')
    first = 1
    for name, count in re.findall(r'"([A-Z0-9_]+)"(?: \((\d+)\))?', names.group(1)):
        count = int(count or 1)
        print(f'M {first} {count} {name}')
        first += count
    print('# Built-in aggregate rows: number, name, argument type id, result type id,')
    print('# state bytes.')
    for number, name, arg, result, size in re.findall(r'(\d+) ([A-Z_]+) (\d+)(?:>(\d+))? \((\d+)\)', aggrs.group(1)):
        print(f'A {number} {name} {arg} {result or arg} {size}')


if __name__ == '__main__':
    main()
