// The text-file scan. Organisation: the reader kept between calls (the
// open file, a buffer of whole records, the separator match and the
// current row's record); read_record, which finds the next record in one
// pass over the buffer; fill_row, which splits it into the row's fields;
// and the operator's calls.
//
// The buffer holds the current record whole: its fields are handed on by
// pointer into it, valid until the next call reads on. It is refilled
// with the unread rest moved to its front, so it stays larger than the
// longest record and a read is never smaller than half of it.
#include "exec/scan/text_file_scan.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "access/row/row_fmt.h"
#include "exec/eval/expr.h"
#include "exec/eval/regs.h"
#include "exec/scan/file_rejects.h"
#include "exec/scan/held.h"
#include "exec/scan/sep_match.h"
#include "exec/scan/str2var.h"
#include "runtime/error.h"
#include "storage/file/user_file.h"
#include "types/type_conver.h"
#include "types/type_table.h"

namespace zv::exec {

namespace {

constexpr size_t TEXT_BUF_SIZE = size_t{1} << 20;
static_assert(TEXT_BUF_SIZE >= 2 * (TEXT_LINE_MAX + SEP_MAX));

// How a missing field's value stands: not computed yet, computed into the
// reader's cell, or not of the column's type.
enum MissState : int8_t { MISS_UNKNOWN = 0, MISS_OK = 1, MISS_BAD = -1 };

const char* type_name_of(int32_t type) {
    const TType* t = type_by_id(static_cast<TypeID>(type));
    return t ? t->name : "its type";
}

}  // namespace

struct TextFileScan::Reader {
    int fd = -1;
    std::unique_ptr<char[]> buf;
    size_t beg = 0;   // the current record's first byte
    size_t scan = 0;  // the next byte to match
    size_t end = 0;   // the end of the bytes read
    uint32_t match = 0;
    bool eof = false;
    bool too_long = false;  // the current record passed TEXT_LINE_MAX: its bytes are dropped
    uint64_t line = 0;      // records ended so far
    uint64_t rows = 0;
    std::vector<uint64_t> rec_mem;
    Record* rec = nullptr;
    ZVVar miss_value{};  // the missing-field value as computed
    int8_t miss_value_state = MISS_UNKNOWN;
    std::vector<ZVVar> missing;  // per column: it in the column's type
    std::vector<int8_t> miss_state;
    FileRejects rejects;

    Reader() = default;
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    ~Reader() { close_user_file(fd); }
};

struct TextFileScan::Slice {
    SliceHead h;
    Held<Reader>* rd;
};

TextFileScan::TextFileScan(const FileSource* src_, Eval** targets_, int32_t target_count_, Eval* filter_,
                           uint16_t step_, uint8_t side_)
    : TabScan(SCAN_TEXT_FILE, targets_, target_count_, filter_, step_, side_), src(src_), row_shift{} {
    make_sep_shift(src->row_delim, src->row_len, row_shift);
    for (int32_t i = 0; i < src->field_num; ++i) has_not_null = has_not_null || src->fields[i].not_null;
    reserve_slice(sizeof(Slice));
}

TextFileScan::Slice* TextFileScan::slice(char* state) const { return reinterpret_cast<Slice*>(state + state_off); }

void TextFileScan::init(char* state) { init_slice(state); }

bool TextFileScan::begin(char* state) {
    if (begin_blocked(state)) return false;
    stop(state);
    head(state)->eod = 0;
    const int fd = open_user_file(src->path);
    if (fd < 0) rk_throw(LV_ERROR, ERR_EXT_FILE_NO_EXIST, src->path);
    Slice* s = slice(state);
    s->rd = Held<Reader>::make();
    Reader& r = s->rd->obj;
    r.fd = fd;
    r.buf.reset(new char[TEXT_BUF_SIZE]);
    const auto n = static_cast<size_t>(src->field_num);
    r.rec_mem.assign((sizeof(Record) + n * sizeof(ZVVar) + 7) / 8, 0);
    r.rec = reinterpret_cast<Record*>(r.rec_mem.data());
    r.rec->count = static_cast<int16_t>(src->field_num);
    r.missing.assign(n, ZVVar{});
    r.miss_state.assign(n, MISS_UNKNOWN);
    r.rejects.start(src, "line");
    return true;
}

bool TextFileScan::read_record(char* state, const char** b, const char** e) {
    Reader& r = slice(state)->rd->obj;
    const char* sep = src->row_delim;
    const uint32_t len = src->row_len;
    static const std::string too_long = "longer than " + std::to_string(TEXT_LINE_MAX) + " bytes";
    for (;;) {
        char* buf = r.buf.get();
        while (r.scan < r.end) {
            if (r.match == 0) {
                // Only the separator's first byte can start a match.
                const void* hit = std::memchr(buf + r.scan, sep[0], r.end - r.scan);
                if (!hit) {
                    r.scan = r.end;
                    break;
                }
                r.scan = static_cast<size_t>(static_cast<const char*>(hit) - buf);
            }
            r.match = sep_step(sep, row_shift, r.match, buf[r.scan++]);
            if (r.match < len) continue;
            r.match = 0;
            ++r.line;
            const size_t rb = r.beg, re = r.scan - len;
            r.beg = r.scan;
            if (r.too_long || re - rb > TEXT_LINE_MAX) {
                r.too_long = false;
                r.rejects.reject(r.line, too_long, nullptr, 0);
                continue;
            }
            *b = buf + rb;
            *e = buf + re;
            return true;
        }
        if (!r.too_long && r.scan - r.beg > TEXT_LINE_MAX + r.match) r.too_long = true;
        // An over-long record's bytes are not kept: the match state alone
        // carries on.
        if (r.too_long) r.beg = r.scan;
        if (r.eof) {
            if (r.too_long) {
                r.too_long = false;
                r.rejects.discard(r.line + 1, too_long + ", no row delimiter after it", nullptr, 0);
            } else if (r.beg < r.end) {
                r.rejects.discard(r.line + 1, "no row delimiter after it", buf + r.beg, r.end - r.beg);
            }
            r.beg = r.scan = r.end;
            return false;
        }
        check_cancel(state);
        if (r.beg > 0) {
            std::memmove(buf, buf + r.beg, r.end - r.beg);
            r.scan -= r.beg;
            r.end -= r.beg;
            r.beg = 0;
        }
        const ssize_t n = ::read(r.fd, buf + r.end, TEXT_BUF_SIZE - r.end);
        if (n < 0) {
            if (errno == EINTR) continue;
            rk_throw(LV_ERROR, ERR_OPEN_FILE, src->path);
        }
        if (n == 0) r.eof = true;
        r.end += static_cast<size_t>(n);
    }
}

bool TextFileScan::fill_row(char* state, const char* b, const char* e) {
    Reader& r = slice(state)->rd->obj;
    ZVVar* cells = record_cells(r.rec);
    const int32_t n = src->field_num;
    const char* f = src->col_delim;
    const uint32_t flen = src->col_len;
    const char* p = b;
    bool split = false;  // a column separator was met
    int32_t i = 0;
    for (; i < n && p; ++i) {
        const char* q = flen == 1 ? static_cast<const char*>(std::memchr(p, f[0], static_cast<size_t>(e - p)))
                                  : static_cast<const char*>(memmem(p, static_cast<size_t>(e - p), f, flen));
        const Field& col = src->fields[i];
        if (!str2var(col.type_id, src->mods[i], p, q ? q : e, src->charset, &cells[i])) {
            r.rejects.reject(r.line,
                             std::string("column ") + col.name + " does not read as " + type_name_of(col.type_id), b,
                             static_cast<size_t>(e - b));
            return false;
        }
        if (q) split = true;
        p = q ? q + flen : nullptr;
    }
    if (!split && n > 1) {
        r.rejects.reject(r.line, "no column separator", b, static_cast<size_t>(e - b));
        return false;
    }
    for (; i < n; ++i) {
        ZVVar& c = cells[i];
        var_release_obj(&c);
        c.len = 0;
        if (!src->missing) continue;
        const ZVVar* v = missing_value(state, i);
        if (!v) {
            r.rejects.reject(r.line,
                             std::string("the missing value does not read as ") +
                                 type_name_of(src->fields[i].type_id) + " for column " + src->fields[i].name,
                             b, static_cast<size_t>(e - b));
            return false;
        }
        var_head_copy(&c, v);
    }
    for (i = 0; i < n && has_not_null; ++i)
        if (src->fields[i].not_null && var_is_null(&cells[i])) {
            r.rejects.reject(r.line, std::string("column ") + src->fields[i].name + " is NULL", b,
                             static_cast<size_t>(e - b));
            return false;
        }
    return true;
}

const ZVVar* TextFileScan::missing_value(char* state, int32_t col) {
    Reader& r = slice(state)->rd->obj;
    if (r.miss_value_state == MISS_UNKNOWN)
        r.miss_value_state = converts([&] { compute_expr(src->missing, &r.miss_value, state); }) ? MISS_OK : MISS_BAD;
    const auto i = static_cast<size_t>(col);
    if (r.miss_state[i] == MISS_UNKNOWN) {
        const auto from = static_cast<TypeID>(src->missing->result_type);
        const auto to = static_cast<TypeID>(src->fields[col].type_id);
        ZVVar* v = &r.missing[i];
        bool ok = r.miss_value_state == MISS_OK;
        if (ok && !var_is_null(&r.miss_value)) {
            bool done = from == to;
            if (done) var_head_copy(v, &r.miss_value);
            else ok = converts([&] { done = convert_data(&r.miss_value, from, v, to, src->mods[col]) > 0; });
            ok = ok && done;
        }
        r.miss_state[i] = ok ? MISS_OK : MISS_BAD;
    }
    return r.miss_state[i] == MISS_OK ? &r.missing[i] : nullptr;
}

bool TextFileScan::next_row(char* state) {
    const char* b;
    const char* e;
    // Records that make no row or that the filter passes over may run for
    // the whole file: a cancel is seen at each one.
    for (;;) {
        check_cancel(state);
        if (!read_record(state, &b, &e)) return false;
        if (fill_row(state, b, e)) return true;
    }
}

bool TextFileScan::next(char* state) {
    if (next_ended(state)) return false;
    Slice* s = slice(state);
    if (!s->rd) return head(state)->eod = 1, false;
    Reader& r = s->rd->obj;
    EvalRegs& regs = eval_regs();
    for (;;) {
        if (!next_row(state)) {
            head(state)->eod = 1;
            return false;
        }
        regs.record = r.rec;
        regs.srow = nullptr;
        regs.stamp = nullptr;
        regs.rowid = nullptr;
        if (filter && !filter_passes(filter, state)) continue;
        ++r.rows;
        eval_targets(state);
        return true;
    }
}

void TextFileScan::stop(char* state) {
    Slice* s = slice(state);
    if (!s->rd) return;
    Reader& r = s->rd->obj;
    r.rejects.finish(r.rows);
    if (eval_regs().record == r.rec) eval_regs().record = nullptr;
    for (int32_t i = 0; i < r.rec->count; ++i) var_release(&record_cells(r.rec)[i]);
    for (ZVVar& v : r.missing) var_release(&v);
    var_release(&r.miss_value);
    s->rd->drop();
    s->rd = nullptr;
}

void TextFileScan::clean(char* state) {
    stop(state);
    free_cells(state);
}

}  // namespace zv::exec
