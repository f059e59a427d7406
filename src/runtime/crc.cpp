// CRC-16/XMODEM with a table computed from the polynomial at compile time.
#include "runtime/crc.h"

namespace zv::runtime {

namespace {

constexpr std::array<uint32_t, 256> make_table() {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t r = i << 8;
        for (int b = 0; b < 8; ++b) r = (r & 0x8000) ? ((r << 1) ^ 0x1021) : (r << 1);
        t[i] = r & 0xFFFF;
    }
    return t;
}

}  // namespace

extern const std::array<uint32_t, 256> crctttab = make_table();

int32_t crc(const char* buffer, int32_t n) {
    uint32_t r = 0;
    for (int32_t i = 0; i < n; ++i) {
        auto b = static_cast<uint8_t>(buffer[i]);
        r = crctttab[((r >> 8) & 0xFF) ^ b] ^ (r << 8);
    }
    return static_cast<int32_t>(r);
}

}  // namespace zv::runtime
