// Triggers (bound into g_pl_up and g_table_up by the server): CREATE [OR
// REPLACE] TRIGGER, ALTER TRIGGER ... ENABLE/DISABLE and DROP TRIGGER, and
// their firing.
//
// A trigger is stored as the text of its CREATE TRIGGER statement in
// SYS_TRIGGERS and hangs on its table's list in the catalog cache (a
// view's on the list of the view's trigger shell, pl_trig_view.cpp); it is
// compiled from that text on its first firing after the table was loaded
// and freed with the table. Every statement on a trigger closes its cached
// table, so the next statement loads the list anew.
#pragma once

#include <cstdint>

#include "pl/ns.h"

namespace zv::runtime { struct Node; }
namespace zv::catalog { struct ObjInfo; }
namespace zv::access { struct Record; struct Trigger; }

namespace zv::pl {

// CREATE TRIGGER: refuses what does not compile, as its owner will run it.
void cre_trigger(Node* stmt);
// ALTER TRIGGER name ENABLE or DISABLE.
void enable_trigger(Node* stmt);
// DROP TRIGGER name, in the frame of the DROP handler (cascade unused).
void drop_trigger_named(int32_t db, const char* name, bool cascade);
// ALTER TRIGGER name RECOMPILE: compiles the stored text again; when it no
// longer compiles the trigger is marked not valid (it stops firing) and the
// statement ends with a notice, else it is valid again.
void recompile_trigger(int32_t db, const char* name, bool unused);
// Drops a resolved trigger (also the catalog's drop by id).
void drop_trigger(int32_t db, const ObjInfo& info);

// DISASSEMBLE of a trigger: the listing of its compiled body, for its
// owner or a user who may alter it or its table.
void disassemble_trigger(int32_t db, const ObjInfo& info);
// The compiled body of trigger id, for the procedure debugger; null when
// the trigger is not on its table's list (its text no longer compiles).
const Procedure* trigger_unit_of(int32_t db, int32_t id);
// The field of trigger id's row records (NEW and OLD) that holds column
// of its table or view: its index, type and modifier; false when the
// trigger has no row records or the column is none of their fields.
struct TrigField {
    int32_t index;
    const TType* type;
    int32_t mod;
};
bool trig_row_field(int32_t db, int32_t id, const char* column, TrigField* out);

// For the row layer: runs one trigger for one row (NEW rec, OLD old,
// either null where the event has none); 0 when it was not run because it
// is already running on this thread. Raises TANTO_NEST_LEVEL beyond ten
// nested triggers, and what the body raises.
int run_trigger(const Trigger* trig, Record* rec, Record* old, int event, int time);
// Whether an UPDATE of rec assigns one of the trigger's UPDATE OF columns
// (true for other events and triggers without the list).
bool check_trig_cond(const Trigger* trig, Record* rec, Record* old);
// For the statement drivers: the statement triggers of a table (an
// access::Table) for event at time.
void fire_stmt_triggers(const void* table, int32_t event, int32_t time);
// For the planner: the trigger shell of view view_id (an access::Table
// whose rows go to the view's triggers) when the view has an enabled
// INSTEAD OF trigger of event, else null. A kept plan records the shell
// as a table it reads.
const void* view_instead_table(int32_t db, int32_t view_id, int32_t event);
// For the catalog: frees a compiled trigger with its table.
void free_trigger(void* unit);

}  // namespace zv::pl
