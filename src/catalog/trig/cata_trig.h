// SYS_TRIGGERS rows: a trigger written with its registry entry, found by
// id, enabled or disabled, and removed with its registry entry, grants and
// dependency rows (one trigger, or every trigger of a table being dropped).
// Changes run in the caller's transaction; the caller closes the cached
// table so that its trigger list is loaded anew.
#pragma once

#include <cstdint>
#include <vector>

#include "catalog/ns.h"

namespace zv::catalog {

// The columns a new trigger's row takes.
struct TrigDef {
    int32_t id;
    int32_t schema;
    int32_t owner;
    int32_t table;        // OBJ_ID: its table or view
    const char* name;     // without its schema
    int32_t time;
    int32_t event;
    int32_t type;
    const char* cond;     // the WHEN text; null: none
    const char* define;   // the CREATE TRIGGER text, UTF-8
    bool tsql;
    const char* comment;  // null or empty: none
};

void insert_trig_row(int32_t db, const TrigDef& d);
// The table (or view) id of trigger id; 0 when it has no row.
int32_t trig_table_id(int32_t db, int32_t id);
// Sets ENABLE; false when the row already said so (nothing written) or
// there is no row.
bool set_trig_enable(int32_t db, int32_t id, bool enable);
// Removes trigger id: its row, registry entry, grants and dependency rows.
void delete_trigger(int32_t db, int32_t id);
// Removes every trigger of a table or view that is being dropped.
void drop_obj_triggers(int32_t db, int32_t table_id);

}  // namespace zv::catalog
