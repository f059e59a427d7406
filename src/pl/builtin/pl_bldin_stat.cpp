// Setting a column's optimizer statistics by hand: in the cached table, so
// that the next plans use them, and in its SYS_COLUMNS row, so that they
// outlast a restart. Only who may alter the table (its owner, a holder of
// the alter right, the administrator) may set them.
#include <cstring>

#include "catalog/auth/auth_check.h"
#include "catalog/cache/cata_name.h"
#include "catalog/dict/cata_sys_open.h"
#include "catalog/scan/cata_scan.h"
#include "catalog/table/cata_stat.h"
#include "catalog/table/cata_tab_open.h"
#include "catalog/table/cata_table.h"
#include "pl/builtin/pl_bldin.h"
#include "pl/run/pl_cell.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "runtime/thd.h"

namespace zv::pl {

namespace {

// A CHAR argument as text in the current context; null for NULL.
char* text_arg(const ZVVar* v) {
    if (var_is_null(v)) return nullptr;
    const uint32_t n = var_len(v);
    char* s = static_cast<char*>(mc_alloc(curr_mem(), n + 1));
    std::memcpy(s, var_data(v), n);
    s[n] = '\0';
    return s;
}

void rewrite_row(int32_t db, const CataTable* t, const char* col, const char* max, const char* min, const ZVVar* rate,
                 const ZVVar* disp) {
    const CataTable* cols = cata_table(get_sys_table(0, "SYS_COLUMNS"));
    ZVVar key{};
    var_set<int32_t>(&key, static_cast<int32_t>(t->tab.id));
    CScanPtr c(new CScan(db, cols, "TABLE_ID", &key, true));
    if (!c->begin()) return;
    while (c->next()) {
        if (get_field_i4(c.get(), "TABLE_ID") != static_cast<int32_t>(t->tab.id)) continue;
        const char* name = get_field_str(c.get(), "COL_NAME");
        if (!name || !cata_name_eq(name, col)) continue;
        Record* row = new_cata_row(cols);
        if (max) set_field_dbstr(row, cols, "MAX_VAL", max);
        if (min) set_field_dbstr(row, cols, "MIN_VAL", min);
        if (!var_is_null(rate)) set_field_r8(row, cols, "REPET_RATE", var_get<double>(rate));
        if (!var_is_null(disp)) set_field_r8(row, cols, "DISPERSION", var_get<double>(disp));
        c->update(row);
        return;
    }
}

}  // namespace

// Parameters: table name, column name, highest and lowest value as text,
// repeat rate, dispersion. True when the column was found and set.
void bldin_set_stat_info(ZVVar* args, ZVVar* result) {
    cell_set_bool(result, BOOL_FALSE);
    if (var_is_null(&args[0]) || var_is_null(&args[1])) return;
    bool any = false;
    for (int i = 2; i < 6; ++i) any = any || !var_is_null(&args[i]);
    if (!any) return;
    Thd* thd = curr_thd();
    const auto db = static_cast<int32_t>(thd->db_id);
    const char* table = text_arg(&args[0]);
    const char* column = text_arg(&args[1]);
    CataTable* t = open_table(db, table, LOCK_IS, -1);
    if (!t || t->tab.field_num == 0) return;
    if (!sys_check_auth(db, thd->session, static_cast<int32_t>(t->tab.id), t->obj.schema_id, t->obj.owner_id,
                        AOBJ_TABLE, AUTH_ALTER))
        rk_throw(LV_ERROR, ERR_NO_AUTH);
    int col = -1;
    for (int i = 0; i < t->tab.field_num && col < 0; ++i)
        if (!t->tab.fields[i].deleted && cata_name_eq(t->tab.fields[i].name, column)) col = i;
    if (col < 0) return;
    const char* max = text_arg(&args[2]);
    const char* min = text_arg(&args[3]);
    CataField& f = t->cols[col];
    // A value that does not convert to the column's type leaves the old one.
    ZVVar v{};
    if (max && (load_stat_value(t, col, max, &v), !var_is_null(&v))) f.max_val = v;
    if (min && (load_stat_value(t, col, min, &v), !var_is_null(&v))) f.min_val = v;
    if (!var_is_null(&args[4])) f.repet_rate = f.kept_repet_rate = var_get<double>(&args[4]);
    if (!var_is_null(&args[5])) f.dispersion = f.kept_dispersion = var_get<double>(&args[5]);
    rewrite_row(db, t, column, max, min, &args[4], &args[5]);
    cell_set_bool(result, BOOL_TRUE);
}

}  // namespace zv::pl
