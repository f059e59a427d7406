// Look-ups in the dictionary and the slot rule.
#include "catalog/dict/cata_systable.h"

#include <strings.h>

#include <cstring>

#include "access/gstore/gstore_node.h"
#include "runtime/setup.h"

namespace zv::catalog {

// Finds dictionary entries by scanning the constant arrays from the front, and works out which
// global store belongs to a storage slot. Table names go through this comparison, so table and
// index look-ups both follow the current setting of g_cata_fold_case. Column names do not: they
// are compared byte for byte. The slot listing supplies slot and seed pairs in the form the
// store-number formula takes.
bool sys_name_eq(const char* a, const char* b) {
    return g_cata_fold_case ? strcasecmp(a, b) == 0 : std::strcmp(a, b) == 0;
}

int find_sys_tab_def(const char* name) {
    if (!name) return -1;
    for (int i = 0; i < SYS_TAB_NUM; ++i)
        if (sys_name_eq(sys_tab_defs[i].name, name)) return i;
    return -1;
}

// The result is zero-based and belongs to this table's own column array. The column name must not
// be null, since strcmp reads it unchecked.
int sys_col_no(const SysTabDef& t, const char* col) {
    for (int i = 0; i < t.col_num; ++i)
        if (std::strcmp(t.cols[i].name, col) == 0) return i;
    return -1;
}

int get_sys_idx_defs(const char* table, const SysIdxDef** out) {
    int n = 0;
    if (!table) return 0;
    // One table can match several rows: SYS_USERS yields USER_IDX and then ALIAS_IDX. The pointers
    // refer to the static array, so the caller frees nothing.
    for (const SysIdxDef& d : idx_attrs)
        if (sys_name_eq(d.table, table)) out[n++] = &d;
    return n;
}

uint32_t sys_gstore_no(int32_t slot, int32_t t, uint32_t m) {
    const uint32_t n = static_cast<uint32_t>(slot), obj = static_cast<uint32_t>(t);
    // The quotient picks a row of m store numbers and the remainder picks the master group within
    // it. With m = 4, slot 61 and object 7 give (60 / 4 + 1) * 4 + 6 % 4 + 1 = 67. Slot and object
    // must be at least 1 and m not zero: the arithmetic is unsigned, so the negative slot of a
    // virtual table would wrap to a huge number.
    return ((n - 1) / m + 1) * m + (obj - 1) % m + 1;
}

uint32_t sys_gstore_no(int32_t slot, int32_t t) { return sys_gstore_no(slot, t, gsto_master_num()); }

void list_sys_slots(SysSlot* out) {
    int k = 0;
    // Unused slots are listed too, so this loop always writes 60 entries and the 9 indexes bring
    // the total to 69.
    for (int32_t n = 1; n <= SYS_LAST_TAB_SLOT; ++n)
        out[k++] = {n, n, n >= SYS_FIRST_LOB_SLOT && n <= SYS_LAST_LOB_SLOT ? 2 : 0};
    for (const SysIdxDef& d : idx_attrs) out[k++] = {d.slot, d.seed, 0};
}

}  // namespace zv::catalog
