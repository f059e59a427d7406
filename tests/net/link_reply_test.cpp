// The reply reader of database links: a table of replies with what each
// must read as, and its fuzz body over pseudo-random replies built from the
// messages it knows.
#include <gtest/gtest.h>

#include <random>

// Must stand before the include, so that the shared body expands its checks to this form.
// EXPECT_TRUE does not stop the run; the random test looks at HasFailure after each input instead.
#define FUZZ_ORACLE(cond, what) EXPECT_TRUE(cond) << (what)
#include "net/link_reply_fuzz_body.h"

using namespace zv::net;
using link_fuzz::put_text;
using link_fuzz::put_u32;

namespace {

// Packs the numbers one after another, so {1, 5} gives eight bytes: 00 00 00 01 00 00 00 05.
std::string link_u32s(std::initializer_list<uint32_t> vs) {
    std::string o;
    for (uint32_t v : vs) put_u32(&o, v);
    return o;
}

std::string link_text_msg(char type, const std::string& t) {
    std::string o;
    put_text(&o, type, t);
    return o;
}

// 'A' of one column a of type 5, then rows of the given 4-byte values.
std::string link_int_column() { return "A" + link_u32s({1, 1}) + "a" + link_u32s({5, 0, 0}); }

// The status and the bytes used come back beside the Reply, because a read that fails still leaves
// a partial outcome that the table checks.
link_fuzz::Reply link_read_all(const std::string& bytes, LinkRead* r, size_t* used) {
    link_fuzz::Reply out;
    *r = link_fuzz::read_reply(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &out, used);
    return out;
}

// Each case is checked in all its fields whatever its status. For ENDED and BAD these are the
// values reached before the reader stopped, so a row cut in the middle is not counted but the kind
// ROWS is already set.
TEST(LinkReply, RepliesReadAsTheirMessagesSay) {
    struct Case {
        const char* what;
        std::string bytes;
        LinkRead status;
        bool success;
        int32_t code;
        LinkKind kind;
        size_t rows;
    };
    const std::string row7 = "R" + link_u32s({4, 7});
    // success turns false only where the peer sent an 'E' or 'F' message; a broken reply without
    // one keeps true and code 0, and the status alone tells of it. The code is taken from the
    // text: "[E5021] no table" gives 5021. The length 17 there takes in the closing zero byte.
    const Case cases[] = {
        {"only K", "K", LinkRead::OK, true, 0, LinkKind::NONE, 0},
        {"error then K", link_text_msg('E', std::string("[E5021] no table\0", 17)) + "K", LinkRead::OK, false, 5021,
         LinkKind::NONE, 0},
        {"update count", "U" + link_u32s({3}) + "K", LinkRead::OK, true, 0, LinkKind::UPDATE, 0},
        {"warning, message, out parameter and K",
         link_text_msg('W', "w") + link_text_msg('M', "m") + "P" + link_u32s({1, 5, 4, 9}) + "O" + link_u32s({5, 4, 1}) + "$" +
             link_u32s({1, 1}) + "p" + link_u32s({1, 5, 0}) + "&" + link_u32s({0, 1}) + "K",
         LinkRead::OK, true, 0, LinkKind::NONE, 0},
        {"two rows", link_int_column() + row7 + row7 + "K", LinkRead::OK, true, 0, LinkKind::ROWS, 2},
        {"T ends the rows", link_int_column() + row7 + "T" + link_u32s({0, 9, 0, 4}) + "K", LinkRead::OK, true, 0,
         LinkKind::ROWS, 1},
        // An error among the rows ends them; the rest up to K is read.
        {"error among rows", link_int_column() + row7 + link_text_msg('E', "[E22012] divide") + row7 + "U" + link_u32s({1}) + "K",
         LinkRead::OK, false, 22012, LinkKind::UPDATE, 1},
        {"refusal", link_text_msg('F', "[E18012] no") + "K", LinkRead::OK, false, 18012, LinkKind::NONE, 0},
        {"ends inside a row", link_int_column() + "R" + link_u32s({4}) + "ab", LinkRead::ENDED, true, 0, LinkKind::ROWS, 0},
        {"ends before K", "U" + link_u32s({1}), LinkRead::ENDED, true, 0, LinkKind::UPDATE, 0},
        {"unknown type", "Z", LinkRead::BAD, true, 0, LinkKind::NONE, 0},
        {"count among rows", link_int_column() + "U" + link_u32s({1}) + "K", LinkRead::BAD, true, 0, LinkKind::ROWS, 0},
        {"value beyond the bound", link_int_column() + "R" + link_u32s({LINK_MAX_VALUE + 1}), LinkRead::BAD, true, 0,
         LinkKind::ROWS, 0},
        {"too many columns", "A" + link_u32s({LINK_MAX_COLUMNS + 1}), LinkRead::BAD, true, 0, LinkKind::NONE, 0},
        {"row id beyond the bound", link_text_msg('I', std::string(LINK_MAX_ROW_ID + 1, 'x')) + "K", LinkRead::BAD, true,
         0, LinkKind::NONE, 0},
    };
    for (const Case& c : cases) {
        LinkRead r;
        size_t used;
        const link_fuzz::Reply got = link_read_all(c.bytes, &r, &used);
        EXPECT_EQ(r, c.status) << c.what;
        EXPECT_EQ(got.res.success, c.success) << c.what;
        EXPECT_EQ(got.res.error_code, c.code) << c.what;
        EXPECT_EQ(got.res.kind, c.kind) << c.what;
        EXPECT_EQ(got.rows.size(), c.rows) << c.what;
        // Using up the input is demanded only of replies read whole. A BAD reply may stop at the
        // message it refuses, with bytes left over.
        if (c.status == LinkRead::OK) {
            EXPECT_EQ(used, c.bytes.size()) << c.what << ": read up to K";
        }
    }
}

TEST(LinkReply, ValuesColumnsAndTheEndOfRowsAreKept) {
    // The last number of {5, 0, 1, 1} already belongs to the next column: t.a has type 5, mod 0
    // and flags 1, and the final 1 is the length of the name b. The row holds a value of length 4,
    // then a length 0 for the null.
    const std::string bytes = "A" + link_u32s({2, 3}) + "t.a" + link_u32s({5, 0, 1, 1}) + "b" + link_u32s({30, 20, 0}) + "R" +
                              link_u32s({4, 0x01020304, 0}) + "T" + link_u32s({0, 77, 1, 2}) + "K";
    LinkRead r;
    size_t used;
    const link_fuzz::Reply got = link_read_all(bytes, &r, &used);
    ASSERT_EQ(r, LinkRead::OK);
    ASSERT_EQ(got.res.columns.size(), 2u);
    EXPECT_EQ(got.res.columns[0].name, "t.a");
    EXPECT_EQ(got.res.columns[1].type, 30u);
    EXPECT_EQ(got.res.columns[1].mod, 20u);
    ASSERT_EQ(got.rows.size(), 1u);
    EXPECT_EQ(got.rows[0][0].bytes, std::string("\x01\x02\x03\x04", 4));
    EXPECT_TRUE(got.rows[0][1].null);
    EXPECT_EQ(got.res.high_trans_id, 77u);
    // The four numbers after 'T' are two 64-bit values, high half first: 0, 77 gives 77, and 1, 2
    // gives 2^32 + 2.
    EXPECT_EQ(got.res.log_pos, (uint64_t{1} << 32) | 2);
}

TEST(LinkReply, RoundTripLawHoldsOnRandomReplies) {
    // The seed is fixed, so the case number in a failure message leads to the same input on the
    // next run.
    std::mt19937_64 rng(7531);
    const auto msg = [&](bool rows_open) -> std::string {
        // Once a column message has been sent, only the first six choices are drawn. The other
        // three are the counts, the row id and a new 'A'; a count among open rows is refused, and
        // drawing them would make many inputs end early as BAD.
        switch (rng() % (rows_open ? 6 : 9)) {
        case 0: return "R" + link_u32s({2}) + "xy";
        case 1: return link_text_msg('W', "warn");
        case 2: return link_text_msg('E', "[E" + std::to_string(rng() % 30000) + "] e");
        case 3: return "T" + link_u32s({0, static_cast<uint32_t>(rng()), 0, 3});
        case 4: return link_text_msg('M', "note");
        // Sends a type letter with nothing after it, K twice as often as each of the others.
        // Behind a bare R or F the next message's bytes fall where a length is due. The index
        // stays within 0 to 4 and never reaches the closing zero of the literal.
        case 5: return std::string(1, "KKRFZ"[rng() % 5]);
        case 6: return "U" + link_u32s({static_cast<uint32_t>(rng() % 9)});
        case 7: return link_text_msg('I', "AAAAAAAAAAAAAAAAAAAAAAAA");
        default: return "A" + link_u32s({1, 1}) + "c" + link_u32s({30, 0, 0});
        }
    };
    for (int i = 0; i < 20000; ++i) {
        std::string in;
        const size_t n = rng() % 10;
        bool rows_open = false;
        for (size_t k = 0; k < n; ++k) {
            std::string m = msg(rows_open);
            // Stays true for the rest of the input, even after a 'K', 'T' or error that would end
            // the rows.
            rows_open = rows_open || m[0] == 'A';
            in += m;
        }
        // Three inputs in four get a closing 'K'; the others end with it only if the last message
        // drawn was one.
        if (rng() % 4) in += "K";
        // About one input in eight is cut to a strictly shorter length, possibly 0, so that
        // replies also end inside a message. The test for empty comes first because the remainder
        // by size 0 is undefined.
        if (rng() % 8 == 0 && !in.empty()) in.resize(rng() % in.size());
        link_fuzz::fuzz_link_reply(reinterpret_cast<const uint8_t*>(in.data()), in.size());
        // Stops at the first bad input. HasFailure stays true for the rest of the test, so going
        // on would report each later input as failing too.
        if (HasFailure()) {
            ADD_FAILURE() << "input of " << in.size() << " bytes, case " << i;
            break;
        }
    }
}

}  // namespace
