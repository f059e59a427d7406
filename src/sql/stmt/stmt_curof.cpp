/*
 * Connects a positioned UPDATE or DELETE to its cursor by matching each table to a slot in the
 * cursor's list of updated tables, then copying that slot's ROWID into the statement's constants
 * at execution.
 */
#include "sql/stmt/stmt_curof.h"

#include <cstring>

#include "access/table/table.h"
#include "exec/eval/node.h"
#include "runtime/dbc.h"
#include "runtime/error.h"
#include "sql/plan/pl_stmt.h"
#include "sql/stmt/stmt_cursor.h"
#include "sql/stmt/stmt_cursor_int.h"

namespace zv::sql {

namespace {

bool same(const Table* a, const Table* b) { return a->id == b->id && a->db_id == b->db_id; }

// The index also selects the table's entry in cur_ids; a table listed twice yields its first slot.
int32_t table_no(const Cursor* c, const Table* t) {
    for (int32_t i = 0; i < c->upd_count; ++i)
        if (same(c->upd_tables[i], t)) return i;
    return -1;
}

}  // namespace

bool cursor_updates_table(const Cursor* c, const Table* t) { return table_no(c, t) >= 0; }

CursorScan cursor_scan_of(const Cursor* c, const Table* t) {
    if (!c->scan_table) return CursorScan::NONE;
    return t && same(c->scan_table, t) ? CursorScan::SAME : CursorScan::OTHER;
}

const char* cursor_name(const Cursor* c) { return c->name; }

bool curof_bind(const CurOfRows* r) {
    const Cursor* c = find_cursor(curr_thd()->session, r->cursor);
    if (!c) rk_throw(LV_ERROR, ERR_CURSOR_NO_EXIST, r->cursor);
    if (!c->positioned) return false;
    for (int32_t i = 0; i < r->count; ++i) {
        const int32_t at = r->tables[i] ? table_no(c, r->tables[i]) : -1;
        if (at < 0) return false;
        const RowId id = c->cur_ids[at];
        // A position with all bits set means the slot holds no row.
        if (id.pos == ~RowPos{0}) return false;
        // A row this transaction deleted or whose last version it cannot
        // see leaves nothing to change.
        RowImage img;
        load_table_vi_row(r->tables[i], id, img);
        if (img.size() == 0) return false;
        auto* k = static_cast<ConstNode*>(r->ids[i]);
        // Overwrites the constant's bytes in place, so its value must already have room for a
        // whole RowId. If a later relation returns false, earlier constants stay overwritten.
        std::memcpy(const_cast<char*>(static_cast<const char*>(var_data(&k->value))), &id, sizeof id);
    }
    return true;
}

}  // namespace zv::sql
