// A table as a statement's analysis opens it: under the transaction's lock
// within the statement's wait, told to a kept plan that must find it
// unchanged; its columns as the analysis describes them, the session's
// rights on it and the audit events a statement registers.
#pragma once

#include <cstdint>

#include "sql/ns.h"

namespace zv::access { struct Table; }
namespace zv::types { struct TType; }

namespace zv::sql {

// A table opened for a statement.
struct AnTable {
    Table* tab;
    uint32_t db_id;
    uint32_t schema_id;
    uint32_t obj_id;
    const char* name;
    int32_t ncols;
};
// One column of an opened table.
struct AnColumn {
    const char* name;
    const TType* type;
    int32_t mod;   // precision << 16 | scale, a length, or 0
    bool dropped;
    bool hidden;   // a hidden label-policy column
    int32_t serial_id;  // the sequence of a serial column; 0: none
};

// The longest wait in milliseconds for a table lock (negative: no limit)
// of a statement whose lock-wait word is lock_wait: -2 (none written) the
// session's LOCK_TIMEOUT (0 there: no limit), -1 (WAIT) no limit, 0
// (NOWAIT) none, n (WAIT n) n.
int32_t lock_wait_ms(int32_t lock_wait);
// The table of name (bare or "schema.name") under the transaction's lock
// of mode (LockType); false when there is none, or the lock was not
// granted within timeout_ms (then the soft error says so).
bool an_open_table(int32_t db, const char* name, uint32_t mode, int32_t timeout_ms, AnTable* out);
// While set on a thread, an_open_table hands every table it opens to it:
// a kept plan learns which tables it must find unchanged before it runs.
struct AnOpenSink {
    void (*opened)(AnOpenSink* self, Table* t);
};
extern thread_local AnOpenSink* an_open_sink;
AnColumn an_table_column(const Table* t, int32_t n);
// Whether the thread's session holds privilege code (an AuthCode) on the
// opened table t, or with col >= 0 on that column of it.
bool an_table_auth(const Table* t, int32_t col, int32_t code);
// Registers audit event (with its object type and operation) for the
// statement when an audit definition asks for it.
void an_audit(int32_t event, uint32_t db, uint32_t schema, uint32_t obj, const char* name, int32_t obj_type,
              int32_t action);

}  // namespace zv::sql
