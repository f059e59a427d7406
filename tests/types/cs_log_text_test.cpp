// Client texts in the logs, with the types layer's hooks installed as the
// server runs: an error raised while serving a text that does not convert
// (malformed bytes, a character cut at the statement's 320 bytes) is logged
// once, with what does not convert replaced, and never raises again.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "runtime/cmd_log.h"
#include "runtime/dbc.h"
#include "runtime/error.h"
#include "runtime/event_trace.h"
#include "runtime/log_dir.h"
#include "runtime/setup.h"
#include "runtime/trace.h"
#include "types/charset/cs_log_text.h"
#include "types_util.h"

using namespace zv::types;

namespace {

const char NI_GBK[] = "\xC4\xE3";     // one two-byte character
const char NI_UTF8[] = "\xE4\xBD\xA0";

std::string convert(const char* set, const std::string& text, size_t cap = 64) {
    char out[64];
    size_t used = 0;
    size_t n = cs_to_utf8_for_log(load_charset(set), text.data(), text.size(), out, cap, &used);
    return std::string(out, n) + "|" + std::to_string(used);
}

class LogText : public TypesTest {
protected:
    void SetUp() override {
        start_types_as_server();
        init_err_mgr(dir.path.c_str());
        init_reg_command(dir.path.c_str());
        session.client_cs = load_charset("gbk_chinese_ci");
        session.session_id = 5;
        t.thd.session = &session;
        g_err_level = 3;
    }
    void TearDown() override {
        t.thd.session = nullptr;
        t.thd.request_text = nullptr;
        cleanup_reg_command();
        close_err_mgr();
        g_types_up = TypesUpcalls{};
    }
    TempLogDir dir;
    DBC session{};
};

TEST_F(LogText, ConversionReplacesAndCutsOnCharacters) {
    struct Case {
        const char* set;
        std::string text;
        size_t cap;
        std::string want;  // text | source bytes taken
    } cases[] = {
        {"gbk_chinese_ci", std::string("a") + NI_GBK + "b", 64, std::string("a") + NI_UTF8 + "b|4"},
        {"gbk_chinese_ci", "a\xC4", 64, "a|1"},                         // cut by the end of the text
        {"gbk_chinese_ci", "a\x81\x30" "b", 64, "a?0b|4"},             // no character of the set
        {"gbk_chinese_ci", std::string("a") + NI_GBK, 3, "a|1"},        // no room for the whole character
        {"utf8_general_ci", "x\xC3(y", 64, "x?(y|4"},                   // malformed UTF-8
        {"utf8_general_ci", "\xF0\x9F\x98\x80", 64, "?" "?" "?" "?|4"},  // beyond what the set holds
        {"ucs2_general_ci", std::string("\0a\xD8", 3), 64, "a|2"},      // half a unit at the end
    };
    for (const Case& c : cases) EXPECT_EQ(convert(c.set, c.text, c.cap), c.want) << c.set;
}

TEST_F(LogText, ErrorOverATextThatDoesNotConvertIsLoggedOnce) {
    // 319 letters, then a two-byte character across byte 320; and a request
    // with bytes that are no GBK character.
    const std::string bad = "select '\x81\x30' from t";
    struct Case {
        std::string text;
        std::string statement;  // as the line shows it
    } cases[] = {
        {std::string(319, 'q') + NI_GBK + "tail", std::string(319, 'q')},
        {bad, "select '?0' from t"},
    };
    for (const Case& c : cases) {
        t.thd.request_text = const_cast<char*>(c.text.c_str());
        const size_t before = dir.read("ERROR.LOG").size();
        ExFrame fr;
        try {
            rk_raise(LV_ERROR, ERR_TAB_NO_EXIST, "T");
        } catch (const RkError& e) {
            fr.caught(e);
        }
        EXPECT_EQ(t.thd.err.row, ERR_TAB_NO_EXIST);
        const std::string lines = dir.read("ERROR.LOG").substr(before);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1) << lines;
        EXPECT_NE(lines.find("\t" + c.statement + "\r\n"), std::string::npos) << lines;
    }
    // The command log takes the same text, with the same replacement.
    reg_command(&session, bad.data(), static_cast<int32_t>(bad.size()));
    EXPECT_NE(dir.read("COMMAND.LOG").find("select '?0' from t"), std::string::npos);
}

}  // namespace
