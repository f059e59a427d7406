// Session variables: one variable per name whatever its case, no match on a
// mere prefix, and every name and value buffer given back to the session
// memory when a variable goes.
#include <gtest/gtest.h>

#include <string>

#include "test_thd.h"
#include "types/type_sess_var.h"

using namespace zv::types;

namespace {

// Gives each test its own session with its own memory context, so mem_stats on s.mem measures just
// what the variables of that test hold.
struct SessVarTest : ::testing::Test {
    TestThd t;
    DBC s{};
    SessVarTest() { s.mem = as_ctx(create_bin_mem(nullptr, 2048, false)); }
    ~SessVarTest() override { destroy_mem(s.mem); }
    // Creates or reuses the variable and then fills it. The switch to s.mem makes the text buffer
    // come from session memory; otherwise the byte counts in the tests would miss it. The type is
    // set last because create_session_var resets it to 0.
    SessVar* set_text(const char* name, const std::string& text) {
        SessVar* v = create_session_var(&s, name, static_cast<int>(strlen(name)));
        MemSwitch in(s.mem);
        SetStrVar(&v->value, text.data(), static_cast<uint32_t>(text.size()));
        v->type = 'S';
        return v;
    }
    std::string text_of(const char* name, int length = -1) {
        SessVar* v = get_session_var(&s, name, length < 0 ? static_cast<int>(strlen(name)) : length);
        if (!v) return "<none>";
        return std::string(var_data(&v->value), var_len(&v->value));
    }
    int count() {
        int n = 0;
        for (SessVar* v = s.session_vars; v; v = v->next) ++n;
        return n;
    }
};

TEST_F(SessVarTest, NamesMatchWholeIgnoringCase) {
    set_text("Name", "a long value kept in a buffer");
    set_text("AB", "ab");
    const std::pair<const char*, const char*> cases[] = {
        {"NAME", "a long value kept in a buffer"},
        {"name", "a long value kept in a buffer"},
        {"Nam", "<none>"},     // a prefix of a stored name is another name
        {"Names", "<none>"},
        {"A", "<none>"},
        {"ab", "ab"},
    };
    for (const auto& [name, want] : cases) EXPECT_EQ(text_of(name), want) << name;
    // The length ends the given name; so does a NUL before it.
    EXPECT_EQ(text_of("ABC", 2), "ab");
    // The given length of 4 reaches past the NUL, yet the name still ends there and finds "AB".
    EXPECT_EQ(text_of(std::string("AB\0C", 4).c_str(), 4), "ab");
    // Looking up a missing name must not create a variable.
    EXPECT_EQ(count(), 2);
}

// The shorter name is set second, so a comparison over its length alone would find "AB" and
// overwrite it.
TEST_F(SessVarTest, SettingAShortNameLeavesTheLongerOneAlone) {
    set_text("AB", "ab");
    set_text("A", "a");
    EXPECT_EQ(text_of("AB"), "ab");
    EXPECT_EQ(text_of("A"), "a");
    EXPECT_EQ(count(), 2);
}

TEST_F(SessVarTest, CreateAgainReusesAndEmptiesTheVariable) {
    SessVar* first = set_text("X", "a value longer than eight bytes");
    // Taken while the long text still has its buffer, so the later figure must be smaller.
    const uint64_t bytes = mem_stats(s.mem).bytes;
    SessVar* again = create_session_var(&s, "x", 1);
    EXPECT_EQ(again, first);
    EXPECT_EQ(count(), 1);
    EXPECT_EQ(again->type, 0);
    EXPECT_TRUE(var_is_null(&again->value));
    EXPECT_LT(mem_stats(s.mem).bytes, bytes);  // the value's buffer went back
}

TEST_F(SessVarTest, DeletingGivesEverythingBack) {
    set_text("keep", "k");
    // The baseline already includes "keep", so after V1 and V2 are deleted the count must return
    // to exactly this figure.
    const uint64_t bytes = mem_stats(s.mem).bytes;
    set_text("V1", std::string(300, 'x'));
    set_text("V2", "y");
    EXPECT_EQ(del_session_var(&s, "v1", 2), 1);
    // A second delete finds nothing and reports 0, and V2 must survive it.
    EXPECT_EQ(del_session_var(&s, "v1", 2), 0);
    EXPECT_EQ(text_of("V2"), "y");
    EXPECT_EQ(del_session_var(&s, "V2", 2), 1);
    EXPECT_EQ(mem_stats(s.mem).bytes, bytes);
    del_all_session_var(&s);
    EXPECT_EQ(s.session_vars, nullptr);
    EXPECT_EQ(mem_stats(s.mem).bytes, 0u);
    EXPECT_EQ(text_of("keep"), "<none>");
}

TEST_F(SessVarTest, TypeNamesFollowTheLettersTheBuiltInsStore) {
    const std::pair<uint8_t, const char*> cases[] = {
        {'I', "INTEGER"}, {'R', "DOUBLE"}, {'F', "FLOAT"}, {'S', "STRING"}, {0, nullptr}, {'c', nullptr}};
    for (const auto& [letter, name] : cases) {
        // Each round reuses the one variable T, whose type is emptied before the new letter is
        // stored.
        create_session_var(&s, "T", 1)->type = letter;
        const char* got = get_session_var_type(&s, "t", 1);
        // A null name is turned into text first, since a std::string cannot be built from a null
        // pointer.
        EXPECT_EQ(got ? std::string(got) : "<null>", name ? std::string(name) : "<null>") << int(letter);
    }
    EXPECT_EQ(get_session_var_type(&s, "U", 1), nullptr);
}

}  // namespace
