#!/usr/bin/env python3
"""Checks that the server's code declares nothing outside zv:: : every
external symbol defined in the given archives and objects is a zv:: name, a
std:: or __gnu_cxx:: instantiation, or one of the names that stay global
(main and the fuzzers' entry point); names the compiler and the sanitizers
make (reserved, starting with two underscores, and the typeinfo of function
types) pass.
usage: ns_symbols.py nm files...  (an argument may list files split by ';')"""
import re
import subprocess
import sys

GLOBAL = {'main', 'LLVMFuzzerTestOneInput'}
# Special names (vtables, typeinfo, guards, thread-local wrappers, thunks,
# local statics) wrap the mangled name of what they belong to.
SPECIAL = re.compile(r'^(?:T[VISTHW]|GV|GR\w*?_|Th-?n?\d+_|Tv-?n?\d+_-?n?\d+_|Z)')
# A function type, or a pointer to one: the undefined-behaviour sanitizer's
# function check describes each function's type with a typeinfo of its own.
FUNC_TYPE = re.compile(r'^(?:P[KVr]*)?(?:Do)?F')
# A nested name (with its qualifiers) or a std:: abbreviation.
OWNER = re.compile(r'^(?:N[rVKRO]*(?:2zv|St|S[absiod]|9__gnu_cxx)|St)')


def outside(name):
    if name in GLOBAL or name.startswith('__') or '.' in name:
        return False
    if not name.startswith('_Z'):
        return True
    rest = name[2:]
    while True:
        m = SPECIAL.match(rest)
        if not m:
            break
        rest = rest[m.end():]
    return not OWNER.match(rest) and not (name.startswith(('_ZTI', '_ZTS')) and FUNC_TYPE.match(rest))


def main():
    nm = sys.argv[1]
    files = [f for arg in sys.argv[2:] for f in arg.split(';') if f]
    bad = set()
    for f in files:
        out = subprocess.run([nm, '--defined-only', '--extern-only', f], check=True,
                             capture_output=True, text=True).stdout
        for line in out.splitlines():
            parts = line.split()
            if len(parts) == 3 and outside(parts[2]):
                bad.add(parts[2])
    if bad:
        names = subprocess.run(['c++filt'], input='\n'.join(sorted(bad)), capture_output=True, text=True).stdout
        print('declared outside zv:: (%d):\n%s' % (len(bad), names))
        return 1
    print('%d files: every symbol is in zv::' % len(files))
    return 0


if __name__ == '__main__':
    sys.exit(main())
