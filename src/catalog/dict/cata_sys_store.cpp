// The global stores of the system tables: made once for a new system
// database, checked on every later start. Damage is ERR_CATA_DAMAGED, raised
// after a trace line (TRACE.LOG) that names the slot, its store and what
// is wrong with it.
#include <cstdio>

#include "access/gstore/gstore.h"
#include "access/store/store.h"
#include "catalog/dict/cata_systable.h"
#include "runtime/error.h"
#include "runtime/trace.h"

namespace zv::catalog {

namespace {

constexpr int SYS_STORE_COPIES = 3;
constexpr int SYS_STORE_UNIT = 8 * 1024 * 1024;
static_assert(STO_DATA == 0 && STO_LOB == 2, "the slot table names the store types by number");

// What a slot holds, for messages: a table, "TABLE.COLUMN", an index, or
// "unused" for the slots kept free.
void slot_holder(int32_t slot, char* out, size_t size) {
    for (const SysTabDef& t : sys_tab_defs)
        if (t.slot == slot) return (void)std::snprintf(out, size, "%s", t.name);
    for (const SysLobDef& l : sys_lob_defs)
        if (l.slot == slot) return (void)std::snprintf(out, size, "%s.%s", l.table, l.column);
    for (const SysIdxDef& d : idx_attrs)
        if (d.slot == slot) return (void)std::snprintf(out, size, "index %s", d.name);
    std::snprintf(out, size, "unused");
}

// Readers find a system store only by the slot rule: a slot whose number
// another object holds, or whose new store got another number, has no
// storage of its own.
[[noreturn]] void refuse_slot(const SysSlot& s, uint32_t g, const char* why) {
    reg_sys_trace("CATALOG", "system slot %d, global store %u: %s", s.slot, g, why);
    char what[96];
    slot_holder(s.slot, what, sizeof what);
    rk_throw(LV_ERROR, ERR_CATA_DAMAGED, static_cast<const char*>(what), why);
}

// Whether the slot's store exists; one that another object holds is refused.
bool slot_store_exists(const SysSlot& s, uint32_t g) {
    GStore rec{};
    if (!get_gstore(g, &rec)) return false;
    if (rec.obj_id != static_cast<uint32_t>(s.seed)) {
        char why[64];
        std::snprintf(why, sizeof why, "the number is held by object %u", rec.obj_id);
        refuse_slot(s, g, why);
    }
    return true;
}

}  // namespace

int init_sys_table_gstores() {
    SysSlot slots[SYS_SLOT_NUM];
    list_sys_slots(slots);
    int made = 0;
    for (const SysSlot& s : slots) {
        const uint32_t want = sys_gstore_no(s.slot, s.seed);
        if (slot_store_exists(s, want)) continue;
        const uint32_t got = create_gstore(static_cast<uint32_t>(s.seed), SYS_STORE_COPIES, SYS_STORE_UNIT, s.type);
        ++made;
        if (got != want) {
            char why[64];
            std::snprintf(why, sizeof why, "the new store was numbered %u", got);
            refuse_slot(s, want, why);
        }
    }
    return made;
}

void check_sys_table_gstores() {
    SysSlot slots[SYS_SLOT_NUM];
    list_sys_slots(slots);
    for (const SysSlot& s : slots) {
        const uint32_t g = sys_gstore_no(s.slot, s.seed);
        if (slot_store_exists(s, g)) continue;
        char what[96];
        slot_holder(s.slot, what, sizeof what);
        reg_sys_trace("CATALOG", "system slot %d (%s): global store %u is missing", s.slot, what, g);
        rk_throw(LV_ERROR, ERR_CATA_DAMAGED, static_cast<const char*>(what), "its global store is missing");
    }
}

}  // namespace zv::catalog
