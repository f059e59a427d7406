/*
 * Turns column descriptions and single values into the bytes of a result set on the session's
 * connection. A caller sends one head, then for each row the row mark and exactly as many values
 * as the head announced; nothing here checks that count. The one-value senders at the end follow
 * that same sequence.
 */
#include "sql/stmt/stmt_show_out.h"

#include "runtime/dbc.h"
#include "types/charset/cs_convert.h"
#include "types/type_table.h"
#include "types/type_var.h"

namespace zv::sql {

namespace {

// A number through its type's wire output, which sends it as text when the
// session asked for text results.
template <class T>
void report_number(DBC* s, const TType* type, T v) {
    ZVVar cell{};
    var_set<T>(&cell, v);
    type->out(&cell, s);
}

}  // namespace

void report_head(DBC* s, const ReportCol* cols, int n) {
    dbc_send(s, "A", 1);
    dbc_send_u32(s, static_cast<uint32_t>(n));
    for (int i = 0; i < n; ++i) {
        // The length sent is that of the converted name, which may differ from its UTF-8 length.
        const ConvText name = utf2cs(s, cols[i].name, nullptr, 0);
        dbc_send_u32(s, static_cast<uint32_t>(name.len));
        dbc_send(s, name.text, static_cast<uint32_t>(name.len));
        dbc_send_u32(s, static_cast<uint32_t>(cols[i].type));
        dbc_send_u32(s, static_cast<uint32_t>(cols[i].mod));
        dbc_send_u32(s, 0);
    }
}

void report_row(DBC* s) { dbc_send(s, "R", 1); }

void report_text(DBC* s, const char* utf8) {
    if (!utf8 || !*utf8) return dbc_send_u32(s, 0);
    const ConvText t = utf2cs(s, utf8, nullptr, 0);
    dbc_send_u32(s, static_cast<uint32_t>(t.len));
    dbc_send(s, t.text, static_cast<uint32_t>(t.len));
}

void report_i4(DBC* s, int32_t v) { report_number(s, SysTypeI4, v); }
void report_i8(DBC* s, int64_t v) { report_number(s, SysTypeI8, v); }
void report_f8(DBC* s, double v) { report_number(s, SysTypeR8, v); }

void report_bool(DBC* s, bool v) {
    dbc_send_u32(s, 1);
    dbc_send(s, v ? "T" : "F", 1);
}

bool report_cancelled(DBC* s, uint64_t n) {
    if (n % 200 != 0) return false;
    dbc_flush(s);
    // Reading only when input is waiting keeps a listing from stalling on a silent client.
    if (s->ops->test_input(s) <= 0) return false;
    char c = 0;
    // The byte is consumed even when it is not '.'; c starts at 0, so a read that delivers nothing
    // does not count as a cancel.
    s->ops->read(s, &c, 1);
    return c == '.';
}

void send_text_value(DBC* s, const char* name, const char* utf8) {
    const ReportCol col{name, RT_CHAR, -1};
    report_head(s, &col, 1);
    report_row(s);
    report_text(s, utf8);
}

void send_int_value(DBC* s, const char* name, int32_t v) {
    const ReportCol col{name, RT_INT, -1};
    report_head(s, &col, 1);
    report_row(s);
    report_i4(s, v);
}

void send_bool_value(DBC* s, const char* name, bool v) {
    const ReportCol col{name, RT_BOOL, -1};
    report_head(s, &col, 1);
    report_row(s);
    report_bool(s, v);
}

}  // namespace zv::sql
