#!/usr/bin/env python3
"""Assembles the grammar of one SQL dialect for Bison and writes its keyword
table:

    gen_grammar.py DIALECT KEYWORDS OUT_Y OUT_KEYWORDS_CPP FRAME FRAGMENT...
    gen_grammar.py --namespace PARSER_CPP PARSER_H

DIALECT is "default" or "tsql", KEYWORDS the keyword table
(src/sql/lex/keywords.txt), FRAME the dialect's frame.yh (prologue, Bison
settings, precedence; after a line "%%" the code that ends the parser file) and each FRAGMENT a .yf file of one part of the
grammar. A fragment has a declarations section and a rules section split by
a line "%%"; besides Bison's own declarations it may hold:

    %alt NONTERMINAL SYMBOL   SYMBOL is one more alternative of NONTERMINAL
                              (the value passed up); the lists are generated,
                              so a new statement kind edits no shared line
    %alts NONTERMINAL         NONTERMINAL is such a list even while no fragment
                              adds to it (it then holds a token of its own,
                              UNFILLED_<NONTERMINAL>, which no lexer produces)
    %start SYMBOL             one more start symbol, parsed through the
                              function Bison makes for it
    %conflicts N              shift/reduce conflicts the fragment brings and
                              resolves by shifting, summed into %expect: a new
                              one fails the build (reduce/reduce conflicts
                              always do)

and in its rules a line "%keywords CLASS..." stands for one alternative per
keyword token of those classes (unreserved, colid, unit, label, reserved,
all: every token not marked "!"). A rule is a line starting in column 0 with
"name:", the alternatives indented below it. Rules that no start symbol
reaches are left out with their %type entries, so a fragment may
offer nonterminals that only later fragments use.

With --namespace it moves the parser Bison wrote (in C, for the global
namespace) into the SQL layer's namespace, in place.
"""
import re
import sys

CLASSES = ('unreserved', 'colid', 'unit', 'label', 'reserved')
DIALECT_COLUMN = {'default': 1, 'tsql': 2}
WORD_MARK = {'default': ':d', 'tsql': ':t'}


class Fail(Exception):
    pass


def read_keywords(path, dialect):
    """Tokens of the dialect with their class and Keywords flag, and the
    keyword words with their tokens."""
    tokens, words = [], []
    col = DIALECT_COLUMN[dialect]
    for no, line in enumerate(open(path, encoding='utf-8'), 1):
        line = line.split('#', 1)[0].split()
        if not line:
            continue
        if len(line) < 3:
            raise Fail(f'{path}:{no}: a line needs a token and two classes')
        token, cls = line[0], line[col]
        if cls == '-':
            continue
        in_keywords = not cls.endswith('!')
        cls = cls.rstrip('!')
        if cls not in CLASSES:
            raise Fail(f'{path}:{no}: unknown class {cls}')
        tokens.append((token, cls, in_keywords))
        listed = line[3:] or [token.lstrip('_')]
        for w in listed:
            word, _, only = w.partition(':')
            if only and ':' + only != WORD_MARK[dialect]:
                continue
            if not re.fullmatch(r'[A-Z0-9_]+', word):
                raise Fail(f'{path}:{no}: bad keyword {word}')
            words.append((word, token))
    return tokens, words


def sort_words(words, dialect):
    if dialect == 'default':
        key = lambda w: w[0].lower().encode()
    else:
        key = lambda w: w[0].encode()
    out = sorted(words, key=key)
    for a, b in zip(out, out[1:]):
        if key(a) == key(b):
            raise Fail(f'keyword {a[0]} listed twice')
    return out


def split_fragment(path):
    text = open(path, encoding='utf-8').read()
    parts = re.split(r'^%%[ \t]*$', text, flags=re.M)
    if len(parts) != 2:
        raise Fail(f'{path}: a fragment has one "%%" line between declarations and rules')
    return parts


def strip_actions(body):
    """The rule text without its brace blocks, strings and comments."""
    out, depth, i = [], 0, 0
    while i < len(body):
        c = body[i]
        if body.startswith('//', i):
            i = body.find('\n', i)
            i = len(body) if i < 0 else i
            continue
        if body.startswith('/*', i):
            i = body.find('*/', i) + 2
            continue
        if c in '"\'':
            j = i + 1
            while j < len(body) and body[j] != c:
                j += 2 if body[j] == '\\' else 1
            if depth == 0 and c == "'":
                out.append(body[i:j + 1])
            i = j + 1
            continue
        if c == '{':
            depth += 1
        elif c == '}':
            depth -= 1
        elif depth == 0:
            out.append(c)
        i += 1
    return ''.join(out)


RULE_HEAD = re.compile(r'^([A-Za-z_][A-Za-z0-9_]*)[ \t]*:', re.M)


def split_rules(text, where):
    """(name, full text) of each rule group in order."""
    heads = list(RULE_HEAD.finditer(text))
    if heads and text[:heads[0].start()].strip():
        raise Fail(f'{where}: text before the first rule')
    groups = []
    for k, m in enumerate(heads):
        end = heads[k + 1].start() if k + 1 < len(heads) else len(text)
        groups.append((m.group(1), text[m.start():end]))
    return groups


def expand_keywords(group, tokens):
    def repl(m):
        wanted = m.group(2).split()
        for w in wanted:
            if w not in CLASSES + ('all',):
                raise Fail(f'%keywords: unknown class {w}')
        names = [t for t, cls, kw in tokens if ('all' in wanted and kw) or cls in wanted]
        if not names:
            raise Fail(f'%keywords {m.group(2)}: no token of that class')
        before = group[:m.start()].rstrip()
        lead = '' if before.endswith(':') else '| '
        return m.group(1) + lead + ('\n' + m.group(1) + '| ').join(names)
    return re.sub(r'^([ \t]*)%keywords[ \t]+([^\n]*)$', repl, group, flags=re.M)


def assemble(dialect, kw_path, frame_path, fragment_paths):
    tokens, words = read_keywords(kw_path, dialect)
    frame, _, epilogue = open(frame_path, encoding='utf-8').read().partition('\n%%\n')
    starts = re.findall(r'^%start[ \t]+(\w+)', frame, re.M)
    if not starts:
        raise Fail(f'{frame_path}: the frame names the start symbol')
    decls, groups, alts, sr = [], [], {}, 0
    for path in fragment_paths:
        d, r = split_fragment(path)
        kept = []
        for line in d.splitlines():
            m = re.match(r'^%alt[ \t]+(\w+)[ \t]+(\w+)[ \t]*$', line)
            lst = re.match(r'^%alts[ \t]+(\w+)[ \t]*$', line)
            c = re.match(r'^%conflicts[ \t]+(\d+)[ \t]*$', line)
            st = re.match(r'^%start[ \t]+(\w+)[ \t]*$', line)
            if st:
                starts.append(st.group(1))
            if m:
                alts.setdefault(m.group(1), []).append((m.group(2), path))
            elif lst:
                alts.setdefault(lst.group(1), [])
            elif c:
                sr += int(c.group(1))
            else:
                kept.append(line)
        decls.append((path, '\n'.join(kept)))
        for name, text in split_rules(r, path):
            groups.append((name, expand_keywords(text, tokens), path))
    unfilled = []
    for nonterm, members in sorted(alts.items()):
        if not members:
            unfilled.append(f'UNFILLED_{nonterm}')
            members = [(unfilled[-1], 'generated list')]
        body = f'{nonterm}:\n' + '\n'.join(
            f'    {"|" if k else " "} {sym} {{ $$ = {"nullptr" if sym in unfilled else "$1"}; }}'
            for k, (sym, _) in enumerate(members)) + '\n    ;\n'
        groups.insert(0, (nonterm, body, 'generated list'))
    defined = {}
    for name, text, path in groups:
        defined.setdefault(name, []).append(text)
    # Reachability from the start symbols.
    refs = {name: set(re.findall(r'[A-Za-z_][A-Za-z0-9_]*', strip_actions(''.join(texts))))
            for name, texts in defined.items()}
    reached, todo = set(), list(starts)
    while todo:
        n = todo.pop()
        if n in reached or n not in defined:
            continue
        reached.add(n)
        todo.extend(refs[n] - reached)
    dropped = sorted(set(defined) - reached)

    def keep_decl(text):
        out = []
        for line in text.splitlines():
            m = re.match(r'^(%(?:type|nterm)[ \t]+<\w+>)(.*)$', line)
            if m:
                names = [w for w in m.group(2).split() if w not in dropped]
                if not names:
                    continue
                line = m.group(1) + ' ' + ' '.join(names)
            out.append(line)
        return '\n'.join(out)

    out = [f'// Generated by tools/gen_grammar.py for the {dialect} dialect; do not edit.',
           f'// Left out (not reached from {" ".join(starts)}): {" ".join(dropped) or "nothing"}.']
    out.append(frame)
    out.append('// Keyword tokens (src/sql/lex/keywords.txt).')
    line = '%token <str>'
    for t, _, _ in tokens:
        if len(line) + len(t) > 96:
            out.append(line)
            line = '%token <str>'
        line += ' ' + t
    out.append(line)
    for path, text in decls:
        out.append(f'// {path}')
        out.append(keep_decl(text))
    if unfilled:
        out.append('// Lists no fragment fills yet.')
        out.append('%token ' + ' '.join(unfilled))
    out.append(f'%expect {sr}')
    out.append('%%')
    for name, text, path in groups:
        if name in reached:
            out.append(text.rstrip() + '\n')
    out.append('%%')
    out.append(epilogue)
    return '\n'.join(out) + '\n', words


def write_keywords(path, dialect, words):
    prefix = 'psql' if dialect == 'default' else 'tsql'
    out = [f'// Generated by tools/gen_grammar.py from src/sql/lex/keywords.txt; do not edit.',
           f'// The keyword table of the {dialect} dialect, in its lookup order.',
           f'#include "sql/grammar/{prefix}_gram.h"', '#include "sql/lex/lex_info.h"', '',
           'namespace zv::sql {', '', f'extern const Keyword {prefix}_keywords[] = {{']
    for word, token in words:
        out.append(f'    {{"{word}", TK_{token}}},')
    out += ['};', f'extern const int {prefix}_keyword_count = {len(words)};', '', '}  // namespace zv::sql', '']
    open(path, 'w').write('\n'.join(out))


NS_OPEN = 'namespace zv::sql {'
NS_CLOSE = '}  // namespace zv::sql'


def namespace_parser(cpp_path, h_path):
    """The header's declarations (after the included headers) and the parser
    file's (after its header) go into zv::sql. The C headers the skeleton
    includes further down are included once before the namespace opens, so
    that their include guards keep them out of it."""
    h = open(h_path, encoding='utf-8').read().split('\n')
    last_inc = max(i for i, line in enumerate(h) if line.startswith('#include "'))
    end = max(i for i, line in enumerate(h) if line.startswith('#endif'))
    h = h[:last_inc + 1] + ['', NS_OPEN] + h[last_inc + 1:end] + [NS_CLOSE, ''] + h[end:]
    c = open(cpp_path, encoding='utf-8').read().split('\n')
    header = '#include "%s"' % h_path.rsplit('/', 1)[-1]
    at = c.index(header) + 1
    if any(line.startswith('#include "') for line in c[at:]):
        raise Fail('the parser includes a header after its own: it would land in the namespace')
    sys_incs = []
    for line in c[at:]:
        m = re.match(r'#\s*include\s*(<[^>]+>)', line)
        if m and m.group(1) not in sys_incs:
            sys_incs.append(m.group(1))
    c = c[:at] + ['#include %s' % x for x in sys_incs] + ['', NS_OPEN] + c[at:] + ['', NS_CLOSE, '']
    open(h_path, 'w', encoding='utf-8').write('\n'.join(h))
    open(cpp_path, 'w', encoding='utf-8').write('\n'.join(c))


def main():
    if len(sys.argv) == 4 and sys.argv[1] == '--namespace':
        try:
            namespace_parser(sys.argv[2], sys.argv[3])
        except Fail as e:
            sys.exit(f'gen_grammar: {e}')
        return
    if len(sys.argv) < 6 or sys.argv[1] not in DIALECT_COLUMN:
        sys.exit(__doc__)
    dialect, kw, out_y, out_kw, frame = sys.argv[1:6]
    try:
        y, words = assemble(dialect, kw, frame, sys.argv[6:])
        words = sort_words(words, dialect)
    except Fail as e:
        sys.exit(f'gen_grammar: {e}')
    open(out_y, 'w').write(y)
    write_keywords(out_kw, dialect, words)


main()
