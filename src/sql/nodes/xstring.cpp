// The text builder of the SQL writer.
#include "sql/nodes/xstring.h"

#include <cstdio>
#include <cstring>

#include "runtime/mem.h"

namespace zv::sql {

// Collects text in fixed pieces that stay where they are, so that appending never moves earlier
// text. copy_out joins them into one block from the current memory context, which outlives the
// builder, while the destructor frees the pieces.
XString::~XString() {
    for (uint32_t i = 0; i < pieces.size(); ++i) mc_free_owned(pieces[i]);
    pieces.release();
}

void XString::append(const char* s, size_t n) {
    while (n > 0) {
        if (len == capacity) {
            // Tested before the addition, so that the 32-bit capacity cannot wrap; len + 2 in
            // copy_out then fits as well.
            if (capacity > UINT32_MAX - PIECE) MemError();
            pieces.push_back(static_cast<char*>(mc_alloc(curr_mem(), PIECE)));
            capacity += PIECE;
        }
        const uint32_t room = capacity - len;
        const uint32_t take = n < room ? static_cast<uint32_t>(n) : room;
        // With len 1020 and n 10, four bytes fill the first piece and the next round puts six into
        // a new one.
        std::memcpy(pieces[len / PIECE] + len % PIECE, s, take);
        len += take;
        s += take;
        n -= take;
    }
}

XString& XString::operator+=(const char* s) {
    append(s, std::strlen(s));
    return *this;
}

XString& XString::operator+=(int v) {
    char buf[16];
    const int n = std::snprintf(buf, sizeof buf, "%d", v);
    append(buf, static_cast<size_t>(n));
    return *this;
}

char* XString::copy_out() const {
    char* out = static_cast<char*>(mc_alloc(curr_mem(), len + 2));
    for (uint32_t done = 0; done < len;) {
        const uint32_t take = len - done < PIECE ? len - done : PIECE;
        std::memcpy(out + done, pieces[done / PIECE], take);
        done += take;
    }
    out[len] = out[len + 1] = 0;
    return out;
}

}  // namespace zv::sql
