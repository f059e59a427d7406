// The event trace file: record framing and packing, the text rules, the
// switch with its renaming, and the error records of rk_raise.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "runtime/dbc.h"
#include "runtime/error.h"
#include "runtime/event_trace.h"
#include "runtime/setup.h"
#include "runtime/sys_state.h"
#include "runtime/upcall.h"
#include "svc_util.h"
#include "test_thd.h"

using namespace zv::runtime;

namespace {

// One record read back from the file.
struct Rec {
    // The members follow the column order of a row. text_null is kept apart from text because a
    // null text and an empty one both read back as an empty string.
    int32_t kind, session, db, user;
    bool text_null;
    std::string text;
    uint64_t trans;
    int64_t time_us;
};

std::string read_all(const char* path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

uint32_t u16le(const std::string& s, size_t at) {
    return static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8;
}

// Decodes the file by the row layout: header word, null bitmap, big-endian
// offsets (the first the data length), data.
std::vector<Rec> decode_rows(const std::string& file) {
    std::vector<Rec> out;
    size_t at = 0;
    // A record is a two-byte length, the row and the same length again, so each turn moves on by 4
    // + len.
    while (at < file.size()) {
        uint32_t len = u16le(file, at);
        EXPECT_LE(at + 4 + len, file.size());
        EXPECT_EQ(u16le(file, at + 2 + len), len) << "trailing length differs";
        const unsigned char* row = reinterpret_cast<const unsigned char*>(file.data() + at + 2);
        uint32_t head = row[0] | row[1] << 8;
        // The low 11 bits of the header word hold the column count, which is 7 for a trace record.
        EXPECT_EQ(head & 0x7FF, 7u);
        // Bit 0x800 says that the offsets take two bytes each instead of one.
        uint32_t w = head & 0x800 ? 2 : 1;
        uint32_t off[7];
        // The offsets start at byte 3, after the header word and the one-byte null bitmap. Unlike
        // the other numbers in the file they are big-endian, so the high byte comes first.
        for (int i = 0; i < 7; ++i) off[i] = w == 2 ? (row[3 + 2 * i] << 8 | row[4 + 2 * i]) : row[3 + i];
        const unsigned char* data = row + 3 + 7 * w;
        // The first column always starts at 0, so its slot is free to hold the data length
        // instead.
        uint32_t data_len = off[0];
        // For the text "select 1" the data is 16 + 8 + 8 + 8 = 40 bytes, so the row takes 3 + 7 +
        // 40 = 50 and the framed record 54.
        EXPECT_EQ(3 + 7 * w + data_len, len);
        // The narrow form is required whenever it fits; a text cut to 1024 bytes gives 1056 bytes
        // of data and needs the wide one.
        EXPECT_EQ(w, data_len <= 255 ? 1u : 2u);
        Rec r;
        // Copied instead of read through a pointer, as the packed columns need not be aligned.
        std::memcpy(&r.kind, data, 4);
        std::memcpy(&r.session, data + off[1], 4);
        std::memcpy(&r.db, data + off[2], 4);
        std::memcpy(&r.user, data + off[3], 4);
        // Bit 4 belongs to the fifth column, the text; the bits count from 0.
        r.text_null = row[2] & (1 << 4);
        // The text carries no length of its own: it ends where the next column starts.
        r.text.assign(reinterpret_cast<const char*>(data + off[4]), off[5] - off[4]);
        std::memcpy(&r.trans, data + off[5], 8);
        std::memcpy(&r.time_us, data + off[6], 8);
        EXPECT_EQ(data_len - off[6], 8u);
        out.push_back(r);
        at += 4 + len;
    }
    return out;
}

// The records of the file at path (the live trace file by default).
std::vector<Rec> records(const std::string& path = "ZVLOG/TRACE.DAT") { return decode_rows(read_all(path.c_str())); }

// The record's kind and the session, database and user it names.
void expect_ids(const Rec& r, int32_t kind, int32_t session, int32_t db, int32_t user) {
    EXPECT_EQ(r.kind, kind);
    EXPECT_EQ(r.session, session);
    EXPECT_EQ(r.db, db);
    EXPECT_EQ(r.user, user);
}

std::vector<std::string> stamped_files() {
    std::vector<std::string> names;
    DIR* d = opendir("ZVLOG");
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        // The underscore in the prefix keeps the live TRACE.DAT out of the list.
        if (n.rfind("TRACE_", 0) == 0) names.push_back(n);
    }
    closedir(d);
    return names;
}

class EventTraceTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/zv_trace_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        ASSERT_EQ(getcwd(old_cwd_, sizeof old_cwd_), old_cwd_);
        // The trace file's path is relative, so each test works in a fresh directory of its own
        // and sees no files of another.
        ASSERT_EQ(chdir(dir_.c_str()), 0);
        ASSERT_EQ(mkdir("ZVLOG", 0700), 0);
        refresh_sys_clock();
        session_.session_id = 77;
        // Any non-null pointer will do as a client character set here; it is the session's own
        // address and must not be read as a CharSet.
        session_.client_cs = reinterpret_cast<const CharSet*>(&session_);
        std::strcpy(session_.user_name, "scott");
        thd.thd.session = &session_;
        thd.thd.db_id = 3;
        thd.thd.user_id = 9;
    }
    void TearDown() override {
        // Tracing is switched off while the process is still in the temporary directory, because
        // the switch renames a file under a relative path. Only then may the directory be left and
        // removed.
        set_trace_on(false);
        g_trace_error = false;
        g_types_up.cs_to_utf8_log = nullptr;
        EXPECT_EQ(chdir(old_cwd_), 0);
        std::string cmd = "rm -rf " + dir_;
        EXPECT_EQ(std::system(cmd.c_str()), 0);
    }
    // Declared before thd, so it is constructed first and destroyed last, outliving the thread
    // state.
    MemOnce mem_once_;
    TestThd thd{THD_TASK};
    DBC session_{};
    std::string dir_;
    char old_cwd_[4096];
};

TEST_F(EventTraceTest, RecordsAreFramedPackedAndReadable) {
    set_trace_on(true);
    ASSERT_TRUE(g_tracer);
    // Records take their time from this shared clock, which the test does not refresh again, so
    // the first record can be compared for equality.
    int64_t before = sys_time_us.load();
    reg_trace_info(TRACE_QUERY, 77, 3, 9, "select 1", 555);
    reg_trace_info(TRACE_LOGIN, 77, 3, 9, nullptr, 0);
    thd.thd.session = nullptr;  // a text is kept only for a thread serving a session
    reg_trace_info(TRACE_LOGIN_FAILED, 0, 0, 0, "bob", 0);
    std::vector<Rec> recs = records();
    ASSERT_EQ(recs.size(), 3u);
    expect_ids(recs[0], TRACE_QUERY, 77, 3, 9);
    EXPECT_FALSE(recs[0].text_null);
    EXPECT_EQ(recs[0].text, "select 1");
    EXPECT_EQ(recs[0].trans, 555u);
    EXPECT_EQ(recs[0].time_us, before);
    EXPECT_EQ(recs[1].kind, TRACE_LOGIN);
    EXPECT_TRUE(recs[1].text_null);
    EXPECT_EQ(recs[1].text, "");
    EXPECT_EQ(recs[1].trans, 0u);
    // "bob" was passed, but the thread has no session at this point, so the text is stored as
    // null.
    EXPECT_TRUE(recs[2].text_null);
    struct stat st;
    ASSERT_EQ(stat("ZVLOG/TRACE.DAT", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(EventTraceTest, TextsAreCutOnCharacterBoundariesAndSecretsHidden) {
    set_trace_on(true);
    std::string ascii(3000, 'x');
    // The two bytes of the last letter are numbers 1024 and 1025. A cut at 1024 would keep half of
    // it, so the text must end after 1023.
    std::string utf8 = std::string(1023, 'a') + "\xC3\xA9" + "tail";  // é straddles byte 1024
    reg_trace_info(TRACE_QUERY, 1, 1, 1, ascii.c_str(), 0);
    reg_trace_info(TRACE_QUERY, 1, 1, 1, utf8.c_str(), 0);
    reg_trace_info(TRACE_QUERY, 1, 1, 1, "ALTER USER u IDENTIFIED BY 'tiger' ", 0);
    std::vector<Rec> recs = records();
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_EQ(recs[0].text, ascii.substr(0, 1024));
    EXPECT_EQ(recs[1].text, std::string(1023, 'a'));
    // The secret must be gone while the statement around it stays readable, so both halves are
    // checked.
    EXPECT_EQ(recs[2].text.find("tiger"), std::string::npos) << recs[2].text;
    EXPECT_NE(recs[2].text.find("IDENTIFIED BY"), std::string::npos);
}

// A stand-in client character set whose conversion upper-cases.
size_t upper_to_utf8(const CharSet*, const char* text, size_t len, char* out, size_t cap, size_t* used) {
    size_t n = len < cap ? len : cap;
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // plain char can hold.
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
    // Reports how much input was consumed; here each byte gives one byte, so it equals the output
    // length.
    if (used) *used = n;
    return n;
}

TEST_F(EventTraceTest, OnlyRequestTextsAreConvertedFromTheClientSet) {
    g_types_up.cs_to_utf8_log = upper_to_utf8;
    set_trace_on(true);
    reg_trace_info(TRACE_QUERY, 1, 1, 1, "select a", 0);
    // The text of an error record is the server's own, not the client's, so it must come through
    // in lower case.
    reg_trace_info(TRACE_ERROR, 1, 1, 1, "message", 0);
    std::vector<Rec> recs = records();
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].text, "SELECT A");
    EXPECT_EQ(recs[1].text, "message");
}

TEST_F(EventTraceTest, SwitchingOffRenamesAndOnStartsAnEmptyFile) {
    set_trace_on(true);
    reg_trace_info(TRACE_LOGOUT, 5, 1, 1, nullptr, 0);
    set_trace_on(false);
    EXPECT_FALSE(g_tracer);
    reg_trace_info(TRACE_LOGOUT, 6, 1, 1, nullptr, 0);  // dropped: tracing is off
    EXPECT_NE(access("ZVLOG/TRACE.DAT", F_OK), 0);
    std::vector<std::string> names = stamped_files();
    ASSERT_EQ(names.size(), 1u);
    // TRACE_yy_mm_dd_hh_mm_ss.DAT
    EXPECT_EQ(names[0].size(), std::strlen("TRACE_26_01_02_03_04_05.DAT")) << names[0];
    std::vector<Rec> recs = records("ZVLOG/" + names[0]);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].session, 5);

    set_trace_on(true);
    // The earlier record went away with the renamed file, so the new one starts empty instead of
    // being appended to.
    EXPECT_EQ(read_all("ZVLOG/TRACE.DAT"), "");
    reg_trace_info(TRACE_LOGOUT, 7, 1, 1, nullptr, 0);
    set_trace_on(false);  // within the same second: a second name, nothing overwritten
    names = stamped_files();
    ASSERT_EQ(names.size(), 2u);
    size_t total = 0;
    for (const std::string& n : names) total += records("ZVLOG/" + n).size();
    // One record from each switched-off period: the one for session 6 was dropped, and neither
    // file replaced the other.
    EXPECT_EQ(total, 2u);
}

TEST_F(EventTraceTest, ErrorsRaisedAreTracedWhenTraceErrorIsOn) {
    // Sets the switch directly, as if it had been configured before start, and leaves it to
    // init_event_trace_mgr to open the file.
    g_tracer = true;
    init_event_trace_mgr();
    ASSERT_TRUE(g_tracer);
    rk_raise(LV_NOTICE, ERR_DIV_ZERO);  // trace_error off: no record
    g_trace_error = true;
    rk_raise(LV_NOTICE, ERR_DIV_ZERO);
    // A thread without a session names no database or user.
    thd.thd.session = nullptr;
    rk_raise(LV_NOTICE, ERR_DIV_ZERO);
    std::vector<Rec> recs = records();
    // Three errors were raised, but the first came before g_trace_error was set.
    ASSERT_EQ(recs.size(), 2u);
    expect_ids(recs[0], TRACE_ERROR, 77, 3, 9);
    EXPECT_EQ(recs[0].text, thd.thd.err.text);
    EXPECT_FALSE(recs[0].text.empty());
    expect_ids(recs[1], TRACE_ERROR, 0, 0, 0);
    // The error record without a session loses its text as well as its ids, by the same rule as
    // other records.
    EXPECT_TRUE(recs[1].text_null);
}

// Setting tracer at run time runs the switch: on opens TRACE.DAT, off
// closes and renames it.
TEST_F(EventTraceTest, SettingTracerRunsTheSwitch) {
    reset_setups();
    init_event_trace_mgr();
    session_.login_user_id = 1;  // the system user may change settings
    ASSERT_TRUE(modify_setup("tracer", "true"));
    EXPECT_TRUE(g_tracer);
    reg_trace_info(TRACE_LOGOUT, 5, 1, 1, nullptr, 0);
    EXPECT_EQ(records().size(), 1u);
    // The name is given in upper case this time, since settings are found regardless of case.
    ASSERT_TRUE(modify_setup("TRACER", "false"));
    EXPECT_FALSE(g_tracer);
    EXPECT_NE(access("ZVLOG/TRACE.DAT", F_OK), 0);
    ASSERT_EQ(stamped_files().size(), 1u);
    EXPECT_EQ(records("ZVLOG/" + stamped_files()[0]).size(), 1u);
}

TEST_F(EventTraceTest, FileThatCannotBeOpenedTurnsTracingOff) {
    // Works only because the directory is still empty; without it the trace file can't be created.
    ASSERT_EQ(rmdir("ZVLOG"), 0);
    g_tracer = true;
    init_event_trace_mgr();
    EXPECT_FALSE(g_tracer);
    // Switching on by hand meets the same failure, and the flag must again end up false instead of
    // claiming a trace that has no file.
    set_trace_on(true);
    EXPECT_FALSE(g_tracer);
    reg_trace_info(TRACE_LOGIN, 1, 1, 1, nullptr, 0);  // nothing to write to
    ASSERT_EQ(mkdir("ZVLOG", 0700), 0);                 // for TearDown's switch-off
}

}  // namespace
