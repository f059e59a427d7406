// The large-object fetch on an internal session: the result's chunks for
// BLOB ranges (whole, past the end, beyond it), CLOB chunks that end on
// whole characters, and descriptors the session was never sent. Then
// character and binary values written to large-object columns from
// literals and bound parameters, short, empty and longer than a block.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "access/lob/lob.h"
#include "access/lob/lob_let.h"
#include "access/gstore/gstore.h"
#include "ddl_fixture.h"
#include "exec/eval/param.h"
#include "net/net_internal.h"
#include "runtime/base64.h"
#include "slt/slt_local.h"
#include "types/charset/cs_sets.h"
#include "types/type_var.h"

using namespace zv::net;
using namespace zv::slt;

namespace {

struct Fetched {
    std::string name;
    uint32_t type = 0;
    std::vector<uint32_t> chunks;  // the lengths, the ending 0 included
    std::string bytes;
    bool whole = false;            // nothing missing, nothing after the end
};

// Walks the reply front to back: 'A', a column count that must be 1, the length-prefixed column
// name, type, modifier and flags, then 'R' and length-prefixed chunks up to one of length 0. A
// mismatch or a short buffer returns early with whole still false, keeping what was read so far,
// so callers check whole before trusting the other fields.
Fetched decode_fetch(const uint8_t* p, uint32_t n) {
    Fetched f;
    const uint8_t* e = p + n;
    auto u32 = [&](uint32_t* v) {
        // Checked before the four bytes are read, so a truncated reply ends the decoding instead
        // of reading past e. The integer is big-endian: bytes 0, 1, 0, 0 give 65536.
        if (e - p < 4) return false;
        *v = uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
        p += 4;
        return true;
    };
    uint32_t count = 0, len = 0, mod = 0, flags = 0;
    if (p == e || *p++ != 'A' || !u32(&count) || count != 1 || !u32(&len) || e - p < len) return f;
    f.name.assign(reinterpret_cast<const char*>(p), len);
    p += len;
    if (!u32(&f.type) || !u32(&mod) || !u32(&flags) || p == e || *p++ != 'R') return f;
    for (;;) {
        if (!u32(&len) || e - p < len) return f;
        // Pushed before the test for the end, so the closing 0 is recorded too and an empty result
        // shows as {0}.
        f.chunks.push_back(len);
        if (!len) break;
        f.bytes.append(reinterpret_cast<const char*>(p), len);
        p += len;
    }
    f.whole = p == e;
    return f;
}

// Ends the program, failing, when f has not returned within the bound: a
// fetch that loops must fail, not stall the run.
template <class F>
void fetch_returns_within(int seconds, F f) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread dog([&] {
        std::unique_lock<std::mutex> g(m);
        // The predicate is tested before the first wait, so an f that finishes before this thread
        // gets going is still noticed, and a spurious wake-up does not end the wait.
        if (cv.wait_for(g, std::chrono::seconds(seconds), [&] { return done; })) return;
        std::fprintf(stderr, "the fetch did not return within %d s\n", seconds);
        // The thread stuck in f can't be stopped from here, so the whole process ends, without
        // running destructors that might wait on it.
        std::_Exit(1);
    });
    f();
    {
        std::lock_guard<std::mutex> g(m);
        done = true;
    }
    cv.notify_one();
    dog.join();
}

class LobFetchTest : public SqlDbTest {
protected:
    uint32_t gstore = 0;
    // This initializer runs before the constructor's body, so it holds the thread's set from
    // before GB18030 replaces it; the destructor puts it back for the tests that follow.
    const CharSet* saved_cs = curr_thd()->charset;

    // CLOB bytes are in the database's set: a multi-byte one here.
    LobFetchTest() {
        init_lob();
        gstore = create_gstore(60, 1, 8 << 20, STO_LOB);
        curr_thd()->charset = load_charset("GB18030");
    }
    ~LobFetchTest() override {
        curr_thd()->charset = saved_cs;
        set_loblet_init_bmp(nullptr);
    }

    // Stores data as one large object in its own committed transaction and returns the id of the
    // first piece, which the tests use both in descriptors and in dbc_note_lob.
    LobId make_lob(const std::string& data) {
        begin_command(false);
        LobCtl ctl{};
        create_lob(ctl, gstore, data.data(), static_cast<int>(data.size()));
        end_command();
        commit_trans();
        return ctl.pieces[0];
    }
    // The kind letter followed by the base64 of the id's eight raw bytes, 12 characters, so 13 in
    // all. The buffer starts zeroed, which leaves the text terminated.
    static std::string descriptor(char kind, LobId id) {
        uint8_t raw[8];
        std::memcpy(raw, &id, 8);
        char text[32] = {kind};
        base64_encode(raw, 8, reinterpret_cast<uint8_t*>(text + 1));
        return text;
    }
    // Runs GET LOB and decodes what the session's in-memory connection received. A failed
    // statement gives an empty Fetched, with whole false, and its error code in *code; success
    // sets *code to 0.
    static Fetched fetch(SltLocalBackend& b, const std::string& desc, uint32_t offset, uint32_t limit,
                         int* code = nullptr) {
        // Drops replies left by an earlier fetch on the same session; otherwise decode_fetch would
        // start at the old reply.
        mem_conn_empty(b.session());
        const SltReply r = b.run_statement("GET LOB '" + desc + "' OFFSET " + std::to_string(offset) + " LIMIT " +
                                           std::to_string(limit));
        if (code) *code = r.ok ? 0 : r.code;
        uint32_t n = 0;
        const uint8_t* bytes = mem_conn_replies(b.session(), &n);
        return r.ok ? decode_fetch(bytes, n) : Fetched{};
    }
};

TEST_F(LobFetchTest, BlobRangesArriveInChunksOfAtMost64K) {
    std::string data(100000, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + 3);
    const LobId id = make_lob(data);
    SltLocalBackend b(1, 1);
    dbc_note_lob(b.session(), id);
    // The text after the base64 part is the object's length. The other tests leave it out, so both
    // forms are covered.
    const std::string desc = descriptor('B', id) + " 100000";

    Fetched f = fetch(b, desc, 0, 100000);
    ASSERT_TRUE(f.whole);
    EXPECT_EQ(f.name, "LOBDATA");
    EXPECT_EQ(f.type, 33u);
    // 100000 bytes split into one full 65536-byte chunk and the remaining 34464.
    EXPECT_EQ(f.chunks, (std::vector<uint32_t>{65536, 34464, 0}));
    EXPECT_EQ(f.bytes, data);

    f = fetch(b, desc, 99000, 5000);
    ASSERT_TRUE(f.whole);
    // Only 100000 - 99000 = 1000 bytes are left, fewer than the 5000 asked for.
    EXPECT_EQ(f.chunks, (std::vector<uint32_t>{1000, 0}));
    EXPECT_EQ(f.bytes, data.substr(99000));

    // Past the end, and nothing asked: only the end.
    for (const auto& [offset, limit] : {std::pair{200000u, 10u}, std::pair{5u, 0u}}) {
        f = fetch(b, desc, offset, limit);
        ASSERT_TRUE(f.whole) << offset;
        EXPECT_EQ(f.chunks, (std::vector<uint32_t>{0})) << offset;
    }
}

TEST_F(LobFetchTest, ADescriptorNotSentToTheSessionIsRefused) {
    const LobId id = make_lob("secret bytes");
    SltLocalBackend b(1, 1);
    int code = 0;
    fetch(b, descriptor('B', id), 0, 100, &code);
    EXPECT_EQ(code, 5002);
    // From here the session knows the id, so the refusals below come from the descriptor's form
    // alone. The last one has the right length, but '!' is not a base64 character.
    dbc_note_lob(b.session(), id);
    for (const char* bad : {"", "B", "Bshort", "B!!!!!!!!!!!!"}) {
        fetch(b, bad, 0, 100, &code);
        EXPECT_EQ(code, 5002) << bad;
    }
    EXPECT_EQ(fetch(b, descriptor('B', id), 0, 100, &code).bytes, "secret bytes");
}

TEST_F(LobFetchTest, ClobChunksEndOnWholeCharacters) {
    const CharSet* cs = curr_thd()->charset;
    ASSERT_TRUE(cs && cs_is_multibyte(cs));
    char wide[8];
    // Encodes one Chinese character in the set; w is its length in bytes, and at least two are
    // needed for it to be cut by a boundary.
    const int w = cs->cset->wc_mb(cs, 0x4E2D, wide, wide + sizeof wide);
    ASSERT_GE(w, 2);
    // The first wide character straddles the 64K boundary.
    std::string data(65535, 'a');
    for (int i = 0; i < 3000; ++i) data.append(wide, static_cast<size_t>(w));
    const LobId id = make_lob(data);
    SltLocalBackend b(1, 1);
    dbc_note_lob(b.session(), id);
    const Fetched f = fetch(b, descriptor('C', id), 0, static_cast<uint32_t>(data.size()));
    ASSERT_TRUE(f.whole);
    EXPECT_EQ(f.name, "CLOBDATA");
    ASSERT_EQ(f.chunks.size(), 3u);
    // The character starting at offset 65535 would need byte 65536 as well, so the first chunk
    // stops one byte short of 64K and the character opens the second.
    EXPECT_EQ(f.chunks[0], 65535u);
    EXPECT_EQ(f.bytes, data);
    // A range that ends inside a character leaves that character out.
    const Fetched cut = fetch(b, descriptor('C', id), 0, 65536);
    ASSERT_TRUE(cut.whole);
    EXPECT_EQ(cut.bytes, data.substr(0, 65535));
}

TEST_F(LobFetchTest, MalformedClobBytesPassWithoutStallingTheFetch) {
    const std::string data(70000, '\xFF');
    const LobId id = make_lob(data);
    SltLocalBackend b(1, 1);
    dbc_note_lob(b.session(), id);
    Fetched f;
    // No byte here starts a valid character, so trimming a chunk to whole characters could leave
    // nothing to send and the fetch would make no progress; hence the time bound.
    fetch_returns_within(20, [&] { f = fetch(b, descriptor('C', id), 0, 70000); });
    ASSERT_TRUE(f.whole);
    // Only a tail too short to be told from a cut character stays back.
    EXPECT_GE(f.bytes.size() + curr_thd()->charset->mbmaxlen, data.size());
    EXPECT_EQ(f.bytes, data.substr(0, f.bytes.size()));
}

class LobDmlTest : public SqlDbTest {
protected:
    SltLocalBackend b{1, 1};

    LobDmlTest() {
        init_lob();
        b.session()->user_id = static_cast<uint32_t>(INTERNAL_USER_ID);
        ok("CREATE TABLE lb (a INTEGER, b CLOB, c BLOB)");
    }
    // The thread's parameter pointer still refers to an array local to the test's body, which is
    // gone by now, so it is cleared before anything else can read it.
    ~LobDmlTest() override {
        curr_thd()->params = nullptr;
        curr_thd()->param_count = 0;
        set_loblet_init_bmp(nullptr);
    }

    // ASSERT_TRUE returns from this helper only, so a test carries on after a failed statement,
    // with the failure recorded.
    void ok(const std::string& sql) {
        const SltReply r = b.run_statement(sql);
        ASSERT_TRUE(r.ok) << sql.substr(0, 80) << ": " << r.error;
    }
    // The one value a query gives; "<NULL>" for NULL.
    std::string value(const std::string& sql) {
        const SltReply r = b.run_query(sql);
        EXPECT_TRUE(r.ok) << sql.substr(0, 80) << ": " << r.error;
        if (!r.ok || r.rows.size() != 1 || r.rows[0].size() != 1) return "<no single value>";
        return r.rows[0][0].is_null ? "<NULL>" : r.rows[0][0].text;
    }
    static ZVParam param(TypeID type, const std::string& bytes) {
        ZVParam p{};
        p.type_id = type_num(type);
        SetStrVar(&p.value, bytes.data(), static_cast<uint32_t>(bytes.size()));
        return p;
    }
    static ZVParam int_param(int32_t v) {
        ZVParam p{};
        p.type_id = type_num(TypeID::Integer);
        var_set<int32_t>(&p.value, v);
        return p;
    }
};

// Printable text of n bytes that no shift of itself matches.
std::string text_of(size_t n) {
    std::string s(n, ' ');
    // Steps seven letters at a time, and each further run of 26 starts one letter later: byte 0 is
    // 'a', byte 1 is 'h', byte 26 is 'b'. Misplaced or swapped pieces therefore tend to show up in
    // a comparison.
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
    return s;
}

TEST_F(LobDmlTest, BoundCharAndBinaryValuesReadBackWhole) {
    ok("PREPARE ins AS INSERT INTO lb VALUES (?, ?, ?)");
    const struct {
        int32_t a;
        size_t n;
    } cases[] = {{1, 5}, {2, 0}, {3, 20000}, {4, 70000}};
    for (const auto& c : cases) {
        const std::string text = text_of(c.n);
        // text and ps live until the end of the pass, past the CALL that reads them through the
        // thread's pointer; each pass binds a new array.
        ZVParam ps[3] = {int_param(c.a), param(TypeID::Char, text), param(TypeID::Binary, text)};
        curr_thd()->params = ps;
        curr_thd()->param_count = 3;
        ok("CALL ins");
        const std::string at = " FROM lb WHERE a = " + std::to_string(c.a);
        // For the empty value this expects "0", which also shows that it was stored as an empty
        // object and not as NULL.
        EXPECT_EQ(value("SELECT LENGTHB(b)" + at), std::to_string(c.n)) << c.n;
        EXPECT_EQ(value("SELECT LENGTH(c)" + at), std::to_string(c.n)) << c.n;
        if (c.n) {
            EXPECT_EQ(value("SELECT b" + at), text) << c.n;
            EXPECT_EQ(value("SELECT c" + at), text) << c.n;
        }
    }
}

TEST_F(LobDmlTest, LiteralsLongerThanABlockAreWrittenAndCompared) {
    // Dropping the first byte makes two start with 'h' where one starts with 'a', so the values
    // differ from the first byte on as well as in length (29999 against 20000).
    const std::string one = text_of(20000), two = text_of(30000).substr(1);
    ok("INSERT INTO lb (a, b) VALUES (1, '" + one + "')");
    EXPECT_EQ(value("SELECT b FROM lb WHERE a = 1"), one);
    ok("UPDATE lb SET b = '" + two + "' WHERE a = 1");
    EXPECT_EQ(value("SELECT b FROM lb WHERE a = 1"), two);
    EXPECT_EQ(value("SELECT a FROM lb WHERE b = '" + two + "'"), "1");
    // The replaced value must no longer match, which shows that the comparison reads the updated
    // object.
    EXPECT_EQ(value("SELECT COUNT(*) FROM lb WHERE b = '" + one + "'"), "0");
}

}  // namespace
