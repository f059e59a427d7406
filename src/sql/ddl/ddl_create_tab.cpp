// CREATE TABLE, the half that reads the statement: the elements
// (ddl_tab_elems.cpp), the checks of the table's kind and its storage
// clause; the frame, names, rights and catalog writes are the other half's
// (ddl_tab_write.cpp).
#include "runtime/error.h"
#include "sql/ddl/ddl_ext_tab.h"
#include "sql/ddl/ddl_part.h"
#include "sql/ddl/ddl_tab_elems.h"
#include "sql/ddl/ddl_tabdef.h"
#include "sql/ddl/ddl_table.h"
#include "sql/ddl/ddl_temp_tab.h"
#include "sql/nodes/sql_nodes.h"

namespace zv::sql {

namespace {

// The kinds of table not built yet are refused after the checks that
// refuse their combinations, so a wrong statement gets its own error.
void check_table_kind(const CreateTabStmt* s, const DdlTable& d) {
    const bool temp = s->temp != TEMP_NONE || s->table_var;
    const bool external = s->physical && s->physical->external;
    const bool iot = s->physical && s->physical->index_organised;
    const bool parted = s->partitioning != nullptr;
    if (!temp && external) {
        if (!d.keys.empty() || !d.checks.empty() || !d.fks.empty()) rk_throw(LV_ERROR, ERR_EXT_TAB_CONS);
        if (parted) rk_throw(LV_ERROR, ERR_EXT_TAB_PARTI);
    }
    if (temp) {
        if (parted) rk_throw(LV_ERROR, ERR_TEMP_PARTI);
        if (iot) rk_throw(LV_ERROR, ERR_TEMP_IOT);
        if (external && s->temp == TEMP_GLOBAL) rk_throw(LV_ERROR, ERR_GTEMP_EXT);
    }
    if (iot || (temp && external)) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
}

}  // namespace

void ddl_create_table(Node* node) {
    auto* s = as_a<CreateTabStmt>(node);
    DdlCreate c;
    ddl_create_begin(&c, s->name, s->elements != nullptr);
    DdlTable d;
    d.schema = c.schema;
    d.name = c.name;
    if (s->comment) d.comment = s->comment;
    process_table_elements(c.db, s, &d);
    check_table_kind(s, d);
    if (s->physical && s->physical->external) check_external_table(s->physical, &d.file);
    if (s->partitioning) process_partitioning(s->partitioning, s->subpartitioning, &d);
    else if (s->subpartitioning) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    if (s->storage) {
        d.copies = s->storage->copy_number;
        d.chunk = s->storage->chunk_size;
        d.pctfree = s->storage->pct_free;
    }
    ddl_step(2);
    if (s->temp != TEMP_NONE) return ddl_create_temp(&c, s->temp, s->on_commit_delete != 0, d);
    ddl_create_finish(&c, d);
}

}  // namespace zv::sql
