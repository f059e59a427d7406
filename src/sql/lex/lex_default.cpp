// The lexer of the default dialect: the shared scanner with this dialect's
// token codes and keyword table, and yylex_psql, which reads the rows of a
// VALUES list (lex_values.cpp), merges UNION followed by JOIN into one
// UNIONJOIN token and marks password literals.
#include "sql/grammar/gram_engine.h"
#include "sql/grammar/psql_gram.h"
#include "sql/lex/lex_scan.h"

namespace zv::sql {

extern const Keyword psql_keywords[];
extern const int psql_keyword_count;

namespace {

const LexCodes psql_codes = {TK_IDENT, TK_ICONST,   TK_FCONST, TK_SCONST, TK_BITCONST, TK_Op,     TK_LE,
                             TK_GE,    TK_NE,       TK_TYPECAST, TK_ASSIGN, TK_TWO_DOT, TK__O_JOIN};
const LexDialect psql_dialect = {&psql_codes, psql_keywords, psql_keyword_count, false};
const RowCodes psql_rows = {TK__NULL, TK__TRUE, TK__FALSE, TK_CONST_ROW};

}  // namespace

int yylex_psql(SemVal* lval, SrcLoc* lloc, LexInfo* li) {
    int token = scan_token(li, psql_dialect, lval, lloc);
    if (li->values_rows) token = values_token(li, psql_dialect, psql_rows, token, lval, lloc);
    if (token == TK_UNION) {
        const LexMark before = lex_mark(li);
        SemVal next_val;
        SrcLoc next_loc;
        if (scan_token(li, psql_dialect, &next_val, &next_loc) == TK_JOIN) {
            token = TK_UNIONJOIN;
            lloc->end_off = next_loc.end_off;
            lloc->end_pos = next_loc.end_pos;
        } else {
            lex_reset(li, before);
        }
    }
    note_secret(li, token, *lloc, TK_IDENTIFIED, TK_BY, TK_PASSWORD);
    return token;
}

}  // namespace zv::sql
