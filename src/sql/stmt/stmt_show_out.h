// Writing a report to the session: the column description ('A') and the
// rows ('R') of one result set, value by value, as the result messages lay
// them out. Texts are UTF-8 and go out in the client character set (an
// empty text as length 0, which reads as NULL); numbers as their types'
// wire outputs send them (big-endian, or as text in a session that asked
// for text results); a truth value as length 1 and 'T' or 'F'. Nothing
// here ends the reply.
#pragma once

#include <cstdint>

#include "sql/ns.h"

namespace zv::runtime { struct DBC; }

namespace zv::sql {

// Type ids of the report columns.
enum ReportType : int32_t {
    RT_BOOL = 2, RT_INT = 5, RT_BIGINT = 6, RT_DOUBLE = 9, RT_DATETIME = 13, RT_CHAR = 30, RT_BINARY = 33
};

struct ReportCol {
    const char* name;
    int32_t type;  // ReportType
    int32_t mod;   // -1 when the type has none
};

void report_head(DBC* s, const ReportCol* cols, int n);
// Begins a row; its values follow in column order.
void report_row(DBC* s);
void report_text(DBC* s, const char* utf8);
void report_i4(DBC* s, int32_t v);
void report_i8(DBC* s, int64_t v);
void report_f8(DBC* s, double v);
void report_bool(DBC* s, bool v);

// After the n-th row (from 1): every 200 rows flushes the session and,
// when the client has sent something, reads one byte. True when that byte
// is the cancel byte '.' and the listing must stop.
bool report_cancelled(DBC* s, uint64_t n);

// One result of one column named name holding one value.
void send_text_value(DBC* s, const char* name, const char* utf8);
void send_int_value(DBC* s, const char* name, int32_t v);
void send_bool_value(DBC* s, const char* name, bool v);

}  // namespace zv::sql
