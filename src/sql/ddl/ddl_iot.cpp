// CREATE TABLE ... ORGANIZATION INDEX (ddl_iot.h).
#include "sql/ddl/ddl_iot.h"

#include "catalog/cache/cata_name.h"
#include "runtime/error.h"
#include "sql/ddl/ddl_tabdef.h"
#include "sql/nodes/sql_nodes.h"

namespace zv::sql {

// Needs d's columns and keys filled in already and s->physical set. d is changed only by the last
// line, so a refused statement leaves it as it was.
void process_iot_idx(const CreateTabStmt* s, DdlTable* d) {
    const DdlKey* primary = nullptr;
    for (const DdlKey& k : d->keys)
        if (k.type == CONS_T_PRIMARY) primary = &k;
    std::vector<std::string> listed;
    // Runs before the primary key test, so an unknown column is reported even when the table has
    // no primary key.
    for (List* k = s->physical->key_columns; k; k = lnext(k)) {
        const char* name = static_cast<const char*>(lfirst(k));
        bool known = false;
        for (const DdlColumn& c : d->cols) known = known || cata_name_eq(c.name.c_str(), name);
        if (!known) rk_throw(LV_ERROR, ERR_FIELD_NO_EXIST, name);
        listed.emplace_back(name);
    }
    if (!primary) rk_throw(LV_ERROR, ERR_IOT_NO_KEY);
    // The list may be left out; if given, it must repeat the primary key in order: (b, a) is
    // refused for a key on (a, b).
    if (!listed.empty()) {
        bool same = listed.size() == primary->cols.size();
        for (size_t i = 0; same && i < listed.size(); ++i)
            same = cata_name_eq(listed[i].c_str(), primary->cols[i].c_str());
        if (!same) rk_throw(LV_ERROR, ERR_IOT_OTHER_IDX);
    }
    if (d->keys.size() != 1) rk_throw(LV_ERROR, ERR_IOT_OTHER_IDX);
    d->iot = true;
}

}  // namespace zv::sql
