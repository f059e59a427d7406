// The parse entries, the report of the first syntax error and the message
// that names what the parser expected. A parse saves the caller's pending
// parse errors and error position, runs the dialect's parser over a LexInfo
// and either restores them (success) or leaves its own for the error report
// (failure), so that a parse nested in the analysis of another statement
// leaves the outer state as it was.
#include "sql/grammar/parse_entry.h"

#include <cstdio>
#include <cstring>

#include "runtime/dbc.h"
#include "runtime/error.h"
#include "sql/grammar/gram_engine.h"
#include "sql/lex/lex_scan.h"
#include "types/charset/cs_sets.h"
#include "types/charset/cs_convert.h"

namespace zv::sql {

namespace {

constexpr size_t MAX_ECHO_BYTES = 64;

// The caller's pending parse errors and error position while a parse runs.
// Unless restore() is called, the saved errors are freed when it ends: the
// parse's own then stand for the report.
struct SavedParseState {
    Thd* thd;
    ParseErr* errors;
    uint32_t pos[4];
    bool restored = false;

    explicit SavedParseState(Thd* t) : thd(t), errors(t->err.parse_errors) {
        std::memcpy(pos, t->pos, sizeof pos);
        t->err.parse_errors = nullptr;
        std::memset(t->pos, 0, sizeof t->pos);
    }
    ~SavedParseState() {
        if (restored) return;
        ParseErr* own = thd->err.parse_errors;
        thd->err.parse_errors = errors;
        clear_parse_errors(thd);
        thd->err.parse_errors = own;
    }
    SavedParseState(const SavedParseState&) = delete;
    SavedParseState& operator=(const SavedParseState&) = delete;

    void restore(bool with_pos) {
        clear_parse_errors(thd);
        thd->err.parse_errors = errors;
        if (with_pos) std::memcpy(thd->pos, pos, sizeof pos);
        restored = true;
    }
};

List* run_parser(LexInfo* li, int dialect, bool pattern) {
    List* result = nullptr;
    if (pattern) (dialect == DIALECT_TSQL ? yyparse_tsql_pattern : yyparse_psql_pattern)(&result, li);
    else if (dialect == DIALECT_TSQL) yyparse_tsql(&result, li);
    else yyparse_psql(&result, li);
    return result;
}

// A text held in UTF-8: its statements, or the list of one pattern.
List* parse_utf8(std::string_view text, int dialect, bool pattern) {
    Thd* thd = curr_thd();
    SavedParseState saved(thd);
    LexInfo li;
    init_lex_info(&li, cs_utf8(), text);
    List* result = run_parser(&li, dialect, pattern);
    if (!result || thd->err.parse_errors) rk_throw(LV_ERROR, ERR_PARSE);
    saved.restore(true);
    return result;
}

}  // namespace

List* parse_str(std::string_view text, bool flag, int dialect) {
    curr_thd()->in_parse = flag;
    return parse_utf8(text, dialect, false);
}

Node* parse_text_pattern(const char* pattern, int dialect) {
    return static_cast<Node*>(lfirst(parse_utf8(pattern, dialect, true)));
}

List* parse_request(DBC* session, std::string_view text, List** secrets) {
    Thd* thd = curr_thd();
    SavedParseState saved(thd);
    const CharSet* cs = session && session->client_cs ? session->client_cs : load_charset("GBK");
    LexInfo li;
    init_lex_info(&li, cs, text);
    List* result = run_parser(&li, session ? session->sql_dialect : DIALECT_DEFAULT, false);
    if (secrets) *secrets = li.secrets;
    std::memset(thd->pos, 0, sizeof thd->pos);
    if (!result || thd->err.parse_errors) rk_throw(LV_ERROR, ERR_PARSE);
    saved.restore(false);
    return result;
}

void report_syntax_error(LexInfo* li, const char* const* names, int count) {
    char msg[512] = "";
    size_t n = 0;
    for (int i = 0; i < count; ++i) {
        const char* name = names[i];
        // A statement list no part of the grammar fills yet is no choice to offer.
        if (std::strncmp(name, "UNFILLED_", 9) == 0) continue;
        size_t len = std::strlen(name);
        // Bison names a token with a text alias in double quotes.
        if (name[0] == '"' && len >= 2) {
            ++name;
            len -= 2;
        }
        const bool quoted = name[0] == '\'';
        const size_t need = len + (quoted ? 0 : 2) + (n ? 4 : 0);
        if (n + need >= sizeof msg) break;
        if (n) n += static_cast<size_t>(std::snprintf(msg + n, sizeof msg - n, " or "));
        n += static_cast<size_t>(std::snprintf(msg + n, sizeof msg - n, quoted ? "%.*s" : "'%.*s'",
                                               static_cast<int>(len), name));
    }
    report_parse_error(li, msg);
}

void report_parse_error(LexInfo* li, const char* msg) {
    li->failed = true;
    Thd* thd = curr_thd();
    const uint32_t tok_off = static_cast<uint32_t>(li->tok - li->text);
    const uint32_t end_off = static_cast<uint32_t>(li->pos - li->text);
    thd->pos[0] = tok_off;
    thd->pos[1] = end_off;
    thd->pos[2] = thd->pos[3] = li->prev_end;
    if (*msg) {
        if (msg[1] == '$') add_parse_error(ERR_PARSE_STOP);
        else if (std::strstr(msg, "or")) add_parse_error(ERR_PARSE_EXPECT, msg);
        else add_parse_error(ERR_MISSING_SYMBOL, msg);
        return;
    }
    size_t len = end_off - tok_off;
    if (len == 0) {
        add_parse_error(ERR_PARSE_STOP);
        return;
    }
    if (is_secret(li, tok_off, end_off)) {
        add_parse_error(ERR_UNEXPECTED_SYMBOL, "***");
        return;
    }
    if (len > MAX_ECHO_BYTES) {
        len = MAX_ECHO_BYTES;
        if (cs_is_multibyte(li->cs)) {
            int error = 0;
            len = li->cs->cset->well_formed_len(li->cs, li->tok, li->tok + MAX_ECHO_BYTES, MAX_ECHO_BYTES, &error);
        }
    }
    const ConvText echo = ccs2nutf(li->cs, li->tok, static_cast<int>(len), nullptr, 0);
    add_parse_error(ERR_UNEXPECTED_SYMBOL, echo.text);
}

}  // namespace zv::sql
