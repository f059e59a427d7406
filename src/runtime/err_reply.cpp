// The error and warning reply sent to a client.
#include <cstdio>
#include <cstring>

#include "runtime/dbc.h"
#include "runtime/error.h"
#include "runtime/setup.h"
#include "runtime/upcall.h"

namespace zv::runtime {

namespace {

// "[E%d L%d C%d] " or, at position 0, "[E%d] ".
int put_tag(char* out, size_t size, int32_t code, uint32_t pos) {
    // The position packs the line in the upper and the column in the lower 16 bits, both from 0:
    // 0x00020005 prints as L3 C6.
    if (pos) return std::snprintf(out, size, "[E%d L%u C%u] ", code, (pos >> 16) + 1, (pos & 0xFFFF) + 1);
    return std::snprintf(out, size, "[E%d] ", code);
}

}  // namespace

void send_err_info(DBC* s) {
    Thd* thd = curr_thd();
    if (!thd || !s) return;
    const ErrState& e = thd->err;
    if (e.level == LV_NOTICE && !g_send_warning) return;

    char tag[64];
    size_t total = static_cast<size_t>(put_tag(tag, sizeof tag, e.code, thd->pos[2])) + std::strlen(e.text);
    // 32 bytes cover the longest prefix: the line break and tab, an 11-character code, two 5-digit
    // numbers and the fixed characters.
    for (const ParseErr* p = e.parse_errors; p; p = p->next) total += 32 + std::strlen(p->text);

    MemCtx* mem = curr_mem();
    char* buf = static_cast<char*>(mc_alloc(mem, static_cast<uint32_t>(total + 1)));
    size_t n = static_cast<size_t>(std::snprintf(buf, total + 1, "%s%s", tag, e.text));
    for (const ParseErr* p = e.parse_errors; p && n < total; p = p->next) {
        int k = p->pos ? std::snprintf(buf + n, total + 1 - n, "\r\n\t[E%d L%u C%u] %s", p->code, (p->pos >> 16) + 1,
                                       (p->pos & 0xFFFF) + 1, p->text)
                       : std::snprintf(buf + n, total + 1 - n, "\r\n\t[E%d] %s", p->code, p->text);
        n += static_cast<size_t>(k);
        // snprintf returns the length it wanted, so n is held to the buffer before it is used as
        // an offset or a length.
        if (n > total) n = total;
    }

    const char type = e.level == LV_NOTICE ? 'W' : 'E';
    dbc_send(s, &type, 1);
    const char* text = buf;
    uint32_t len = static_cast<uint32_t>(n);
    uint32_t conv_len = 0;
    // Without the upcall, or when it returns null, the UTF-8 text is sent as it is.
    char* conv = g_types_up.utf8_to_cs ? g_types_up.utf8_to_cs(s->client_cs, buf, len, &conv_len) : nullptr;
    if (conv) {
        text = conv;
        len = conv_len;
    }
    // The length counts the zero byte sent after the text, but not the type byte before it.
    dbc_send_u32(s, len + 1);
    dbc_send(s, text, len);
    dbc_send(s, "", 1);
    dbc_flush(s);
    // The converted text is returned to the thread's current memory context, so the upcall has to
    // allocate it there.
    if (conv) mc_free(mem, conv);
    mc_free(mem, buf);
}

}  // namespace zv::runtime
