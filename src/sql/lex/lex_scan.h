// The scanner shared by the lexers of both dialects. It reads one token in
// the text's character set, treating every multi-byte character as a letter,
// converts identifiers and literals as it goes, keeps the line and column of
// every token and raises lexical errors itself (level 11, with the thread's
// error position on the offending token). The dialects differ in a handful
// of rules (LexDialect) and in their token codes and keyword tables; their
// lexers (lex_default.cpp, lex_tsql.cpp) merge tokens on top of this.
#pragma once

#include "sql/lex/lex_info.h"

namespace zv::sql {

// The codes of the tokens that carry no keyword, as a dialect's grammar
// numbers them; 0 for a token the dialect does not have.
struct LexCodes {
    int ident, iconst, fconst, sconst, bitconst, op, le, ge, ne, typecast, assign, two_dot, o_join;
};

struct LexDialect {
    const LexCodes* codes;
    const Keyword* keywords;  // sorted in the dialect's keyword order
    int keyword_count;
    bool tsql;  // the TSQL rules: $ and # are letters, ';' is blank, [names], no (+) or ':='
};

// Reads one token: its code (0 at the end of the text), its value in lval for
// the tokens that carry one, its location in lloc. Moves the current token's
// positions of li into the previous ones and stores the new token's.
int scan_token(LexInfo* li, const LexDialect& d, SemVal* lval, SrcLoc* lloc);

// Room for n bytes of a token's text in the current context: a block of its
// own, or while li->text_arena is set a piece of larger blocks the lexer
// cuts them from (texts that are never freed one by one, as those of the
// rows of literals).
char* lex_text_room(LexInfo* li, size_t n);

// The value of a string literal whose body (between its quotes, a doubled
// quote standing for one) is [body, end), as the scanner gives it: its own
// copy, in the database's set when the thread has a database.
char* lex_string_value(LexInfo* li, const LexDialect& d, const char* body, const char* end);

// The scanner state before a look-ahead, to scan the same token again.
struct LexMark {
    const char* tok;
    const char* pos;
    uint32_t prev_start, prev_end, cur_start, cur_end;
};
LexMark lex_mark(const LexInfo* li);
void lex_reset(LexInfo* li, const LexMark& m);

// The codes of the tokens of a row of literals in a dialect: the words NULL,
// TRUE and FALSE, and the token of a whole row.
struct RowCodes {
    int null_kw, true_kw, false_kw, const_row;
};

// The rows of a VALUES list begin (the grammar marks the place after VALUES;
// lex_values.cpp), or are found to have ended.
void start_values(LexInfo* li);
void end_values(LexInfo* li);
// Within a VALUES list, what the dialect's lexer hands on for the token it
// scanned: a "(" that opens a row of literals becomes the row itself (code
// rc.const_row, located from "(" to ")"; lval->node is the ConstRows run the
// row went into); the tokens of any other row pass, their parentheses
// counted; the first token behind the list passes and ends the list.
int values_token(LexInfo* li, const LexDialect& d, const RowCodes& rc, int token, SemVal* lval, SrcLoc* lloc);

// Records the token just returned as a secret when it follows IDENTIFIED BY,
// PASSWORD or PASSWORD =, so that error echoes and logs can hide it. The
// caller passes the codes of those words in its dialect.
void note_secret(LexInfo* li, int token, const SrcLoc& loc, int identified, int by, int password);
// Whether the span [start, end) of the text is a recorded secret.
bool is_secret(const LexInfo* li, uint32_t start, uint32_t end);

// Keyword lookup by binary search: in the default dialect's table with the
// letters A-Z folded to lower case, in the TSQL table byte by byte.
const Keyword* find_keyword(const LexDialect& d, const char* word);

// After an identifier: whether blanks (';' among them) and then a colon that
// starts neither "::" nor ":;" follow. If so they are consumed with the
// colon, the token's end moves behind it, and true is returned.
bool take_label_colon(LexInfo* li, SrcLoc* lloc);

}  // namespace zv::sql
