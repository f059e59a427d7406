// Where a request ends: random request frames, good and bad, scanned whole
// and in random pieces, end where request processing's own readers stop
// reading them (the length word, the text and its terminator, the
// parameter block), so that the listener hands a worker exactly a whole
// request and the worker never waits for more.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "net/net_frame.h"
#include "net/net_params.h"
#include "net/net_request.h"
#include "runtime/error.h"
#include "txn/txn_util.h"
#include "types_once.h"

using namespace zv::net;

namespace {

// A session whose read operation takes bytes from a string and counts them;
// past the end it raises as a closed socket does.
struct CountingConn {
    DBC dbc{};
    std::string bytes;
    size_t at = 0;
};

void counting_read(DBC* s, void* out, uint32_t n) {
    auto* c = reinterpret_cast<CountingConn*>(s);
    if (c->at + n > c->bytes.size()) rk_throw(LV_NETWORK, ERR_NET_RECV);
    std::memcpy(out, c->bytes.data() + c->at, n);
    c->at += n;
}
void frame_no_send(DBC*, const void*, uint32_t) {}
void frame_no_state(DBC*, int) {}
int frame_no_input(DBC*) { return 0; }
void frame_no_flush(DBC*) {}
void frame_no_close(DBC*) {}
const DBCOps COUNTING_OPS = {counting_read, frame_no_send, frame_no_state, frame_no_input, frame_no_flush,
                             frame_no_close};

std::string be_bytes(uint64_t v, int n) {
    std::string s;
    for (int i = n - 1; i >= 0; --i) s += static_cast<char>(v >> (8 * i));
    return s;
}

// A random frame: mostly well formed, sometimes with a length, count, type
// or data length out of bounds, and with bytes of a next request behind.
std::string random_frame(std::mt19937& rng) {
    auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    std::string f = "?";
    const uint32_t text = pick(20) == 0 ? (pick(2) ? 0 : MAX_REQ_TEXT + 1 + pick(100)) : 1 + pick(300);
    f += be_bytes(text, 4);
    if (text == 0 || text > MAX_REQ_TEXT) return f;
    f += std::string(text, 'x') + '\0';
    const uint32_t count = pick(30) == 0 ? MAX_REQ_PARAMS + 1 : pick(6);
    f += be_bytes(count, 4);
    if (count > MAX_REQ_PARAMS) return f;
    static const uint16_t types[] = {1, 2, 4, 5, 6, 12, 14, 30, 33, 34, 35, 36, 44, 7, 999};
    for (uint32_t i = 0; i < count; ++i) {
        const int16_t name = pick(4) == 0 ? -static_cast<int16_t>(pick(5)) : static_cast<int16_t>(pick(6));
        f += be_bytes(static_cast<uint16_t>(name), 2) + std::string(name > 0 ? name : 0, 'n');
        const uint16_t type = types[pick(sizeof types / sizeof types[0])];
        uint32_t len = 0;
        if (param_len_ok(type, 8) || param_len_ok(type, 1)) len = pick(3) ? 0 : 1 + pick(40);
        for (uint32_t want : {0u, 1u, 2u, 4u, 6u, 8u, 10u, 16u, 32u})
            if (pick(3) == 0 && param_len_ok(type, want)) len = want;
        f += be_bytes(pick(2) ? 1 : 2, 2) + be_bytes(type, 2) + be_bytes(len, 4);
        if (!param_len_ok(type, len)) return f;
        f += std::string(len, static_cast<char>('a' + pick(26)));
    }
    return f;
}

struct FrameTest : ::testing::Test {
    zvt::TxnThd me;
    FrameTest() { start_types_once(); }

    // Where request processing's readers stop in the frame's bytes after
    // its '?': the length word, then the text and its terminator and the
    // parameter block when the length is in bounds.
    size_t readers_stop(const std::string& frame) {
        CountingConn c;
        c.dbc.ops = &COUNTING_OPS;
        c.bytes = frame.substr(1);
        raised_level([&] {
            uint8_t b[4];
            counting_read(&c.dbc, b, 4);
            const uint32_t len = uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
            if (len == 0 || len > MAX_REQ_TEXT) return;
            std::string text(len + 1, '\0');
            counting_read(&c.dbc, text.data(), len + 1);
            uint32_t n = 0;
            net_read_params(&c.dbc, &n);
        });
        return c.at + 1;
    }
};

TEST_F(FrameTest, AScanEndsWhereTheReadersStopWhateverPiecesTheBytesComeIn) {
    std::mt19937 rng(20240611);
    for (int round = 0; round < 2000; ++round) {
        const std::string frame = random_frame(rng);
        const std::string bytes = frame + "?" + be_bytes(5, 4) + "BEGIN";  // the next request behind
        const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
        const size_t stop = readers_stop(frame);
        ASSERT_EQ(stop, frame.size()) << "round " << round;
        FrameScan whole{};
        uint64_t len = 0;
        ASSERT_EQ(scan_frame(&whole, b, bytes.size(), &len), FrameEnd::WHOLE) << "round " << round;
        EXPECT_EQ(len, frame.size()) << "round " << round;
        // In pieces: never whole before its last byte, and the least length
        // it names never past the end.
        FrameScan parts{};
        size_t have = 0;
        FrameEnd e = FrameEnd::PART;
        while (e == FrameEnd::PART) {
            have = std::min(bytes.size(), have + 1 + rng() % 7);
            e = scan_frame(&parts, b, have, &len);
            if (e == FrameEnd::PART) {
                ASSERT_LT(have, frame.size()) << "round " << round;
                ASSERT_LE(parts.at, frame.size()) << "round " << round;
            }
        }
        ASSERT_EQ(e, FrameEnd::WHOLE) << "round " << round;
        EXPECT_EQ(len, frame.size()) << "round " << round;
    }
}

}  // namespace
