// The value checks of a table being loaded.
#include "catalog/cons/cata_check.h"

#include "catalog/cons/cata_cons.h"
#include "catalog/table/cata_table.h"
#include "runtime/error.h"
#include "runtime/upcall.h"

namespace zv::catalog {

void load_table_checks(CataTable* t) {
    if (!g_sql_up.make_check_val) return;
    for (int i = 0; i < t->cons_row_num; ++i) {
        const ConsRow& r = t->cons_rows[i];
        if (r.type != CONS_T_CHECK) continue;
        Constraint c{};
        if (!g_sql_up.make_check_val(t, r.define, &c)) rk_throw(LV_ERROR, ERR_CHECK_EXPR, r.define);
        c.enabled = r.enabled;
        add_table_cons(t, c);
    }
    // A column of a domain carries the domain's check over its own name.
    for (int32_t n = 0; n < t->tab.field_num; ++n) {
        const char* text = t->cols[n].domain_check;
        if (!text || t->tab.fields[n].deleted) continue;
        Constraint c{};
        if (!g_sql_up.make_check_val(t, text, &c)) rk_throw(LV_ERROR, ERR_CHECK_EXPR, text);
        add_table_cons(t, c);
    }
}

}  // namespace zv::catalog
