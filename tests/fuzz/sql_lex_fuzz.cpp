// libFuzzer entry: random text through the lexer of one dialect. Besides
// crashes it checks that tokens come in text order without overlapping, that
// each token's position words are the line and column of its offsets, that
// an integer token's value is the number its text spells, and that a NUL
// byte is never taken for the end of the text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sql/grammar/gram_engine.h"
#include "sql_fuzz_env.h"

using namespace zv::sql;

namespace {

// The position word of byte offset off, counted as the lexer counts.
uint32_t position_of(const std::string& text, uint32_t off) {
    uint32_t line = 0, col = 0;
    for (uint32_t i = 0; i < off; ++i) {
        if (text[i] == '\n') {
            ++line;
            col = 0;
        } else {
            ++col;
        }
    }
    return (line > 0xFFFF ? 0xFFFF : line) << 16 | (col > 0xFFFF ? 0xFFFF : col);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SqlFuzzEnv& env = fuzz_env();
    const std::string text(reinterpret_cast<const char*>(data), size);
    FuzzInputMem mem;
    LexInfo li;
    init_lex_info(&li, cs_utf8(), text);
    const auto lex = env.dialect == DIALECT_TSQL ? yylex_tsql : yylex_psql;
    uint32_t last_end = 0;
    try {
        for (;;) {
            SemVal v{};
            SrcLoc l{};
            const int t = lex(&v, &l, &li);
            if (t == 0) {
                if (text.find('\0') != std::string::npos) fuzz_fail("a NUL byte is refused", text, "");
                break;
            }
            if (l.start_off < last_end || l.end_off < l.start_off || l.end_off > size)
                fuzz_fail("tokens in order within the text", text, std::to_string(l.start_off));
            if (l.start_pos != position_of(text, l.start_off) || l.end_pos != position_of(text, l.end_off))
                fuzz_fail("positions match offsets", text, std::to_string(l.start_off));
            if (l.end_off - l.start_off <= 9 && text[l.start_off] >= '0' && text[l.start_off] <= '9' &&
                text.find_first_not_of("0123456789", l.start_off) >= l.end_off &&
                std::to_string(v.ival) != std::to_string(std::stoi(text.substr(l.start_off, l.end_off - l.start_off))))
                fuzz_fail("integers spell their value", text, std::to_string(v.ival));
            last_end = l.end_off;
        }
    } catch (const RkError&) {
        // a lexical error: reported, nothing to check
    }
    return 0;
}
