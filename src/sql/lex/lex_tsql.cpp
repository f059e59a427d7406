// The lexer of the TSQL dialect: the shared scanner with this dialect's rules,
// token codes and keyword table, and yylex_tsql, which reads the rows of a
// VALUES list (lex_values.cpp) and merges tokens with one token of
// look-ahead: "(" in front of SELECT becomes LPAREN, UNION JOIN
// becomes UNIONJOIN, an identifier followed by a colon a LINE_LABEL, and
// WITH followed by "(", CUBE or ROLLUP becomes TAB_WITH, WITH_CUBE or
// WITH_ROLLUP. A look-ahead that is not merged is scanned again by the next
// call.
#include "sql/grammar/gram_engine.h"
#include "sql/grammar/tsql_gram.h"
#include "sql/lex/lex_scan.h"

namespace zv::sql {

extern const Keyword tsql_keywords[];
extern const int tsql_keyword_count;

namespace {

const LexCodes tsql_codes = {TK_IDENT, TK_ICONST, TK_FCONST, TK_SCONST, TK_BITCONST, TK_Op, TK_LE,
                             TK_GE,    TK_NE,     TK_TYPECAST, 0,       0,           0};
const LexDialect tsql_dialect = {&tsql_codes, tsql_keywords, tsql_keyword_count, true};
const RowCodes tsql_rows = {TK__NULL, TK__TRUE, TK__FALSE, TK_CONST_ROW};

// Whether the tokens after an opening parenthesis (further ones skipped)
// start a SELECT. The answer holds for the whole run of parentheses, so it
// is kept for the next ones: a long run is scanned once.
bool select_follows(LexInfo* li) {
    if (li->pos < li->paren_run) return li->paren_select;
    SemVal v;
    SrcLoc l;
    int t;
    while ((t = scan_token(li, tsql_dialect, &v, &l)) == '(') {
    }
    li->paren_run = li->tok;
    li->paren_select = t == TK_SELECT;
    return li->paren_select;
}

}  // namespace

int yylex_tsql(SemVal* lval, SrcLoc* lloc, LexInfo* li) {
    int token = scan_token(li, tsql_dialect, lval, lloc);
    if (li->values_rows) token = values_token(li, tsql_dialect, tsql_rows, token, lval, lloc);
    if (token == '(' || token == TK_UNION || token == TK_WITH) {
        const LexMark before = lex_mark(li);
        if (token == '(') {
            if (select_follows(li)) token = TK_LPAREN;
            lex_reset(li, before);
            // A row of a VALUES list opens with "(", never with a query's:
            // such a "(" begins what follows the list.
            if (token == TK_LPAREN && li->values_rows && li->values_depth == 1) end_values(li);
        } else {
            SemVal next_val;
            SrcLoc next_loc;
            const int next = scan_token(li, tsql_dialect, &next_val, &next_loc);
            int merged = 0;
            if (token == TK_UNION && next == TK_JOIN) merged = TK_UNIONJOIN;
            if (token == TK_WITH && next == TK_CUBE) merged = TK_WITH_CUBE;
            if (token == TK_WITH && next == TK_ROLLUP) merged = TK_WITH_ROLLUP;
            if (merged) {
                token = merged;
                lloc->end_off = next_loc.end_off;
                lloc->end_pos = next_loc.end_pos;
            } else {
                if (token == TK_WITH && next == '(') token = TK_TAB_WITH;
                lex_reset(li, before);
            }
        }
    } else if (token == TK_IDENT && take_label_colon(li, lloc)) {
        token = TK_LINE_LABEL;
    }
    note_secret(li, token, *lloc, TK_IDENTIFIED, TK_BY, TK_PASSWORD);
    return token;
}

}  // namespace zv::sql
