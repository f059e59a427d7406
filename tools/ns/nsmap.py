# Shared by wrap.py: the layer of a path, and the records each layer defines
# (run as a program: writes build/ns_defs.json, from src/ and the generated
# SQL records of build/).
import os, re, sys, json, glob
LAYERS = ['runtime', 'types', 'storage', 'txn', 'access', 'exec', 'catalog', 'sql', 'net', 'server']
def layer_of(path):
    p = os.path.relpath(path)
    parts = p.split('/')
    if parts[0] == 'src' and len(parts) > 2 and parts[1] in LAYERS:
        return parts[1]
    if parts[0] == 'tools' and len(parts) > 2:
        if parts[1] == 'slt': return 'slt'
        if parts[1] in ('client', 'zvsql'): return 'client'
    return None

def strip_code(line, state):
    """Remove comments/strings from line; state['c'] tracks block comment."""
    out = []
    i = 0
    n = len(line)
    while i < n:
        if state['c']:
            j = line.find('*/', i)
            if j < 0: return ''.join(out)
            state['c'] = False; i = j + 2; continue
        ch = line[i]
        if ch == '/' and i + 1 < n and line[i+1] == '/': break
        if ch == '/' and i + 1 < n and line[i+1] == '*':
            state['c'] = True; i += 2; continue
        if ch == '"' or ch == "'":
            # skip literal; digit separators like 1'000 are rare; treat ' after digit/alnum as separator
            if ch == "'" and i > 0 and line[i-1].isalnum() and i + 1 < n and line[i+1].isalnum():
                i += 1; continue
            j = i + 1
            while j < n and line[j] != ch:
                if line[j] == '\\': j += 1
                j += 1
            out.append(ch + ch); i = j + 1; continue
        out.append(ch); i += 1
    return ''.join(out)

DEF_RE = re.compile(r'^\s*(?:template\s*<[^>]*>\s*)?(?:struct|class|union|enum(?:\s+class|\s+struct)?)\s+(?:alignas\([^)]*\)\s+)?(?:\[\[[^\]]*\]\]\s*)?(\w+)\s*(?:final\s*)?(?::\s*[\w:<>, ]+)?\s*\{')
def collect_defs(files):
    defs = {}
    for f in files:
        L = layer_of(f)
        if L is None: continue
        st = {'c': False}
        depth = 0
        cont = False
        for line in open(f, errors='replace'):
            code = strip_code(line, st)
            if re.match(r'^namespace zv::[\w:]+ \{$', line.rstrip()) or line.startswith('}  // namespace zv::'):
                continue  # a layer's own namespace: its records count as top level
            if cont or code.lstrip().startswith('#'):
                cont = line.rstrip().endswith('\\')
                continue
            if depth == 0 and not code.lstrip().startswith('#'):
                m = DEF_RE.match(code)
                if m:
                    defs.setdefault(m.group(1), set()).add(L)
            depth += code.count('{') - code.count('}')
            # nested namespaces (dec, numops) keep depth > 0: records inside them are not layer-level
    return defs


if __name__ == '__main__':
    files = [f for f in glob.glob('src/**/*', recursive=True) if f.endswith(('.h', '.cpp'))]
    defs = collect_defs(files)
    defs.get('Record', set()).discard('runtime')
    for n in ('Types Storage Txn Access Catalog Sql Net Pl Cluster Services').split():
        defs[n + 'Upcalls'] = {'runtime'}
    for line in open('build/src/sql/nodes/sql_nodes.h'):
        m = re.match(r'^(?:struct|enum(?: class)?)\s+(\w+)\s*(?::\s*[\w:]+\s*)?\{', line)
        if m: defs.setdefault(m.group(1), set()).add('sql::nodes')
    json.dump({k: sorted(v) for k, v in defs.items()}, open('build/ns_defs.json', 'w'))
