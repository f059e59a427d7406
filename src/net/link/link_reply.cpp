// The reply reader: the bounded primitives (u32, u64, text, value), then
// the messages before a result set's rows, then the rows and what may end
// them.
#include "net/link/link_reply.h"

#include <cstdlib>
#include <cstring>

namespace zv::net {

namespace {

struct LinkRd {
    const LinkIn& in;
    LinkRead status = LinkRead::OK;

    bool fail(LinkRead why) {
        if (status == LinkRead::OK) status = why;
        return false;
    }
    bool raw(void* dst, size_t n) { return n == 0 || in.read(in.ctx, dst, n) || fail(LinkRead::ENDED); }
    bool u32(uint32_t* v) {
        uint8_t b[4];
        if (!raw(b, 4)) return false;
        *v = uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
        return true;
    }
    bool u64(uint64_t* v) {
        uint32_t hi, lo;
        if (!u32(&hi) || !u32(&lo)) return false;
        *v = uint64_t{hi} << 32 | lo;
        return true;
    }
    // A length-prefixed text or value of at most bound bytes.
    bool text(std::string* out, uint32_t bound = LINK_MAX_VALUE) {
        uint32_t n;
        if (!u32(&n)) return false;
        if (n > bound) return fail(LinkRead::BAD);
        out->resize(n);
        return raw(out->data(), n);
    }
    bool value(LinkValue* v) {
        if (!text(&v->bytes)) return false;
        v->null = v->bytes.empty();
        return true;
    }
    bool skip_text() {
        std::string sink;
        return text(&sink);
    }
};

// Whether an OUT parameter of this type carries a value after its type.
bool link_out_has_value(uint32_t type) {
    switch (type) {
    case 2: case 3: case 4: case 5: case 6: case 7: case 8: case 9: case 10: case 11: case 13: case 30: case 32:
    case 34: return true;
    default: return false;
    }
}

std::string link_without_zeros(std::string s) {
    while (!s.empty() && s.back() == '\0') s.pop_back();
    return s;
}

// "[E<code>...] message": the code, 0 when the text has none.
int32_t link_error_code(const std::string& text) {
    if (text.size() < 3 || text[0] != '[' || text[1] != 'E') return 0;
    return static_cast<int32_t>(std::strtol(text.c_str() + 2, nullptr, 10));
}

void link_take_error(LinkResult* out, const std::string& text) {
    if (!out->success) return;  // the first error is the one that counts
    out->success = false;
    out->error = link_without_zeros(text);
    out->error_code = link_error_code(out->error);
}

// One message that may come anywhere in a reply but 'A', 'R', 'T' and 'K'.
// False when the source ended or the byte is no reply.
bool link_read_other(LinkRd& r, char type, LinkResult* out) {
    std::string text;
    switch (type) {
    case 'E':
    case 'F':
        if (!r.text(&text)) return false;
        link_take_error(out, text);
        return true;
    case 'W':
    case 'M':
        if (!r.text(&text)) return false;
        out->notices.push_back(link_without_zeros(text));
        return true;
    case 'I':
        if (!r.text(&out->row_id, LINK_MAX_ROW_ID)) return false;
        out->kind = LinkKind::INSERT;
        ++out->inserted;
        return true;
    case 'U':
        out->kind = LinkKind::UPDATE;
        return r.u32(&out->updated);
    case 'D':
        out->kind = LinkKind::DELETE;
        return r.u32(&out->deleted);
    case '&': {
        uint64_t sink;
        return r.u64(&sink);
    }
    case 'O': {
        uint32_t t;
        return r.u32(&t) && r.skip_text();
    }
    case 'P': {
        uint32_t pos, t;
        if (!r.u32(&pos) || !r.u32(&t)) return false;
        return !link_out_has_value(t) || r.skip_text();
    }
    case '$': {
        uint32_t n;
        if (!r.u32(&n)) return false;
        if (n > LINK_MAX_COLUMNS) return r.fail(LinkRead::BAD);
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t pos, t, mod;
            if (!r.skip_text() || !r.u32(&pos) || !r.u32(&t) || !r.u32(&mod)) return false;
        }
        return true;
    }
    default: return r.fail(LinkRead::BAD);
    }
}

bool link_read_columns(LinkRd& r, LinkResult* out) {
    uint32_t n;
    if (!r.u32(&n)) return false;
    if (n > LINK_MAX_COLUMNS) return r.fail(LinkRead::BAD);
    out->columns.assign(n, LinkColumn{});
    for (LinkColumn& c : out->columns) {
        if (!r.text(&c.name, LINK_MAX_VALUE) || !r.u32(&c.type) || !r.u32(&c.mod) || !r.u32(&c.flags)) return false;
        c.name = link_without_zeros(c.name);
    }
    out->kind = LinkKind::ROWS;
    return true;
}

// Reads on to the reply's 'K' (skipping the rows and messages before it).
bool link_read_to_done(LinkRd& r, LinkResult* out) {
    for (;;) {
        char type;
        if (!r.raw(&type, 1)) return false;
        if (type == 'K') {
            out->end = true;
            return true;
        }
        if (type == 'R') {
            LinkValue v;
            for (size_t i = 0; i < out->columns.size(); ++i)
                if (!r.value(&v)) return false;
            continue;
        }
        if (type == 'T') {
            if (!r.u64(&out->high_trans_id) || !r.u64(&out->log_pos)) return false;
            continue;
        }
        if (type == 'A') {
            if (!link_read_columns(r, out)) return false;
            continue;
        }
        if (!link_read_other(r, type, out)) return false;
    }
}

}  // namespace

LinkRead link_read_results(const LinkIn& in, LinkResult* out) {
    *out = LinkResult{};
    out->end = false;
    LinkRd r{in};
    for (;;) {
        char type;
        if (!r.raw(&type, 1)) return r.status;
        if (type == 'K') {
            out->end = true;
            return LinkRead::OK;
        }
        if (type == 'A') {
            if (!link_read_columns(r, out)) return r.status;
            // An error before the columns leaves no rows to read.
            if (!out->success) return link_read_to_done(r, out) ? LinkRead::OK : r.status;
            return LinkRead::OK;
        }
        if (type == 'T') {
            if (!r.u64(&out->high_trans_id) || !r.u64(&out->log_pos)) return r.status;
            continue;
        }
        if (!link_read_other(r, type, out)) return r.status;
    }
}

LinkRead link_next_row(const LinkIn& in, LinkResult* res, std::vector<LinkValue>* row, bool* got) {
    *got = false;
    if (res->end) return LinkRead::OK;
    LinkRd r{in};
    for (;;) {
        char type;
        if (!r.raw(&type, 1)) return r.status;
        switch (type) {
        case 'R':
            row->resize(res->columns.size());
            for (LinkValue& v : *row)
                if (!r.value(&v)) return r.status;
            *got = true;
            return LinkRead::OK;
        case 'K':
            res->end = true;
            return LinkRead::OK;
        case 'T':
            if (!r.u64(&res->high_trans_id) || !r.u64(&res->log_pos)) return r.status;
            continue;
        case 'E':
        case 'F':
            if (!link_read_other(r, type, res)) return r.status;
            // The rows are over: the rest of the reply is read and dropped.
            return link_read_to_done(r, res) ? LinkRead::OK : r.status;
        case 'W':
        case 'M':
            if (!link_read_other(r, type, res)) return r.status;
            continue;
        default:  // a count, row id or second result set among rows: out of step
            r.fail(LinkRead::BAD);
            return r.status;
        }
    }
}

namespace {

bool link_read_bytes(void* ctx, void* dst, size_t n) {
    auto* b = static_cast<LinkBytes*>(ctx);
    if (b->size - b->at < n) return false;
    std::memcpy(dst, b->data + b->at, n);
    b->at += n;
    return true;
}

}  // namespace

LinkIn link_in_bytes(LinkBytes* b) { return LinkIn{link_read_bytes, b}; }

}  // namespace zv::net
