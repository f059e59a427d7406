#include "sql/stmt/stmt_result.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "runtime/zv_assert.h"
#include "runtime/thd.h"
#include "sql/plan/pl_stmt.h"
#include "types/charset/cs_convert.h"
#include "types/type_var.h"

namespace zv::sql {

namespace {

constexpr int32_t NUMERIC_DEFAULT_MOD = 38 << 16 | 6;

constexpr char BASE64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The two characters of every 12-bit value: a row id is sent for each
// inserted row, so its text is built two characters at a time.
constexpr std::array<std::array<char, 2>, 4096> make_pairs() {
    std::array<std::array<char, 2>, 4096> t{};
    for (uint32_t i = 0; i < 4096; ++i) t[i] = {BASE64[i >> 6], BASE64[i & 63]};
    return t;
}

constexpr auto BASE64_PAIRS = make_pairs();

// The four characters of the low 24 bits of g.
void put_group(char* o, uint64_t g) {
    std::memcpy(o, BASE64_PAIRS[g >> 12 & 0xFFF].data(), 2);
    std::memcpy(o + 2, BASE64_PAIRS[g & 0xFFF].data(), 2);
}

uint64_t load_be64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return __builtin_bswap64(v);
}

DBC* current_session() {
    DBC* s = curr_thd()->session;
    ZV_ASSERT(s);
    return s;
}

int32_t described_mod(const Target& t) {
    if (t.type_id == type_num(TypeID::Numeric) && (t.mod < 0 || (t.mod >> 16) > 38)) return NUMERIC_DEFAULT_MOD;
    return t.mod;
}

// A row is collected whole before any byte of it goes out: a value that
// cannot be sent (a character the client's set cannot hold, an object that
// cannot be read) raises while nothing of its row is sent, so the error
// reply comes between whole messages. While a row is collected the
// session's operations are these, which keep what is sent and pass the
// rest on; the buffer is the thread's own and kept between rows.
struct RowStage {
    const DBCOps* real;
    std::string bytes;
};

thread_local RowStage t_stage;

// Buffers above this size are given back after their row.
constexpr size_t STAGE_KEEP = 1u << 20;

void stage_read(DBC* s, void* buf, uint32_t n) { t_stage.real->read(s, buf, n); }
void stage_send(DBC*, const void* bytes, uint32_t n) { t_stage.bytes.append(static_cast<const char*>(bytes), n); }
void stage_set_state(DBC* s, int state) { t_stage.real->set_state(s, state); }
int stage_test_input(DBC* s) { return t_stage.real->test_input(s); }
void stage_flush(DBC*) {}
void stage_close(DBC* s) { t_stage.real->close(s); }

const DBCOps STAGE_OPS = {stage_read, stage_send, stage_set_state, stage_test_input, stage_flush, stage_close};

// The session's operations staged for one row; given back when it ends,
// also by an error.
struct StagedRow {
    DBC* s;
    explicit StagedRow(DBC* session) : s(session) {
        ZV_ASSERT(s->ops != &STAGE_OPS);
        t_stage.real = s->ops;
        t_stage.bytes.clear();
        s->ops = &STAGE_OPS;
    }
    ~StagedRow() {
        s->ops = t_stage.real;
        if (t_stage.bytes.capacity() > STAGE_KEEP) std::string().swap(t_stage.bytes);
    }
    StagedRow(const StagedRow&) = delete;
    StagedRow& operator=(const StagedRow&) = delete;

    // The whole row, through the session's own send (in pieces a send
    // takes: a row may hold several large objects).
    void send() {
        s->ops = t_stage.real;
        constexpr size_t PIECE = 1u << 30;
        for (size_t at = 0; at < t_stage.bytes.size(); at += PIECE)
            s->ops->send(s, t_stage.bytes.data() + at, static_cast<uint32_t>(std::min(PIECE, t_stage.bytes.size() - at)));
    }
};

// The session's held counts: whole messages in a buffer of the session's
// memory, kept for the next statement.
struct HeldCounts {
    uint8_t* bytes;
    uint32_t len;
    uint32_t cap;
};

void hold(const void* msg, uint32_t n) {
    DBC* s = current_session();
    auto* h = static_cast<HeldCounts*>(s->held_counts);
    if (!h) {
        h = static_cast<HeldCounts*>(mc_alloc0(s->mem, sizeof(HeldCounts)));
        s->held_counts = h;
    }
    if (n > UINT32_MAX / 2 - h->len) MemError();
    if (h->len + n > h->cap) {
        uint32_t cap = h->cap ? h->cap : 256;
        while (cap < h->len + n) cap *= 2;
        h->bytes = static_cast<uint8_t*>(mc_realloc(s->mem, h->bytes, cap));
        h->cap = cap;
    }
    std::memcpy(h->bytes + h->len, msg, n);
    h->len += n;
}

void send_count(char type, uint32_t rows) {
    const char msg[5] = {type, static_cast<char>(rows >> 24), static_cast<char>(rows >> 16),
                         static_cast<char>(rows >> 8), static_cast<char>(rows)};
    hold(msg, sizeof msg);
}

// The descriptions of the n targets, after an 'A' and its count.
void send_columns(DBC* s, const Target* targets, int n) {
    for (int i = 0; i < n; ++i) {
        const Target& t = targets[i];
        ConvText name = utf2cs(s, t.name ? t.name : "", nullptr, 0);
        dbc_send_u32(s, static_cast<uint32_t>(name.len));
        dbc_send(s, name.text, static_cast<uint32_t>(name.len));
        dbc_send_u32(s, static_cast<uint32_t>(t.type_id));
        dbc_send_u32(s, static_cast<uint32_t>(described_mod(t)));
        dbc_send_u32(s, static_cast<uint32_t>(t.flags));
    }
}

}  // namespace

void send_field_descri(const Target* targets, int n) {
    DBC* s = current_session();
    dbc_send(s, "A", 1);
    dbc_send_u32(s, static_cast<uint32_t>(n));
    send_columns(s, targets, n);
}

namespace {

// The values of one row, after its 'R' and any leading column.
void send_values(DBC* s, const Target* targets, int n, ZVVar* cells) {
    for (int i = 0; i < n; ++i) {
        ZVVar* v = &cells[i];
        if (targets[i].sender) {
            targets[i].sender(v, s);
        } else if (var_is_null(v)) {
            dbc_send_u32(s, 0);
        } else {
            dbc_send_u32(s, var_len(v));
            dbc_send(s, var_data(v), var_len(v));
        }
    }
}

void send_u64(DBC* s, uint64_t v) {
    dbc_send_u32(s, static_cast<uint32_t>(v >> 32));
    dbc_send_u32(s, static_cast<uint32_t>(v));
}

}  // namespace

void send_row(DBC* s, const Target* targets, int n, ZVVar* cells) {
    StagedRow row(s);
    dbc_send(s, "R", 1);
    send_values(s, targets, n, cells);
    row.send();
}

void send_snap_field_descri(const Target* targets, int n) {
    DBC* s = current_session();
    dbc_send(s, "A", 1);
    dbc_send_u32(s, static_cast<uint32_t>(n + 1));
    dbc_send_u32(s, 2);
    dbc_send(s, "#F", 2);
    dbc_send_u32(s, static_cast<uint32_t>(type_num(TypeID::Char)));
    dbc_send_u32(s, 1);
    dbc_send_u32(s, 0);
    send_columns(s, targets, n);
}

void send_snap_row(DBC* s, const Target* targets, int n, ZVVar* cells, bool del) {
    StagedRow row(s);
    dbc_send(s, "R", 1);
    dbc_send_u32(s, 2);
    dbc_send(s, del ? "-" : "+", 2);
    send_values(s, targets, n, cells);
    row.send();
}

void send_sync_end(DBC* s, uint64_t trans_id, uint64_t log_pos) {
    dbc_send(s, "T", 1);
    send_u64(s, trans_id);
    send_u64(s, log_pos);
}

void send_row_id(const uint8_t rowid[16]) {
    // The message whole, sent at once: 'I', the text's length, the text.
    // Sixteen bytes are five whole groups of three, each two 12-bit pairs
    // of characters, and one byte left over.
    constexpr uint32_t TEXT = 24;
    char msg[5 + TEXT] = {'I', 0, 0, 0, static_cast<char>(TEXT)};
    const uint64_t a = load_be64(rowid), b = load_be64(rowid + 8);
    char* o = msg + 5;
    put_group(o, a >> 40);
    put_group(o + 4, a >> 16);
    put_group(o + 8, a << 8 | b >> 56);
    put_group(o + 12, b >> 32);
    put_group(o + 16, b >> 8);
    o += 20;
    o[0] = BASE64[rowid[15] >> 2];
    o[1] = BASE64[(rowid[15] & 3) << 4];
    o[2] = o[3] = '=';
    hold(msg, sizeof msg);
}

void send_updated(uint32_t rows) { send_count('U', rows); }
void send_deleted(uint32_t rows) { send_count('D', rows); }

void send_held_counts(DBC* s) {
    auto* h = static_cast<HeldCounts*>(s->held_counts);
    if (!h || h->len == 0) return;
    // Emptied first: a failed send leaves nothing for the next statement.
    const uint32_t n = h->len;
    h->len = 0;
    dbc_send(s, h->bytes, n);
}

void drop_held_counts(DBC* s) {
    if (auto* h = static_cast<HeldCounts*>(s->held_counts)) h->len = 0;
}

}  // namespace zv::sql
