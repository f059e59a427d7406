// The wire protocol's readers without a socket: the login text's words
// (quotes, separators, defaults, overrides, the zero byte that ends it)
// and the parameter block read from a scripted byte stream (host order,
// trimmed texts, in-memory and streamed large objects, and the bounds that
// drop a session).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "net/net_login.h"
#include "net/link/link_param.h"
#include "net/net_params.h"
#include "runtime/setup.h"
#include "test_thd.h"
#include "txn/txn_util.h"
#include "types/type_lob.h"
#include "types/type_numeric.h"
#include "types_once.h"

using namespace zv::net;

namespace {

// A session whose read operation takes bytes from a string and raises the
// network error past its end, as a closed socket does.
struct ScriptConn {
    DBC dbc{};
    std::string bytes;
    size_t at = 0;
};

void script_read(DBC* s, void* out, uint32_t n) {
    auto* c = reinterpret_cast<ScriptConn*>(s);
    if (c->at + n > c->bytes.size()) rk_throw(LV_NETWORK, ERR_NET_RECV);
    std::memcpy(out, c->bytes.data() + c->at, n);
    c->at += n;
}
void no_send(DBC*, const void*, uint32_t) {}
void no_state(DBC*, int) {}
int no_input(DBC*) { return 0; }
void no_flush(DBC*) {}
void no_close(DBC*) {}
const DBCOps SCRIPT_OPS = {script_read, no_send, no_state, no_input, no_flush, no_close};

std::string be32(uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
std::string be16(uint16_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }
std::string param(uint16_t type, const std::string& data, const std::string& name = "") {
    return be16(static_cast<uint16_t>(name.size())) + name + be16(1) + be16(type) +
           be32(static_cast<uint32_t>(data.size())) + data;
}

struct WireReadTest : ::testing::Test {
    zvt::TxnThd me;
    ScriptConn conn;
    WireReadTest() {
        start_types_once();
        conn.dbc.ops = &SCRIPT_OPS;
    }
    ZVParam* read(const std::string& block, uint32_t* n) {
        conn.bytes = block;
        conn.at = 0;
        return net_read_params(&conn.dbc, n);
    }
};

TEST_F(WireReadTest, LoginWordsQuotesDefaultsAndOverrides) {
    SessionParam p;
    std::string t = "login database=SALES user='my user' PASSWORD='a b=c' FOO=1 iso_level='read committed' "
                    "version=-5 version=7x auto_commit=off strict_commit=maybe language=tsql result=char";
    t += std::string("\0 USER=EVE", 10);
    ASSERT_TRUE(split_login(t.data(), static_cast<uint32_t>(t.size()), &p));
    EXPECT_STREQ(p.database, "SALES");
    EXPECT_STREQ(p.user, g_cata_case_sensitive ? "my user" : "MY USER") << "nothing after the zero byte is a word";
    EXPECT_STREQ(p.password, "a b=c");
    EXPECT_STREQ(p.iso_level, "READ COMMITTED");
    EXPECT_EQ(p.version, 7) << "a later pair overrides; digits stop at the first other character";
    EXPECT_FALSE(p.auto_commit);
    EXPECT_EQ(p.strict_commit, g_def_strictly_commit);
    EXPECT_EQ(p.language, 1);
    EXPECT_TRUE(p.text_results);
    EXPECT_STREQ(p.char_set, g_default_char_set);
    EXPECT_EQ(p.optimize_level, g_def_optimize_level);

    const std::string only = "HELLO USER=A PASSWORD=B VERSION=abc";
    ASSERT_TRUE(split_login(only.data(), static_cast<uint32_t>(only.size()), &p));
    EXPECT_EQ(p.database, nullptr) << "no DATABASE: the caller logs into SYSTEM";
    EXPECT_EQ(p.version, 0);
    EXPECT_STREQ(p.password, "B") << "the last value ends with the text";

    for (const std::string& bad : {std::string("LOGIN USER=A P="), std::string("LOGON USER=A PASSWORD=B"),
                                   std::string("LOGIN USER=A PASSWORD=B CHAR_SET=NOSUCHSET")})
        EXPECT_FALSE(split_login(bad.data(), static_cast<uint32_t>(bad.size()), &p)) << bad;
}

TEST_F(WireReadTest, ParametersInHostOrderAndTrimmedTexts) {
    uint32_t n = 0;
    ZVParam* ps = read(be32(6) + param(5, be32(0x01020304), "id") + param(6, std::string("\0\0\0\0\0\0\1\2", 8)) +
                           param(30, std::string("ab\0\0", 4)) + param(4, "") +
                           param(34, std::string(3000, 'z')) + param(44, "ABCDEFGH"),
                       &n);
    ASSERT_EQ(n, 6u);
    EXPECT_EQ(conn.at, conn.bytes.size()) << "the whole block and nothing more is read";
    EXPECT_STREQ(ps[0].name, "id");
    EXPECT_EQ(ps[0].flags, 1u);
    EXPECT_EQ(var_get<uint32_t>(&ps[0].value), 0x01020304u);
    EXPECT_EQ(var_get<uint64_t>(&ps[1].value), 0x0102u);
    EXPECT_EQ(std::string(var_data(&ps[2].value), var_len(&ps[2].value)), "ab");
    EXPECT_TRUE(var_is_null(&ps[3].value));
    const Blob* h = lob_handle(&ps[4].value);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->kind, static_cast<uint32_t>(LOB_OWNED));
    EXPECT_EQ(h->length, 3000u);
    auto* streamed = static_cast<const Blob*>(ps[5].value.v.ptr);
    EXPECT_EQ(streamed->kind, static_cast<uint32_t>(LOB_AT_CLIENT));
    EXPECT_EQ(std::memcmp(&streamed->u.lob_id, "ABCDEFGH", 8), 0) << "the stream id goes back as it came";

    conn.dbc.empty_str_as_null = true;
    ps = read(be32(1) + param(30, std::string(3, '\0')), &n);
    EXPECT_TRUE(var_is_null(&ps[0].value));
    conn.dbc.empty_str_as_null = false;
    ps = read(be32(1) + param(30, std::string(3, '\0')), &n);
    EXPECT_FALSE(var_is_null(&ps[0].value));
    EXPECT_EQ(var_len(&ps[0].value), 0u);
}

TEST_F(WireReadTest, BadCountsTypesAndLengthsDropTheSession) {
    struct Case {
        std::string block;
        int row;
    };
    const Case cases[] = {
        {be32(10001), ERR_TOO_MANY_PARAMS},
        {be32(0xFFFFFFFFu), ERR_TOO_MANY_PARAMS},
        {be32(1) + param(2, "ab"), ERR_NET_RECV},
        {be32(1) + param(7, "1"), ERR_NET_RECV},
        {be32(1) + param(7, ""), ERR_NET_RECV},  // an unknown type is never NULL
        {be32(1) + param(36, std::string(15, 'x')), ERR_NET_RECV},
        {be32(1) + param(35, std::string(31, 'x')), ERR_NET_RECV},
        {be32(1) + param(44, "1234567"), ERR_NET_RECV},
        {be32(1) + be16(0) + be16(1) + be16(33) + be32(0xFFFFFFF0u), ERR_NET_RECV},
        {be32(2) + param(5, be32(1)), ERR_NET_RECV},  // the stream ends early
    };
    for (const Case& c : cases) {
        uint32_t n = 0;
        EXPECT_EQ(raised_level([&] { read(c.block, &n); }), LV_NETWORK) << c.block.size();
        EXPECT_EQ(curr_thd()->err.row, c.row) << c.block.size();
    }
    uint32_t n = 7;
    EXPECT_EQ(read(be32(0), &n), nullptr);
    EXPECT_EQ(n, 0u);
    EXPECT_TRUE(param_len_ok(35, 32));
    EXPECT_TRUE(param_len_ok(1008, 0));
    EXPECT_FALSE(param_len_ok(1008, 1));
    EXPECT_TRUE(param_len_ok(20, 4));
    EXPECT_FALSE(param_len_ok(28, 8)) << "a type the block does not carry";
}

// A value its type's text form could not give (a date past the calendar, a
// time past the day, a point that is not a number) is refused with that
// form's error once the whole block is read: the session stays in step.
TEST_F(WireReadTest, ValuesOutOfTheirTypesRangeAreRefusedAfterTheBlock) {
    const std::string nan_point = std::string("\x7f\xf8", 2) + std::string(14, '\0');
    struct Case {
        std::string value;
        int row;
    } cases[] = {
        {param(10, be32(0x7FFFFFFF)), ERR_DATA_LEN},
        {param(11, be32(86400000)), ERR_TIME_CONST},
        {param(13, be32(0x7FFFFFFF) + be32(0xFFFFFFFFu)), ERR_DATA_LEN},
        {param(36, nan_point), ERR_GEOM_BOUND},
    };
    for (const Case& c : cases) {
        uint32_t n = 0;
        EXPECT_EQ(raised_level([&] { read(be32(2) + c.value + param(5, be32(7)), &n); }), LV_ERROR) << c.row;
        EXPECT_EQ(curr_thd()->err.row, c.row);
        EXPECT_EQ(conn.at, conn.bytes.size()) << c.row;
    }
    uint32_t n = 0;
    const ZVParam* ps = read(be32(1) + param(10, be32(0)), &n);
    EXPECT_EQ(var_get<int32_t>(&ps[0].value), 0) << "1970-01-01 is a date";
}

}  // namespace

namespace {

// Values a link binds to a request read back by the peer's reader as they
// were: their own type where it carries them, else their text as CHAR, and
// a NULL of any type as a NULL the reader takes.
TEST_F(WireReadTest, LinkValuesReadBackAsTheyWereBound) {
    ZVVar v[8] = {};
    var_set<int32_t>(&v[0], -7);
    var_set<int64_t>(&v[1], int64_t{1} << 40);
    var_set<double>(&v[2], 2.5);
    var_set<int16_t>(&v[3], -2);
    var_set<int64_t>(&v[4], 1234567);  // a DATETIME's code
    SetStrVar(&v[5], "a'b", 3);
    Decimal d{};
    ASSERT_EQ(str2numeric("-12.50", 6, &d, -1), DEC_OK);
    set_numeric(&v[6], &d);
    var_set_null(&v[7]);
    const int32_t types[8] = {5, 6, 9, 4, 13, 30, 7, 7};
    std::string block = be32(8);
    for (int i = 0; i < 8; ++i) link_put_value(&block, types[i], &v[i]);
    uint32_t n = 0;
    ZVParam* ps = read(block, &n);
    ASSERT_EQ(n, 8u);
    EXPECT_EQ(conn.at, conn.bytes.size());
    const int32_t read_as[8] = {5, 6, 9, 4, 13, 30, 30, 30};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(ps[i].type_id, read_as[i]) << i;
    EXPECT_EQ(var_get<int32_t>(&ps[0].value), -7);
    EXPECT_EQ(var_get<int64_t>(&ps[1].value), int64_t{1} << 40);
    EXPECT_EQ(var_get<double>(&ps[2].value), 2.5);
    EXPECT_EQ(var_get<int16_t>(&ps[3].value), -2);
    EXPECT_EQ(var_get<int64_t>(&ps[4].value), 1234567);
    EXPECT_EQ(std::string(var_data(&ps[5].value), var_len(&ps[5].value)), "a'b");
    EXPECT_EQ(std::string(var_data(&ps[6].value), var_len(&ps[6].value)), "-12.5");
    EXPECT_TRUE(var_is_null(&ps[7].value));
    for (ZVVar& c : v) var_release(&c);
}

}  // namespace
