/*
 * Resolves built-in type names by a linear search of sys_dtypes, and compares, sizes and copies
 * the descriptors found. Built-in types are matched by id and copied by value, while descriptors
 * above that range count only as themselves. Nothing here changes the table.
 */
#include "catalog/type/cata_type.h"

#include <cstring>

#include "runtime/mem.h"
#include "runtime/setup.h"
#include "runtime/thd.h"
#include "types/charset/cs_sets.h"
#include "types/numeric.h"
#include "types/type_table.h"
#include "types/type_var.h"

namespace zv::catalog {

namespace {

// Type names compare under the catalog case rule: only A-Z and a-z fold.
bool name_equal(const char* a, const char* b) {
    if (!g_cata_fold_case) return std::strcmp(a, b) == 0;
    for (;; ++a, ++b) {
        unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
        // The unsigned subtraction makes one test cover both ends: 'Q' gives 81 - 65 = 16 and
        // folds to 'q', while '@' wraps to a huge number and stays.
        if (static_cast<unsigned>(x - 'A') < 26u) x |= 0x20;
        if (static_cast<unsigned>(y - 'A') < 26u) y |= 0x20;
        if (x != y) return false;
        if (!x) return true;
    }
}

}  // namespace

const TType* get_sys_type(const char* name) {
    if (!name) return nullptr;
    // Slots of the table may be null and are skipped.
    for (const TType* t : sys_dtypes)
        if (t && name_equal(t->name, name)) return t;
    return nullptr;
}

const TType* get_type(const char* name) { return get_sys_type(name); }

bool is_same_type(const TType* a, const TType* b) {
    if (!a || !b || a->type_id != b->type_id) return false;
    return type_num(a->type_id) <= type_num(TypeID::RowId) || a == b;
}

const char* get_type_full_name(const TType* t) { return t->name; }

uint32_t get_preset_dlen(const TType* t, int32_t mod) {
    switch (t->type_id) {
        case TypeID::Char: {
            uint32_t len = mod < 1 ? 1u : static_cast<uint32_t>(mod);
            Thd* thd = curr_thd();
            // A modifier of 10 gives 30 bytes with a 3-byte character set, and 40 without one.
            uint32_t width = thd && thd->charset ? thd->charset->mbmaxlen : 4u;
            return len * width;
        }
        case TypeID::Numeric: {
            // A modifier of 655362 (10 * 65536 + 2) gives precision 10; -1 stays negative and
            // takes the 17-byte case.
            int32_t prec = mod >> 16;
            return prec >= 0 && prec <= 38 ? prec_byte_num_tab[prec] + 1 : 17u;
        }
        default:
            return t->fix_len < 0 ? 0u : static_cast<uint32_t>(t->fix_len);
    }
}

TType* clone_type(MemCtx* ctx, const TType* t) {
    // The const is cast away on a shared descriptor here, so a caller must not write to the result
    // unless it knows it got a copy.
    if (type_num(t->type_id) >= SYS_DTYPE_SLOTS - 1) return const_cast<TType*>(t);
    auto* copy = static_cast<TType*>(mc_alloc0(ctx, sizeof(TType)));
    *copy = *t;
    // The structure copy still points to the source's name, so the name is duplicated into ctx as
    // well.
    if (t->name) copy->name = mc_strdup(ctx, t->name);
    return copy;
}

}  // namespace zv::catalog
