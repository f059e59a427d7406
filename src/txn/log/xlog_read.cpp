// Reading the log back: from the ring what it still holds, the rest from
// the files.
#include "txn/log/xlog_read.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "runtime/guard.h"
#include "runtime/mem.h"
#include "runtime/sys_state.h"
#include "storage/file/file_io.h"
#include "txn/log/xlog_rec.h"
#include "txn/log/xlog_state.h"

namespace zv::txn {

namespace {

// Copies log bytes [s, s + n) of the files into buf; under put_mutex.
bool read_files(uint64_t s, uint64_t n, uint8_t* buf) {
    while (n > 0) {
        const uint32_t xfn = static_cast<uint32_t>(s / xl.file_size);
        const uint64_t off = s % xl.file_size;
        const uint64_t part = std::min(n, xl.file_size - off);
        const int fd = get_xfh(xfn);
        if (fd < 0 || file_read_at(fd, buf, part, static_cast<off_t>(off)) != static_cast<ssize_t>(part)) return false;
        s += part;
        n -= part;
        buf += part;
    }
    return true;
}

// Copies log bytes [s, s + n), all within what the ring holds, into buf.
void read_ring(uint64_t s, uint64_t n, uint8_t* buf) {
    uint64_t off = (xl.w_off + xl.size - (xl.put_pos - s)) % xl.size;
    const uint64_t first = std::min(n, xl.size - off);
    std::memcpy(buf, xl.buff + off, first);
    std::memcpy(buf + first, xl.buff, n - first);
}

// read_x_bytes under put_mutex.
bool read_bytes(int dir, uint64_t n, uint64_t* pos, uint8_t* buf) {
    if (dir <= 0 && *pos < n) return false;
    const uint64_t s = dir > 0 ? *pos : *pos - n;
    const uint64_t end = s + n;
    if (end > xl.put_pos && sys_state.load() != SYS_RECOVERING) {
        std::memset(buf, 0, n);
        return false;
    }
    // The ring holds the log's last bytes, [ring_start, put_pos); before
    // them, and past the end during recovery, the files.
    const uint64_t ring_start = xl.put_pos - std::min(xl.size, xl.put_pos - xl.min_put_pos);
    uint64_t p = s;
    uint8_t* out = buf;
    if (p < std::min(end, ring_start)) {
        const uint64_t k = std::min(end, ring_start) - p;
        if (!read_files(p, k, out)) return false;
        p += k;
        out += k;
    }
    const uint64_t put_pos = xl.put_pos;
    if (p < std::min(end, put_pos)) {
        const uint64_t k = std::min(end, put_pos) - p;
        read_ring(p, k, out);
        p += k;
        out += k;
    }
    if (p < end && !read_files(p, end - p, out)) return false;
    *pos = dir > 0 ? end : s;
    return true;
}

}  // namespace

bool read_x_bytes(int dir, uint32_t n, uint64_t* pos, void* buf) {
    MutexGuard m(&xl.put_mutex);
    if (!(xl.state.load() & XS_WRITER)) return false;
    return read_bytes(dir, n, pos, static_cast<uint8_t*>(buf));
}

uint8_t* read_x(int dir, uint64_t* pos, uint16_t* len) {
    MutexGuard m(&xl.put_mutex);
    if (!(xl.state.load() & XS_WRITER)) return nullptr;
    uint64_t p = *pos;
    uint16_t l1 = 0, l2 = 0;
    if (!read_bytes(dir, 2, &p, reinterpret_cast<uint8_t*>(&l1)) || l1 == 0) return nullptr;
    uint8_t* rec = static_cast<uint8_t*>(mc_alloc(curr_mem(), l1 + 4u));
    const bool whole = read_bytes(dir, l1, &p, rec) && read_bytes(dir, 2, &p, reinterpret_cast<uint8_t*>(&l2)) && l1 == l2;
    // Forward, the record's stamp names the position it starts at;
    // backward, the position reached is its leading length field.
    const uint64_t start = dir > 0 ? *pos : p;
    if (!whole || l1 < 4 || (dir != 0 && xlog_rec_stamp(rec) != xlog_stamp_at(start, rec, l1))) {
        mc_free(curr_mem(), rec);
        return nullptr;
    }
    *pos = p;
    *len = l1;
    return rec;
}

bool xlog_files_agree(uint64_t pos, bool clean) {
    MutexGuard m(&xl.put_mutex);
    if (!(xl.state.load() & XS_WRITER) || xl.file_size == 0) return false;
    uint16_t l1 = 0, l2 = 0;
    uint64_t start = pos;
    if (clean) {
        if (pos < 2 || !read_files(pos - 2, 2, reinterpret_cast<uint8_t*>(&l2)) || pos < l2 + 4u) return false;
        start = pos - l2 - 4;
    }
    if (!read_files(start, 2, reinterpret_cast<uint8_t*>(&l1)) || l1 < 4) return false;
    std::vector<uint8_t> rec(l1);
    if (!read_files(start + 2, l1, rec.data()) || !read_files(start + 2 + l1, 2, reinterpret_cast<uint8_t*>(&l2)))
        return false;
    return l1 == l2 && xlog_rec_stamp(rec.data()) == xlog_stamp_at(start, rec.data(), l1) &&
           (clean || xlog_ckpt_count(rec.data(), l1) >= 0);
}

}  // namespace zv::txn
