// Named values and OUT parameters written to an internal session, read back
// with the message layout written here: 'A' with one column (name, type,
// modifier -1, flags 0) then 'R'; 'P' with position, type id and the value
// by type.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>

#include "exec/eval/param.h"
#include "net/net_internal.h"
#include "net/net_named.h"
#include "net/net_session.h"
#include "runtime/dbc.h"
#include "txn/txn_util.h"
#include "types_once.h"
#include "net_mgr_once.h"

using namespace zv::net;

namespace {

// Spells out the expected messages by hand and compares them with what the send functions leave in
// a memory session. be writes the low n bytes of a value, highest first, so be(5, 4) is 00 00 00
// 05; lp and named build on it, and the fixture's sent() fetches the actual bytes. Since sent()
// also empties the session, each comparison sees just what was sent since the previous one.
std::string be(uint64_t v, int n) {
    std::string s;
    for (int i = n - 1; i >= 0; --i) s.push_back(static_cast<char>(v >> (8 * i)));
    return s;
}
// A four-byte length, then the bytes: lp("T") is 00 00 00 01 54.
std::string lp(const std::string& b) { return be(b.size(), 4) + b; }
std::string named(const std::string& name, int type, const std::string& value) {
    return "A" + be(1, 4) + lp(name) + be(static_cast<uint32_t>(type), 4) + be(0xFFFFFFFFu, 4) + be(0, 4) + "R" + lp(value);
}

struct NamedTest : ::testing::Test {
    zvt::TxnThd me;
    MemCtx* ctx = as_ctx(create_link_mem(nullptr, false));
    DBC* s;
    // The session is made in the body, not in an initializer, because the session manager and the
    // types must be started first.
    NamedTest() {
        start_session_mgr_once();
        start_types_once();
        s = new_mem_conn(ctx);
        s->client_cs = s->db_cs = nullptr;
    }
    // The session goes before the context it was made in.
    ~NamedTest() override {
        end_internal_conn(s);
        destroy_mem(ctx);
    }
    // Copies the replies before emptying the session, and by length, so zero bytes inside a
    // message survive.
    std::string sent() {
        uint32_t n = 0;
        const uint8_t* b = mem_conn_replies(s, &n);
        std::string out(reinterpret_cast<const char*>(b), n);
        mem_conn_empty(s);
        return out;
    }
};

TEST_F(NamedTest, ValuesOfEachKind) {
    double d = 2.5;
    uint64_t dbits;
    // The double's bits are moved into an integer so that be can order them: 2.5 is
    // 0x4004000000000000, sent as 40 04 and six zero bytes.
    std::memcpy(&dbits, &d, 8);
    send_int_var(s, "max_sessions", -3);
    EXPECT_EQ(sent(), named("max_sessions", 5, be(static_cast<uint32_t>(-3), 4)));
    send_double_var(s, "ratio", d);
    EXPECT_EQ(sent(), named("ratio", 9, be(dbits, 8)));
    send_bool_var(s, "on", true);
    EXPECT_EQ(sent(), named("on", 2, "T"));
    send_bool_var(s, "off", false);
    EXPECT_EQ(sent(), named("off", 2, "F"));
    send_str_var(s, "zone", "GMT+08:00");
    EXPECT_EQ(sent(), named("zone", 30, "GMT+08:00"));
    // The zero in the middle is why both the call and the expected string give the length 3; a
    // terminated string would stop after one byte.
    send_lob_var(s, "raw", "\x01\x00\x02", 3);
    EXPECT_EQ(sent(), named("raw", 34, std::string("\x01\x00\x02", 3)));
    // A session that asked for text results gets numbers as text.
    s->text_results = true;
    send_int_var(s, "n", 42);
    // Only the value changes form: the type id stays 5, while the value is the two characters 34
    // 32 under a length of 2.
    EXPECT_EQ(sent(), named("n", 5, "42"));
}

TEST_F(NamedTest, OutParametersByType) {
    // Zeroed, so p[1] and p[4], whose values are not set below, still hold something var_release
    // can be given.
    ZVParam p[7] = {};
    p[0].type_id = 5;  // IN only: not sent
    var_set<int32_t>(&p[0].value, 1);
    p[1].type_id = 5;
    p[1].flags = PARAM_OUT;  // NULL
    p[2].type_id = 6;
    p[2].flags = PARAM_OUT;
    var_set<int64_t>(&p[2].value, -2);
    p[3].type_id = 30;
    p[3].flags = PARAM_OUT;
    // An empty string goes as a single zero byte of length 1, which keeps it apart from the NULL
    // in p[1], sent as length 0 with no bytes.
    SetStrVar(&p[3].value, "", 0);
    p[4].type_id = 14;  // no wire form: nothing after the type id
    p[4].flags = PARAM_OUT;
    p[5].type_id = 2;
    p[5].flags = PARAM_OUT;
    var_set<int8_t>(&p[5].value, 1);
    p[6].type_id = 30;
    p[6].flags = PARAM_OUT;
    SetStrVar(&p[6].value, "abc", 3);
    send_qry_out_params(s, p, 7);
    // The skipped p[0] leaves no gap in the positions: p[1] goes as 1 and p[6] as 6.
    const std::string want = "P" + be(1, 4) + be(5, 4) + be(0, 4) +                        //
                             "P" + be(2, 4) + be(6, 4) + lp(be(static_cast<uint64_t>(-2), 8)) +  //
                             "P" + be(3, 4) + be(30, 4) + lp(std::string(1, '\0')) +       //
                             "P" + be(4, 4) + be(14, 4) +                                  //
                             "P" + be(5, 4) + be(2, 4) + lp("T") +                         //
                             "P" + be(6, 4) + be(30, 4) + lp("abc");
    EXPECT_EQ(sent(), want);
    // A null array sends nothing, even with a count of 3.
    send_qry_out_params(s, nullptr, 3);
    EXPECT_EQ(sent(), "");
    for (ZVParam& q : p) var_release(&q.value);
}

}  // namespace
