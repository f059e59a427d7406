// The heap-file scan. The reader keeps the open file and a buffer of whole
// records read in large pieces; each record's packed row is checked field
// by field before the evaluator reads it through the packed-row register,
// so nothing in the file can make a read leave the row.
#include "exec/scan/heap_file_scan.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>

#include "access/row/row_fmt.h"
#include "exec/eval/expr.h"
#include "exec/eval/regs.h"
#include "exec/scan/file_rejects.h"
#include "exec/scan/held.h"
#include "runtime/error.h"
#include "storage/file/user_file.h"
#include "txn/lock/lock.h"
#include "types/numeric.h"
#include "types/type_table.h"

namespace zv::exec {

namespace {

constexpr size_t HEAP_BUF_SIZE = size_t{256} << 10;
constexpr size_t HEAP_FRAME = 2;  // the length before and after each row
static_assert(HEAP_BUF_SIZE >= 2 * (2 * HEAP_FRAME + ROW_MAX));

uint16_t frame_len(const char* p) {
    uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The size every value of the type has; 0 when its values vary.
uint32_t fixed_size(int32_t type) {
    const auto id = static_cast<TypeID>(type);
    if (id == TypeID::Char || id == TypeID::Binary || id == TypeID::Numeric) return 0;
    const TType* t = type_by_id(id);
    return t && t->fix_len > 0 ? static_cast<uint32_t>(t->fix_len) : 0;
}

struct FdHold {
    int fd;
    ~FdHold() { close_user_file(fd); }
    int take() {
        const int f = fd;
        fd = -1;
        return f;
    }
};

}  // namespace

uint64_t file_name_lock_id(const char* path) {
    uint32_t h = 0;
    for (const char* p = path; p && *p; ++p) {
        char c = *p;
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        h = (h * 37u) ^ static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
    }
    // The remainder of h read as a signed number, as the name locks of
    // the catalog take theirs; kept within 32 bits so the class stays.
    const int32_t rest = static_cast<int32_t>(h) % 1048583;
    return make_lock_id(LCLS_NAME, static_cast<uint32_t>(rest));
}

struct HeapFileScan::Reader {
    int fd = -1;
    std::unique_ptr<char[]> buf;
    size_t pos = 0;  // the next record's first byte
    size_t end = 0;
    bool eof = false;
    bool done = false;  // the end of the rows was met
    uint64_t record = 0;
    uint64_t rows = 0;
    FileRejects rejects;

    Reader() = default;
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    ~Reader() { close_user_file(fd); }
};

struct HeapFileScan::Slice {
    SliceHead h;
    Held<Reader>* rd;
    uint64_t lock_id;
    bool locked;  // the lock was taken here, so stop gives it back
};

HeapFileScan::HeapFileScan(const FileSource* src_, Eval** targets_, int32_t target_count_, Eval* filter_,
                           uint16_t step_, uint8_t side_)
    : TabScan(SCAN_HEAP_FILE, targets_, target_count_, filter_, step_, side_), src(src_) {
    reserve_slice(sizeof(Slice));
}

HeapFileScan::Slice* HeapFileScan::slice(char* state) const { return reinterpret_cast<Slice*>(state + state_off); }

void HeapFileScan::init(char* state) { init_slice(state); }

bool HeapFileScan::begin(char* state) {
    if (begin_blocked(state)) return false;
    stop(state);
    Slice* s = slice(state);
    FdHold fd{open_user_file(src->path)};
    if (fd.fd < 0) return head(state)->eod = 1, false;
    head(state)->eod = 0;
    s->lock_id = file_name_lock_id(src->path);
    const int32_t got = lock0(s->lock_id, LOCK_IS, -1);
    // Held before (1 + mode, or its complement after a wait): not ours to
    // give back at stop.
    s->locked = got == 1 || got == ~0;
    s->rd = Held<Reader>::make();
    Reader& r = s->rd->obj;
    r.fd = fd.take();
    r.buf.reset(new char[HEAP_BUF_SIZE]);
    r.rejects.start(src, "record");
    return true;
}

const char* HeapFileScan::row_fault(const uint8_t* row, uint32_t n) const {
    if (n < 2) return "shorter than a row head";
    const uint32_t count = srow_count(row);
    if (count > static_cast<uint32_t>(src->field_num)) return "more fields than the table has columns";
    const uint32_t head_len = 2 + srow_bitmap_len(count) + count * srow_width(row);
    if (head_len > n || head_len + srow_data_len(row) != n) return "its layout does not match its length";
    const uint32_t data = srow_data_len(row);
    uint32_t prev = 0;
    for (uint32_t i = 1; i < count; ++i) {
        const uint32_t at = srow_entry(row, i);
        if (at < prev || at > data) return "its field offsets are out of order";
        prev = at;
    }
    for (uint32_t i = 0; i < static_cast<uint32_t>(src->field_num); ++i) {
        const Field& f = src->fields[i];
        if (i >= count || srow_is_null(row, i)) {
            if (f.not_null) return "a NOT NULL column is NULL";
            continue;
        }
        uint32_t len;
        srow_field(row, i, &len);
        const uint32_t size = fixed_size(f.type_id);
        const auto type = static_cast<TypeID>(f.type_id);
        if ((size && len != size) || (type == TypeID::Numeric && (len < 1 || len > DEC_SIZE)))
            return "a value has the wrong size for its column";
        // A large-object value names an object of the server's own store.
        if (type == TypeID::Clob || type == TypeID::Blob) return "a large-object column holds a value";
    }
    return nullptr;
}

const uint8_t* HeapFileScan::next_record(char* state) {
    Reader& r = slice(state)->rd->obj;
    while (!r.done) {
        // Records the filter passes over may run for the whole file.
        check_cancel(state);
        // The record's frame, then the whole record, in the buffer.
        size_t need = HEAP_FRAME;
        for (;;) {
            if (r.end - r.pos >= need) {
                const uint16_t len = frame_len(r.buf.get() + r.pos);
                if (need == HEAP_FRAME && len > 0) {
                    need = 2 * HEAP_FRAME + len;
                    continue;
                }
                break;
            }
            if (r.eof) break;
            if (r.pos > 0) {
                std::memmove(r.buf.get(), r.buf.get() + r.pos, r.end - r.pos);
                r.end -= r.pos;
                r.pos = 0;
            }
            const ssize_t n = ::read(r.fd, r.buf.get() + r.end, HEAP_BUF_SIZE - r.end);
            if (n < 0) {
                if (errno == EINTR) continue;
                rk_throw(LV_ERROR, ERR_OPEN_FILE, src->path);
            }
            if (n == 0) r.eof = true;
            r.end += static_cast<size_t>(n);
        }
        const size_t have = r.end - r.pos;
        if (have == 0 || (have >= HEAP_FRAME && frame_len(r.buf.get() + r.pos) == 0)) {
            r.done = true;
            break;
        }
        ++r.record;
        if (have < need) {
            r.rejects.reject(r.record, "cut short; the file ends in it", nullptr, 0);
            r.done = true;
            break;
        }
        const char* at = r.buf.get() + r.pos;
        const uint16_t len = frame_len(at);
        if (frame_len(at + HEAP_FRAME + len) != len) {
            r.rejects.reject(r.record, "its trailer differs from its length; the rest of the file is not read", nullptr,
                             0);
            r.done = true;
            break;
        }
        r.pos += need;
        const auto* row = reinterpret_cast<const uint8_t*>(at + HEAP_FRAME);
        if (const char* fault = row_fault(row, len)) {
            r.rejects.reject(r.record, fault, nullptr, 0);
            continue;
        }
        return row;
    }
    return nullptr;
}

bool HeapFileScan::next(char* state) {
    if (next_ended(state)) return false;
    Slice* s = slice(state);
    if (!s->rd) return head(state)->eod = 1, false;
    EvalRegs& regs = eval_regs();
    for (;;) {
        const uint8_t* row = next_record(state);
        if (!row) {
            head(state)->eod = 1;
            return false;
        }
        regs.srow = row;
        regs.record = nullptr;
        regs.stamp = nullptr;
        regs.rowid = nullptr;
        if (filter && !filter_passes(filter, state)) continue;
        ++s->rd->obj.rows;
        eval_targets(state);
        return true;
    }
}

void HeapFileScan::stop(char* state) {
    Slice* s = slice(state);
    if (s->rd) {
        Reader& r = s->rd->obj;
        r.rejects.finish(r.rows);
        const char* buf = r.buf.get();
        const auto* at = reinterpret_cast<const char*>(eval_regs().srow);
        if (at >= buf && at < buf + HEAP_BUF_SIZE) eval_regs().srow = nullptr;
        s->rd->drop();
        s->rd = nullptr;
    }
    if (s->locked) unlock0(s->lock_id, LOCK_IS);
    s->locked = false;
}

void HeapFileScan::clean(char* state) {
    stop(state);
    free_cells(state);
}

}  // namespace zv::exec
