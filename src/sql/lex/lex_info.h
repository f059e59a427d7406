// The scanner state of one parse and the values that the lexers hand to the
// grammars. A LexInfo is built on the caller's stack by a parse entry point
// (parse_entry.h) and advanced by the lexer of the dialect; the parser hands
// it to the lexer and to its error report. Position words hold the line in
// their high 16 bits and the column in the low 16, both from 0.
#pragma once

#include <cstdint>
#include <string_view>

#include "sql/nodes/node_base.h"

namespace zv::types { struct CharSet; }
namespace zv::runtime { struct List; }
namespace zv::sql::nodes { struct Ident; struct ConstRows; }

namespace zv::sql {

// The semantic value of every grammar symbol: a text from the lexer, a
// record, a list or a 32-bit integer.
union SemVal {
    char* str;
    Node* node;
    List* list;
    int32_t ival;
};

struct LexInfo {
    const CharSet* cs;      // character set of the text
    const char* text;       // start of the text
    const char* tok;        // start of the current token
    const char* pos;        // read position: the first byte not yet consumed
    uint32_t prev_start;    // position words of the previous token
    uint32_t prev_end;
    uint32_t cur_start;     // position words of the current token; cur_end is also
    uint32_t cur_end;       // where the next scan starts counting
    // What the engine and the lexers keep besides.
    const char* end;        // the end of the text, where a NUL follows it
    bool failed;            // a syntax error was reported: the lexer only returns end of text
    bool ascii_utf8;        // the text's set is UTF-8: ASCII needs no conversion
    int last_token;         // the two tokens returned last, for the secret marks
    int last_token2;
    List* secrets;          // spans of password literals: start_off << 32 | end_off, 64-bit cells
    const char* paren_run;  // TSQL: where the last scanned run of "(" ended,
    bool paren_select;      // and whether SELECT came next
    Ident* chain_head;      // the name chain a grammar action extended last,
    Ident* chain_last;      // and its last part (gram_support.h)
    // The rows of a VALUES list (lex_values.cpp), from the grammar's mark
    // after VALUES to the first token behind the list.
    bool values_rows;       // within the list
    int values_depth;       // parentheses open in a row read token by token
    ConstRows* const_run;   // the run the last row went into, while rows of literals follow one another
    RowConsts* row_buf;     // where a row is read before it joins its run
    bool text_arena;        // token texts are cut from larger blocks (lex_text_room):
    char* arena_at;         // where the next one goes,
    uint32_t arena_left;    // and the room left there
};

// A LexInfo over text in the character set cs, at its start. A NUL must
// follow the text (as it follows a C string or a std::string's data); a NUL
// inside it is a lexical error where the scan reaches it.
void init_lex_info(LexInfo* li, const CharSet* cs, std::string_view text);

// A keyword of a dialect's table: its text and its token.
struct Keyword {
    const char* word;
    int token;
};

}  // namespace zv::sql
