#!/usr/bin/env python3
"""Writes the node records of the SQL layer and their descriptor table from
the node definition files (src/sql/nodes/defs/*.nodes):

    gen_nodes.py OUT_HEADER OUT_TABLE DEF_FILE...

A definition file holds, line by line ('#' starts a comment that becomes the
C++ comment of the thing it follows on the same line):

    enum Name                     an enum of uint32_t; its lines are NAME value
    struct Name                   a plain record without a tag (not a node)
    head Name                     a group of fields that records include with `use`;
                                  also a record of its own: the tag and the fields
    raw  Name TAG... [print=fn]   a record of the grammars (tag, source location, fields)
    expr Name TAG... [print=fn]   an analysed expression (tag, the Expr head, fields)
    rec  Name TAG... [print=fn]   another analysed record (tag, fields)

A record given several tags is one layout shared by those kinds; its TAG is
the first.
      use Head                    the fields of a head, in place
      KIND name [flags]           one field

Field kinds: text, name (a text compared as a catalog name), node, node<T>
(an owned child), nodes (List of owned children), texts, names, ints (List of
32-bit integers), ref<T> (a pointer the record does not own), refs (List of
such pointers), ptr<C-type> (an opaque word), i8 u8 i16 u16 i32 u32 i64 f64,
value (an embedded value node), zvvar (an embedded value cell), consts (an
owned block of literals, RowConsts).
Flags: noequal (left out of equal), nocopy (zero in a copy), nodump (left
out of dumps: it repeats what the source location says), nowalk (not a
child for the expression walkers), walk=m1,m2 (walk these members of the
record the field points at), shallow (the checking walk hands the items to
its callback without descending).

print=fn names the function that writes the record as SQL text; it is
declared in the header and defined by whoever owns the record.
"""
import re
import sys

KINDS = {
    'text': ('char*', 'FK_TEXT'), 'name': ('char*', 'FK_NAME'),
    'node': ('Node*', 'FK_NODE'), 'nodes': ('List*', 'FK_NODES'),
    'texts': ('List*', 'FK_TEXTS'), 'names': ('List*', 'FK_NAMES'),
    'ints': ('List*', 'FK_INTS'), 'refs': ('List*', 'FK_REFS'),
    'i8': ('int8_t', 'FK_I8'), 'u8': ('uint8_t', 'FK_U8'),
    'i16': ('int16_t', 'FK_I16'), 'u16': ('uint16_t', 'FK_U16'),
    'i32': ('int32_t', 'FK_I32'), 'u32': ('uint32_t', 'FK_U32'),
    'i64': ('int64_t', 'FK_I64'), 'f64': ('double', 'FK_F64'),
    'value': ('Value', 'FK_VALUE'), 'zvvar': ('ZVVar', 'FK_ZVVAR'), 'consts': ('RowConsts*', 'FK_CONSTS'),
}
FLAGS = {'noequal': 'FF_NOEQUAL', 'nocopy': 'FF_NOCOPY', 'nowalk': 'FF_NOWALK',
         'shallow': 'FF_SHALLOW', 'nodump': 'FF_NODUMP'}
CXX_KEYWORDS = set('''alignas alignof and and_eq asm auto bitand bitor bool break case catch char
    class compl concept const consteval constexpr constinit const_cast continue co_await co_return
    co_yield decltype default delete do double dynamic_cast else enum explicit export extern false
    float for friend goto if inline int long mutable namespace new noexcept not not_eq nullptr
    operator or or_eq private protected public register reinterpret_cast requires return short
    signed sizeof static static_assert static_cast struct switch template this thread_local throw
    true try typedef typeid typename union unsigned using virtual void volatile wchar_t while xor
    xor_eq'''.split())
FAMILIES = {'raw': 'FAM_RAW', 'expr': 'FAM_EXPR', 'rec': 'FAM_REC'}


class Fail(Exception):
    pass


class Field:
    def __init__(self, kind, name, ctype, fk, flags, walk, comment):
        self.kind, self.name, self.ctype, self.fk = kind, name, ctype, fk
        self.flags, self.walk, self.comment = flags, walk, comment


class Record:
    def __init__(self, family, name, tag, printer, comment, where):
        self.family, self.name, self.tag, self.printer = family, name, tag, printer
        self.comment, self.where = comment, where
        self.fields = []


def parse_field(words, comment, where, refs):
    kind, name = words[0], words[1]
    m = re.fullmatch(r'(node|ref|ptr)<(.+)>', kind)
    if m:
        base, target = m.groups()
        if base == 'ptr':
            ctype, fk = target, 'FK_PTR'
            refs.add(target.rstrip('*').strip())
        else:
            ctype, fk = target + '*', 'FK_NODE' if base == 'node' else 'FK_REF'
            refs.add(target)
    elif kind in KINDS:
        ctype, fk = KINDS[kind]
    else:
        raise Fail(f'{where}: unknown field kind {kind}')
    flags, walk = [], None
    for w in words[2:]:
        if w.startswith('walk='):
            walk = w[5:]
        elif w in FLAGS:
            flags.append(FLAGS[w])
        else:
            raise Fail(f'{where}: unknown flag {w}')
    if not re.fullmatch(r'[a-z_][a-z0-9_]*', name):
        raise Fail(f'{where}: field names are lower case: {name}')
    if name in CXX_KEYWORDS:
        raise Fail(f'{where}: {name} is a C++ keyword')
    return Field(kind, name, ctype, fk, flags, walk, comment)


def read_defs(paths):
    enums, heads, records, refs = [], {}, [], set()
    cur = None
    for path in paths:
        pending = []
        for no, raw in enumerate(open(path, encoding='utf-8'), 1):
            where = f'{path}:{no}'
            line, _, comment = raw.rstrip('\n').partition('#')
            comment = comment.strip()
            words = line.split()
            if not words:
                # Comment lines right above a definition describe it.
                pending = pending + [comment] if comment and raw[0] == '#' else []
                continue
            indented = raw[0] in ' \t'
            if not indented:
                comment = comment or ' '.join(pending)
                pending = []
                head = words[0]
                if head == 'enum':
                    cur = ('enum', words[1], [], comment)
                    enums.append(cur)
                elif head in ('head', 'struct'):
                    cur = Record(head, words[1], None, None, comment, where)
                    heads[words[1]] = cur
                elif head in FAMILIES:
                    printer, tags = None, []
                    for w in words[2:]:
                        if w.startswith('print='):
                            printer = w[6:]
                        elif w.isdigit():
                            tags.append(int(w))
                        else:
                            raise Fail(f'{where}: unknown option {w}')
                    if not tags:
                        raise Fail(f'{where}: a record needs a tag')
                    cur = Record(head, words[1], tags[0], printer, comment, where)
                    cur.tags = tags
                    if head == 'expr':
                        cur.fields.append(('use', 'Expr', where))
                    records.append(cur)
                else:
                    raise Fail(f'{where}: unknown definition {head}')
                continue
            if cur is None:
                raise Fail(f'{where}: field outside a definition')
            if isinstance(cur, tuple):
                cur[2].append((words[0], words[1], comment))
            elif words[0] == 'use':
                cur.fields.append(('use', words[1], where))
            else:
                cur.fields.append(parse_field(words, comment, where, refs))
    # Heads may be defined in any file: expand the uses once all are read.
    for r in list(heads.values()) + records:
        fields = []
        for f in r.fields:
            if isinstance(f, tuple):
                if f[1] not in heads:
                    raise Fail(f'{f[2]}: no head named {f[1]}')
                fields.extend(heads[f[1]].fields)
            else:
                fields.append(f)
        r.fields = fields
    tags = {}
    for r in records:
        for t in r.tags:
            if t in tags:
                raise Fail(f'{r.where}: tag {t} already used by {tags[t]}')
            tags[t] = r.name
    return enums, heads, records, refs


def sentence(text):
    return text[:1].upper() + text[1:] + ('' if text.endswith('.') else '.')


def c_comment(text):
    return f'  // {text}' if text else ''


# The namespaces of the records of other layers that fields refer to (ref<T>);
# any other is the SQL layer's own.
REF_OWNERS = {'Aggre': 'types', 'DType': 'types', 'Operator': 'types', 'TType': 'types', 'Table': 'access',
              'Eval': 'exec'}


def write_header(path, enums, heads, records, refs):
    names = {r.name for r in records} | set(heads)
    out = ['// Generated by tools/gen_nodes.py from src/sql/nodes/defs; do not edit.',
           '#pragma once', '', '#include "sql/nodes/node_base.h"', '']
    for ref in sorted(refs - names - {'void', 'char'}):
        out.append(f'namespace zv::{REF_OWNERS.get(ref, "sql")} {{ struct {ref}; }}')
    out += ['', 'namespace zv::sql::nodes {', '']
    for r in records:
        out.append(f'struct {r.name};')
    out.append('')
    for h in heads.values():
        out.append(f'struct {h.name};')
    out.append('')
    for _, name, items, comment in enums:
        if comment:
            out.append(f'// {sentence(comment)}')
        out.append(f'enum {name} : uint32_t {{')
        for item, value, icomment in items:
            out.append(f'    {item} = {value},{c_comment(icomment)}')
        out += ['};', '']
    for h in heads.values():
        if h.name == 'Expr':
            continue
        if h.comment:
            out.append(f'// {sentence(h.comment)}')
        out.append(f'struct {h.name} {{')
        if h.family == 'head':
            out.append('    NodeTag type;')
        for f in h.fields:
            out.append(f'    {f.ctype} {f.name};{c_comment(f.comment)}')
        out += ['};', '']
    out += ['// The head of every analysed expression.', 'struct Expr {', '    NodeTag type;']
    for f in heads['Expr'].fields:
        out.append(f'    {f.ctype} {f.name};{c_comment(f.comment)}')
    out += ['};', '']
    for r in records:
        if r.comment:
            out.append(f'// {sentence(r.comment)}')
        out.append(f'struct {r.name} {{')
        out.append(f'    static constexpr NodeTag TAG = static_cast<NodeTag>({r.tag});')
        out.append('    NodeTag type;')
        if r.family == 'raw':
            out.append('    SrcLoc loc;')
        for f in r.fields:
            out.append(f'    {f.ctype} {f.name};{c_comment(f.comment)}')
        out += ['};', '']
    out += ['}  // namespace zv::sql::nodes', '']
    printers = sorted({r.printer for r in records if r.printer})
    if printers:
        out += ['namespace zv::sql {', '']
        out.append('// Writers of records as SQL text (node_text.h).')
        out.append('struct SqlOut;')
        for p in printers:
            out.append(f'void {p}(const Node* n, SqlOut& o);')
        out += ['', '}  // namespace zv::sql', '']
    open(path, 'w').write('\n'.join(out))


def write_table(path, records):
    out = ['// Generated by tools/gen_nodes.py from src/sql/nodes/defs; do not edit.',
           '#include <cstddef>', '', '#include "sql/nodes/node_info.h"',
           '#include "sql/nodes/sql_nodes.h"', '', 'namespace zv::sql {', '', 'namespace {', '']
    for r in records:
        if not r.fields:
            continue
        out.append(f'const FieldInfo fields_{r.name}[] = {{')
        for f in r.fields:
            flags = ' | '.join(f.flags) or '0'
            walk = f'"{f.walk}"' if f.walk else 'nullptr'
            out.append(f'    {{"{f.name}", {f.fk}, static_cast<uint16_t>(offsetof({r.name}, {f.name})), '
                       f'static_cast<uint8_t>({flags}), {walk}}},')
        out += ['};', '']
    out += ['}  // namespace', '', 'const NodeInfo node_info_tab[] = {']
    count = 0
    for tag, r in sorted((t, r) for r in records for t in r.tags):
        fields = f'fields_{r.name}' if r.fields else 'nullptr'
        printer = r.printer or 'nullptr'
        out.append(f'    {{{tag}, "{r.name}", sizeof({r.name}), {FAMILIES[r.family]}, '
                   f'{len(r.fields)}, {fields}, {printer}}},')
        count += 1
    out += ['};', '', f'const int node_info_count = {count};', '', '}  // namespace zv::sql', '']
    open(path, 'w').write('\n'.join(out))


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    try:
        enums, heads, records, refs = read_defs(sorted(sys.argv[3:]))
    except Fail as e:
        sys.exit(f'gen_nodes: {e}')
    records.sort(key=lambda r: r.tag)
    write_header(sys.argv[1], enums, heads, records, refs)
    write_table(sys.argv[2], records)


main()
