// The client library's bytes: the login text and the request frame it
// writes, and its reading of reply messages, each against bytes written out
// by hand from the protocol; the values' text; its own cipher copy against
// the generator's published vectors.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "client/zc_client.h"
#include "zc_test_bytes.h"

using namespace zv::client;

namespace {

using namespace std::string_literals;

using zct::be32;
using zct::lp;

// Checks the client library's encoders and reply reader in memory, with no socket. Expected bytes
// are assembled from be32 (four bytes, high byte first) and lp (such a length, then the text).
// Reply streams are played through Bytes, whose closure serves zc_read_replies exact-sized pieces
// and fails when they run out; the filled ZcResult is then compared. The cipher test stands apart
// and compares key stream bytes as hex.
ZcConfig cfg_of(const std::string& user, const std::string& pw, const std::string& db) {
    ZcConfig c;
    c.user = user;
    c.password = pw;
    c.database = db;
    return c;
}

TEST(ZcWireTest, LoginTextQuotesOnlyWhatNeedsIt) {
    // The s suffix on the expected texts keeps their closing zero byte, which is part of the login
    // text; a plain literal turned into a string would stop before it.
    struct Case {
        ZcConfig cfg;
        std::string want;
    } cases[] = {
        {cfg_of("ALICE", "secret", ""), "login user=ALICE password=secret char_set=UTF8 version=201 result=char\0"s},
        {cfg_of("my user", "a b=c", "SALES"),
         "login database=SALES user='my user' password='a b=c' char_set=UTF8 version=201 result=char\0"s},
        {cfg_of("U", "it's", ""), "login user=U password=it's char_set=UTF8 version=201 result=char\0"s},
        {cfg_of("U", "", ""), "login user=U password='' char_set=UTF8 version=201 result=char\0"s},
    };
    for (auto& c : cases) {
        std::string got, err;
        ASSERT_TRUE(zc_login_text(c.cfg, &got, &err)) << err;
        EXPECT_EQ(got, c.want);
    }
    ZcConfig bin = cfg_of("U", "x", "");
    bin.text_results = false;
    bin.version = 100;
    std::string got, err;
    ASSERT_TRUE(zc_login_text(bin, &got, &err));
    EXPECT_EQ(got, "login user=U password=x char_set=UTF8 version=100\0"s);
    // A quote together with a blank or '=' has no form in the login text.
    for (const char* pw : {"it's mine", "a'=b", "'"})
        EXPECT_FALSE(zc_login_text(cfg_of("U", pw, ""), &got, &err)) << pw;
    // The login text ends at a zero byte, so a password holding one is refused.
    EXPECT_FALSE(zc_login_text(cfg_of("U", "a\0b"s, ""), &got, &err));
}

TEST(ZcWireTest, RequestFrame) {
    // After '?' come the text's length (8), the text, a zero byte and a four-byte parameter count
    // of 0. The length leaves out the closing zero, so the empty request is '?' and 4 + 1 + 4
    // zeros.
    EXPECT_EQ(zc_request_bytes("SELECT 1"), "?\0\0\0\x08SELECT 1\0\0\0\0\0"s);
    EXPECT_EQ(zc_request_bytes(""), "?\0\0\0\0\0\0\0\0\0"s);
}

// Plays bytes to the reader.
struct Bytes {
    std::string data;
    size_t at = 0;
    // The closure keeps a pointer to this object and advances its at, so the Bytes must stay alive
    // and in place while the reader is used.
    ZcReadExact reader() {
        return [this](void* dst, size_t n) {
            // All or nothing: when too little is left, nothing is copied and at stays put. at
            // never passes the size, so the unsigned subtraction cannot wrap.
            if (data.size() - at < n) return false;
            std::memcpy(dst, data.data() + at, n);
            at += n;
            return true;
        };
    }
};

TEST(ZcWireTest, ReadsAResultSetAndCounts) {
    Bytes b;
    // 'A' gives a column count, then name, type, modifier and flags per column. An 'R' row carries
    // no count, just one length-prefixed value per column, so it can be read only after 'A'.
    // Length 0 is NULL, while a single zero byte is the empty text.
    b.data = "A"s + be32(2) + lp("T.A") + be32(5) + be32(0xFFFFFFFF) + be32(1) + lp("T.B%NAME") + be32(30) + be32(20) + be32(0) +
             "R"s + lp("12") + lp("x") + "R"s + be32(0) + lp("\0"s) + "W"s + lp("[E100] careful\0"s) + "M"s + lp("hello") +
             "I"s + lp("AAAAAAAAAAAAAAAAAAAAAA==") + "U"s + be32(3) + "U"s + be32(2) + "D"s + be32(7) + "T"s +
             std::string(16, '\x01') + "K"s + "trailing";
    ZcResult r;
    std::string err;
    ASSERT_TRUE(zc_read_replies(b.reader(), &r, &err)) << err;
    EXPECT_EQ(b.data.substr(b.at), "trailing");  // nothing read past 'K'
    EXPECT_TRUE(r.ok);
    ASSERT_EQ(r.columns.size(), 2u);
    EXPECT_EQ(r.columns[0].name, "T.A");
    EXPECT_EQ(r.columns[0].type, 5);
    EXPECT_EQ(r.columns[0].modifier, -1);
    EXPECT_EQ(r.columns[0].flags, 1);
    EXPECT_EQ(zc_column_heading(r.columns[0]), "A");
    EXPECT_EQ(zc_column_heading(r.columns[1]), "NAME");
    ASSERT_EQ(r.rows.size(), 2u);
    EXPECT_EQ(r.rows[0][0].bytes, "12");
    EXPECT_TRUE(r.rows[1][0].is_null);
    EXPECT_EQ(zc_value_text(r.columns[1], r.rows[1][1], true), "");
    EXPECT_EQ(r.warnings, std::vector<std::string>{"[E100] careful"});
    EXPECT_EQ(r.messages, std::vector<std::string>{"hello"});
    EXPECT_EQ(r.row_ids.size(), 1u);
    // The counts of the two 'U' replies, 3 and 2, are added up.
    EXPECT_EQ(r.updated, 5);
    EXPECT_EQ(r.deleted, 7);
}

TEST(ZcWireTest, ParametersOfARequestAndOfAPreparedStatement) {
    ZcParam out = zc_param_text("ab");
    out.out = true;
    out.name = "p";
    // Each parameter is a two-byte name length, the name, two bytes that are 2 for the OUT one and
    // 0 for the others, a two-byte type, then a four-byte value length and the value. NULL is
    // length 0 with nothing after it.
    EXPECT_EQ(zc_request_bytes("CALL s", {zc_param_int(-2), zc_param_null(6), out}),
              "?"s + be32(6) + "CALL s\0"s + be32(3) +                      //
                  "\0\0\0\0\0\x05"s + be32(4) + be32(0xFFFFFFFE) +        // INTEGER -2
                  "\0\0\0\0\0\x06"s + be32(0) +                          // a NULL BIGINT
                  "\0\x01p\0\x02\0\x1E"s + be32(2) + "ab");              // OUT CHAR named p
    Bytes b;
    b.data = "$"s + be32(2) + lp("\0"s) + be32(0) + be32(5) + be32(0) + lp("x\0"s) + be32(0xFFFFFFFF) + be32(1) +
             be32(0) + "P"s + be32(1) + be32(5) + lp(be32(9)) + "P"s + be32(2) + be32(14) + "P"s + be32(3) +
             be32(1008) + "P"s + be32(3) + be32(1008) + lp("C1\0"s) + "K"s;
    ZcResult r;
    std::string err;
    ASSERT_TRUE(zc_read_replies(b.reader(), &r, &err)) << err;
    ASSERT_EQ(r.prepared.size(), 2u);
    EXPECT_EQ(r.prepared[0].name, "");
    EXPECT_EQ(r.prepared[0].type, 5);
    EXPECT_EQ(r.prepared[1].name, "x");
    EXPECT_EQ(r.prepared[1].position, -1);
    ASSERT_EQ(r.out_params.size(), 3u);
    EXPECT_EQ(r.out_params[0].value.bytes, be32(9));
    // The reply for type 14 ends after its type, with no length or value, so the reader must not
    // look for one there.
    EXPECT_FALSE(r.out_params[1].has_value);  // no wire form
    EXPECT_EQ(r.out_params[2].value.bytes, "C1\0"s);
}

TEST(ZcWireTest, ErrorsAndBadReplies) {
    struct Case {
        // An 'E' is a statement's failure: reading still succeeds up to 'K', the first code is
        // kept (6) and the texts are joined by a line break. 'F' and malformed streams fail the
        // read itself. The two oversized numbers have no data behind them, so their complaints
        // show the bound being checked before the body is read.
        std::string bytes;
        bool read_ok;
        int code;
        const char* text;  // the error text, or the reader's complaint
    } cases[] = {
        {"E"s + lp("[E2150] no table T\0"s) + "K", true, 2150, "[E2150] no table T"},
        {"E"s + lp("[E6 L1 C8] syntax\0"s) + "E" + lp("[E7] second\0"s) + "K", true, 6, "[E6 L1 C8] syntax\n[E7] second"},
        {"F"s + lp("Illegal user."), false, 0, "refused: Illegal user."},
        {"X", false, 0, "a reply of type 0x58 the client cannot read"},
        {"R"s + be32(0) + "K", false, 0, "a row came before its column description"},
        {"A"s + be32(200000), false, 0, "a result of 200000 columns is beyond the client's bound"},
        {"M"s + be32(0x7FFFFFFF), false, 0, "a reply length of 2147483647 bytes is beyond the client's bound"},
        {"U\0\0"s, false, 0, "the connection ended inside a reply"},
        {"", false, 0, "the connection ended before the reply's end"},
    };
    for (const Case& c : cases) {
        Bytes b{c.bytes};
        ZcResult r;
        std::string err;
        EXPECT_EQ(zc_read_replies(b.reader(), &r, &err), c.read_ok) << c.text;
        if (c.read_ok) {
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.code, c.code);
            EXPECT_EQ(r.error, c.text);
        } else {
            EXPECT_EQ(err, c.text);
        }
    }
}

TEST(ZcWireTest, ValueText) {
    auto col = [](int type) {
        ZcColumn c;
        c.type = type;
        return c;
    };
    auto val = [](const std::string& b) {
        ZcValue v;
        v.is_null = false;
        v.bytes = b;
        return v;
    };
    // With text_results false, types 3 to 6 are big-endian signed integers and 8 and 9 IEEE
    // floats: 3F F8 and six zeros is 1.5. Type 7 is plain text even then, and 33 and 45 print as
    // hex although text_results is true.
    struct Case {
        int type;
        std::string bytes;
        bool text_results;
        const char* want;
    } cases[] = {
        {5, "\xFF\xFF\xFF\xFE"s, false, "-2"},
        {6, "\0\0\0\0\0\0\x01\x00"s, false, "256"},
        {4, "\x80\x00"s, false, "-32768"},
        {3, "\x7F"s, false, "127"},
        {9, "\x3F\xF8\0\0\0\0\0\0"s, false, "1.5"},
        {8, "\x40\x20\0\0"s, false, "2.5"},
        {5, "42", true, "42"},
        {4, "-7", true, "-7"},
        {2, "T", true, "TRUE"},
        {2, "F", false, "FALSE"},
        {7, "3.14", false, "3.14"},
        {30, "text", true, "text"},
        {33, "\x01\xAB"s, true, "0x01AB"},
        {10, "2026-12-15", true, "2026-12-15"},
        {45, "\x01\x02"s, true, "0x0102"},
    };
    for (const Case& c : cases) EXPECT_EQ(zc_value_text(col(c.type), val(c.bytes), c.text_results), c.want) << c.type;
    EXPECT_EQ(zc_value_text(col(5), ZcValue{}, false), "NULL");
}

std::string hex(const uint8_t* p, size_t n) {
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, i ? " %02x" : "%02x", p[i]);
        s += b;
    }
    return s;
}

TEST(ZcCipherTest, OwnCopyMatchesThePublishedVectors) {
    ZcTuring t;
    const uint8_t frame[4] = {0, 0, 0, 0};
    ASSERT_TRUE(zc_turing_init(&t, reinterpret_cast<const uint8_t*>("test key 128bits"), 16, frame, 4));
    // 340 * 30 is 10200 bytes, enough for the second check, which reads up to offset 10018. Blocks
    // are written whole, so ZC_TURING_BLOCK must divide this size or the last one would run past
    // the buffer.
    std::vector<uint8_t> buf(340 * 30);
    for (size_t at = 0; at < buf.size(); at += ZC_TURING_BLOCK) zc_turing_block(&t, buf.data() + at);
    EXPECT_EQ(hex(buf.data(), 20), "69 66 26 bb dc 6e 09 f6 da 9a ba b5 b5 6c 14 87 82 46 df 18");
    EXPECT_EQ(hex(buf.data() + 9999, 20), "5d a8 8c ed 8a a6 55 ba 78 08 ef f8 cf 32 63 c0 75 e4 40 3c");
    EXPECT_FALSE(zc_turing_init(&t, buf.data(), 32, buf.data(), 20));
}

}  // namespace
