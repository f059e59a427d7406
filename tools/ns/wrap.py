#!/usr/bin/env python3
"""Moves the server's files into their layers' namespaces; kept until every
layer has one (run from the checkout after `python3 tools/ns/nsmap.py` has
written build/ns_defs.json from a built tree).
Wrap each server file in its layer's namespace.
usage: wrap.py <layer> files...   (layer: runtime ... server, slt, client)
Idempotent: a file already opening `namespace zv::` is left alone.
Forward declarations of records another layer defines become declarations
in the owner's namespace (plus a using-declaration when the owner is above)."""
import sys, re, os, glob, json
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from nsmap import *

ORDER = LAYERS + ['slt', 'client']
BELOW = {'types': 'runtime', 'storage': 'types', 'txn': 'storage', 'access': 'txn', 'exec': 'access',
         'catalog': 'exec', 'sql': 'catalog', 'net': 'sql', 'server': 'net', 'slt': 'net', 'sql::nodes': 'catalog'}
defs = json.load(open('build/ns_defs.json')) if os.path.exists('build/ns_defs.json') else {}
FWD_RE = re.compile(r'^(struct|class|union)\s+(\w+)\s*;\s*(//.*)?$')
ENUM_FWD_RE = re.compile(r'^(enum(?:\s+class)?)\s+(\w+)\s*:\s*([\w:]+)\s*;\s*(//.*)?$')

def rank(L):
    if L == 'sql::nodes': return LAYERS.index('sql')
    return ORDER.index(L) if L in LAYERS else 99

WRAPPED = set(os.environ.get('NS_WRAPPED', ','.join(LAYERS + ['sql::nodes'])).split(','))
def owner(name, L):
    ls = defs.get(name)
    if not ls: return None
    if L in ls: return None
    if len(ls) == 1 and ls[0] not in WRAPPED:
        return '::'   # a layer still in the global namespace
    ls = [x for x in ls if x in WRAPPED]
    if not ls: return None
    if len(ls) > 1:
        print('AMBIG', name, ls, file=sys.stderr)
        return None
    return ls[0]

def refwd(path, L, src):
    """In a wrapped file, the global forward declarations of records whose
    layer has since been wrapped move into its namespace."""
    lines = src.split('\n')
    inside = False
    usings = []
    changed = False
    opener = 'namespace zv::%s {' % L
    for k, line in enumerate(lines):
        if line == opener: inside = True; continue
        if line == '}  // namespace zv::%s' % L: inside = False; continue
        if inside: continue
        m = FWD_RE.match(line.strip())
        if not m: continue
        o = owner(m.group(2), L)
        if not o or o == '::': continue
        cm = line[line.find('//'):] if '//' in line else ''
        lines[k] = 'namespace zv::%s { %s }%s' % (o, line.split('//')[0].strip(), ('  ' + cm) if cm else '')
        if rank(o) > rank(L): usings.append('using zv::%s::%s;' % (o, m.group(2)))
        changed = True
    if not changed: return False
    if usings:
        o = lines.index(opener)
        have = [x for x in lines[o+1:o+12] if x.startswith('using zv::')]
        if have:
            j = lines.index(have[-1], o) + 1
            lines[j:j] = usings
        else:
            lines[o+2:o+2] = usings + ['']
    open(path, 'w').write('\n'.join(lines))
    return True

def wrap(path, L, skip_targets, fwd_only=False):
    src = open(path).read()
    if re.search(r'^namespace zv::%s \{$' % L, src, re.M): return refwd(path, L, src)
    mine = 'sql' if L == 'sql::nodes' else L
    src = re.sub(r'#include "(\w+)/ns\.h"\n', lambda m: m.group(0) if m.group(1) == mine and not fwd_only else '', src)
    lines = src.split('\n')
    if lines and lines[-1] == '': lines.pop()
    out = []
    pending = []   # comment/blank lines seen while closed
    is_open = False
    depth = 0
    st = {'c': False}
    if_level = 0
    open_level = None
    ns = 'zv::' + ('sql' if L == 'slt' and False else L)
    upward_usings = []
    converted = []
    fwd_owners = []
    own_incl = False
    in_main = False
    cont = False

    hoisted = []
    def hoist(text):
        if not hoisted:
            (out if is_open else pending).append('@@FWD@@')
        hoisted.append(text)
    def flush_pending():
        out.extend(pending); pending.clear()
    def do_open():
        nonlocal is_open, open_level
        # open before the comment block that precedes the content
        k = len(pending)
        while k > 0 and pending[k-1].strip() != '': k -= 1
        out.extend(pending[:k])
        if out and out[-1].strip() != '': out.append('')
        out.append('namespace %s {' % ns)
        out.append('')
        out.extend(pending[k:]); pending.clear()
        is_open = True; open_level = if_level
    def do_close():
        nonlocal is_open
        while out and out[-1].strip() == '': out.pop()
        out.append('')
        out.append('}  // namespace %s' % ns)
        is_open = False

    i = 0
    while i < len(lines):
        line = lines[i]
        was_comment = st['c']
        code = strip_code(line, st)
        s = code.strip()
        if depth == 0 and not cont and not was_comment:
            if s.startswith('#'):
                m = re.match(r'#\s*include\s*["<]([^">]+)[">]', line.strip())
                cont = line.rstrip().endswith('\\')
                if m and not m.group(1).endswith(('.inc', '.def')):
                    inc = m.group(1)
                    if inc.split('/')[0] == L.split('::')[0]: own_incl = True
                    if is_open:
                        do_close(); out.append('')
                    flush_pending(); out.append(line); i += 1; continue
                if m and not is_open and not fwd_only:
                    do_open()
                if re.match(r'#\s*(if|ifdef|ifndef)\b', s): if_level += 1
                elif re.match(r'#\s*endif\b', s):
                    if is_open and if_level == open_level:
                        print('WARN endif-closes-open', path, i + 1, file=sys.stderr)
                    if_level -= 1
                elif re.match(r'#\s*(else|elif)\b', s) and is_open and if_level == open_level:
                    print('WARN else-in-open', path, i + 1, file=sys.stderr)
                (out if is_open else pending).append(line); i += 1; continue
            if s == '':
                (out if is_open else pending).append(line); i += 1; continue
            mz = re.match(r'^namespace zv::([\w:]+) \{ (?:struct|class|union|enum(?: class)?) (\w+)\b.*\}', s)
            if mz:
                hoist(line)
                if L in LAYERS and rank(mz.group(1)) > rank(L):
                    upward_usings.append('using zv::%s::%s;' % (mz.group(1), mz.group(2)))
                converted.append(1)
                fwd_owners.append(mz.group(1))
                i += 1; continue
            m = FWD_RE.match(s) or None
            me = ENUM_FWD_RE.match(s) if not m else None
            if m or me:
                name = (m or me).group(2)
                o = owner(name, layer_of(path) if fwd_only else L)
                if o:
                    decl = s.split('//')[0].strip() if m else s
                    # keep a trailing comment of the original line
                    cm = line[line.find('//'):] if '//' in line else ''
                    decl = line.split('//')[0].strip()
                    if o == '::':
                        if fwd_only:
                            i += 1; out.append(line) if is_open else pending.append(line); continue
                        hoist(line); i += 1; continue
                    hoist('namespace zv::%s { %s }%s' % (o, decl, ('  ' + cm) if cm else ''))
                    converted.append(1)
                    fwd_owners.append(o)
                    if L in LAYERS and rank(o) > rank(L) and not fwd_only:
                        upward_usings.append('using zv::%s::%s;' % (o, name))
                    i += 1; continue
            if re.match(r'^(int\s+main\s*\(|extern\s+"C")', s):
                if is_open: do_close(); out.append('')
                flush_pending(); in_main = True
            elif not is_open and not in_main and not fwd_only:
                do_open()
        if cont:
            cont = line.rstrip().endswith('\\')
            (out if is_open else pending).append(line); i += 1; continue
        depth += code.count('{') - code.count('}')
        if in_main:
            out.append(line)
            if depth == 0 and ('}' in code or code.rstrip().endswith(';')): in_main = False
        else:
            (out if is_open else pending).append(line)
        i += 1
    if depth != 0: print('WARN depth', depth, path, file=sys.stderr)
    if fwd_only:
        flush_pending()
        if not converted: return False
        upward_usings.clear()
    if upward_usings and not any(x == 'namespace %s {' % ns for x in out) and not is_open:
        # forward declarations alone: open to hold the usings
        do_open()
    if is_open: do_close()
    flush_pending()
    if hoisted:
        m = out.index('@@FWD@@')
        del out[m]
        if m < len(out) and out[m].strip() == '' and (m == 0 or out[m-1].strip() == ''): del out[m]
        o = next((k for k, x in enumerate(out) if x == 'namespace %s {' % ns), None)
        if o is not None and o < m: m = o
        block = sorted(set(hoisted), key=hoisted.index)
        if m > 0 and out[m-1].strip() != '': block = [''] + block
        if m < len(out) and out[m].strip() != '': block = block + ['']
        out[m:m] = block
        o = next((k for k, x in enumerate(out) if x == 'namespace %s {' % ns), None)
        if o is not None and upward_usings:
            out[o+2:o+2] = upward_usings + ['']
    while out and out[-1].strip() == '': out.pop()
    # the layer's namespace header where no header of the layer is included
    if fwd_only:
        idx = next((k for k, x in enumerate(out) if re.match(r'#\s*include\s*"', x)), None)
        if idx is None:
            idx = next(k for k, x in enumerate(out) if x.startswith('namespace zv::'))
            out.insert(idx, ''); 
        top = max((mz for mz in fwd_owners), key=rank)
        out.insert(idx, '#include "%s/ns.h"' % top.split('::')[0])
    elif (L in BELOW or L == 'runtime') and not own_incl:
        idx = next((k for k, x in enumerate(out) if re.match(r'#\s*include\s*"', x) and not re.search(r'\.(def|inc)"', x)), None)
        inc = '#include "%s/ns.h"' % L.split('::')[0]
        if L in ('slt',): inc = '#include "tools/slt/ns.h"'
        if idx is None:
            sysinc = [k for k, x in enumerate(out) if re.match(r'#\s*include\s*<', x)]
            idx = next((k for k, x in enumerate(out) if x.startswith('#pragma once')), None)
            if sysinc and not out[sysinc[0]-1].startswith('#if'):
                out.insert(sysinc[-1] + 1, inc); out.insert(sysinc[-1] + 1, '')
            elif idx is None:
                idx = next(k for k, x in enumerate(out) if x.startswith('namespace zv::')) - 1
                out.insert(idx + 1, inc); out.insert(idx + 2, '')
            else:
                out.insert(idx + 1, ''); out.insert(idx + 2, inc)
        else:
            out.insert(idx, inc)
    open(path, 'w').write('\n'.join(out) + '\n')
    return True

if __name__ == '__main__':
    n = 0
    if sys.argv[1] == 'fwd':
        for f in sys.argv[2:]:
            if wrap(f, sys.argv[1], set(), True): n += 1
    else:
        L = sys.argv[1]
        for f in sys.argv[2:]:
            if wrap(f, L, set()): n += 1
    print('wrapped', n, file=sys.stderr)
