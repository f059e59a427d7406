// Table records: building and freeing them, column and index lookups by
// name or id, and the column-list tokenizer.
#include "catalog/table/cata_table.h"

#include <cstring>

#include "access/fulltext/ftidx.h"
#include "access/rtree/rtidx.h"
#include "catalog/index/cata_index.h"
#include "catalog/table/cata_damage.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "runtime/upcall.h"
#include "runtime/zv_assert.h"
#include "types/type_table.h"

namespace zv::catalog {

namespace {

// The order fixes the column numbers: get_pseudo_field_no returns ~i, so entry 0 gives -1 and
// entry 1 gives -2.
constexpr const char* PSEUDO_FIELD_NAMES[] = {"ROWID", "ROWVER"};

}  // namespace

CataTable* table_of_obj(ZVDBObj* obj) {
    // A head of type 0 counts as a table only with is_sys set; any other kind gives null, which
    // callers use to tell tables apart.
    if (!obj || !(obj->obj_type == OBJ_TABLE || (obj->obj_type == 0 && obj->is_sys))) return nullptr;
    // The head is embedded in the record, so stepping back by its offset reaches the record. This
    // holds only for a head that is a CataTable's obj member.
    return reinterpret_cast<CataTable*>(reinterpret_cast<char*>(obj) - offsetof(CataTable, obj));
}

CataTable* new_cata_table(MemCtx* parent, const char* name, int32_t field_num, size_t size) {
    ZV_ASSERT(size >= sizeof(CataTable));
    // Checked before anything is allocated, so a refused count leaves nothing to free.
    if (field_num < 0 || field_num > SROW_MAX_FIELDS) rk_throw(LV_ERROR, ERR_TOO_MANY_COLS);
    LinkMem* mem = create_link_mem(parent, false);
    CataTable* t;
    try {
        // The record comes from parent and not from its own memory, so that free_cata_table can
        // destroy that memory first and still hold a valid record.
        t = static_cast<CataTable*>(mc_alloc0(parent, static_cast<uint32_t>(size)));
    } catch (...) {
        destroy_mem(as_ctx(mem));
        throw;
    }
    MemCtx* m = as_ctx(mem);
    t->mem = mem;
    const char* own_name = name ? mc_strdup(m, name) : nullptr;
    t->tab.name = own_name;
    t->obj.name = own_name;
    t->obj.obj_type = OBJ_TABLE;
    t->tab.kind = TAB_HEAP;
    t->tab.acl_mask = ACL_INSERT | ACL_UPDATE | ACL_DELETE | 1;
    t->tab.parti_num = 1;
    t->tab.subparti_num = 1;
    t->tab.field_num = static_cast<int16_t>(field_num);
    // At least one entry is allocated, so both arrays exist even for a table without columns.
    const uint32_t n = static_cast<uint32_t>(field_num > 0 ? field_num : 1);
    t->tab.fields = static_cast<Field*>(mc_alloc0(m, n * static_cast<uint32_t>(sizeof(Field))));
    t->cols = static_cast<CataField*>(mc_alloc0(m, n * static_cast<uint32_t>(sizeof(CataField))));
    // Zeroed memory is not enough here: a kind of 0 is neither TS_NONE nor TS_UPDATE and would
    // read as a column stamped at insert.
    for (int32_t i = 0; i < field_num; ++i) t->cols[i].ts_kind = TS_NONE;
    return t;
}

MemCtx* table_mem(const CataTable* t) { return as_ctx(t->mem); }

// Fills both sides of column n, which must stay parallel. A missing type raises before either side
// is touched. Storage length by example: a fixed type with fix_len 4 gets 4 whatever was declared,
// one with a negative fix_len declared as 10 gets 10, and a varying column gets 0.
void set_cata_column(CataTable* t, int32_t n, const char* name, const TType* ty, int32_t decl_len, bool varying,
                     bool not_null) {
    ZV_ASSERT(n >= 0 && n < t->tab.field_num);
    if (!ty) raise_cata_damage(t->tab.name, "a column names a type that does not exist");
    const TypeID type = ty->type_id;
    Field& f = const_cast<Field*>(t->tab.fields)[n];
    CataField& c = t->cols[n];
    f.name = mc_strdup(table_mem(t), name);
    f.type_id = type_num(type);
    f.varying = varying;
    f.not_null = not_null;
    f.decl_len = decl_len;
    // A varying column takes what its value takes; a fixed one its type's
    // width, or its declared length for a type without one (CHAR, BINARY).
    f.store_len = varying ? 0 : ty->fix_len >= 0 ? ty->fix_len : decl_len > 0 ? decl_len : 0;
    c.type_name = ty->name;
    c.type = ty;
    c.lob = ty->is_lob;
    c.ts_kind = TS_NONE;
}

namespace {

// Makes list (n entries) t's constraint list; see add_table_cons.
void publish_table_cons(CataTable* t, Constraint* list, int32_t n) {
    // The list must be completely filled before this call, since readers may use it from the first
    // store on. Callers pass the old count or one more, never less, so a reader still holding the
    // old count stays inside the new array.
    const Constraint* old = t->tab.cons;
    __atomic_store_n(&t->tab.cons, list, __ATOMIC_RELEASE);
    __atomic_store_n(&t->tab.cons_num, n, __ATOMIC_RELEASE);
    if (old && !t->shared) mc_free(table_mem(t), const_cast<Constraint*>(old));
}

// Room for n entries, which must be at least the present count. Entries past the copied ones are
// uninitialized and have to be set before publishing.
Constraint* copy_table_cons(CataTable* t, int32_t n) {
    auto* list = static_cast<Constraint*>(mc_alloc(table_mem(t), static_cast<uint32_t>(n) * static_cast<uint32_t>(sizeof(Constraint))));
    if (t->tab.cons_num) std::memcpy(list, t->tab.cons, static_cast<size_t>(t->tab.cons_num) * sizeof(Constraint));
    return list;
}

}  // namespace

// The record is copied as it stands, so whatever it points to has to live as long as the list
// does.
void add_table_cons(CataTable* t, const Constraint& c) {
    const int32_t n = t->tab.cons_num;
    Constraint* list = copy_table_cons(t, n + 1);
    list[n] = c;
    publish_table_cons(t, list, n + 1);
}

// The flag is cleared in the copy, never in the array that readers may be walking; positions and
// count stay the same.
void disable_table_cons(CataTable* t, int32_t i) {
    ZV_ASSERT(i >= 0 && i < t->tab.cons_num);
    Constraint* list = copy_table_cons(t, t->tab.cons_num);
    list[i].enabled = false;
    publish_table_cons(t, list, t->tab.cons_num);
}

void free_cata_table(CataTable* t) {
    if (!t) return;
    // Removals queued for the indexes must not outlive their records.
    for (int i = 0; i < t->index_count; ++i) {
        // All three kinds are tried for each index, without looking at which kind it is.
        forget_btidx_deletes(&t->indexes[i]->bt);
        forget_rtidx_deletes(&t->indexes[i]->bt);
        forget_ftidx_deletes(&t->indexes[i]->bt);
    }
    // Compiled triggers hold plans of their own statements.
    for (int32_t i = 0; i < t->trig_row_num; ++i)
        if (void* unit = t->trig_rows[i].unit; unit && g_pl_up.free_trigger) g_pl_up.free_trigger(unit);
    // The index records and their memories live under the table's memory.
    destroy_mem(as_ctx(t->mem));
    // Last, because t->mem and the lists above are reached through the record, which does not
    // belong to that memory.
    mc_free_owned(t);
}

int get_pseudo_field_no(const char* name) {
    for (int i = 0; i < 2; ++i)
        if (cata_name_eq(name, PSEUDO_FIELD_NAMES[i])) return ~i;
    return NO_FIELD;
}

// Real columns are searched first, so a column named ROWID hides the pseudo column. A deleted
// column is passed over but keeps its place, so the result is a position in tab.fields, or
// negative.
int get_field_no(const CataTable* t, const char* name) {
    for (int i = 0; i < t->tab.field_num; ++i) {
        const Field& f = t->tab.fields[i];
        if (!f.deleted && cata_name_eq(f.name, name)) return i;
    }
    return get_pseudo_field_no(name);
}

// The organizing index is compared first; when its id differs, the ordinary list is still
// searched.
CataIndex* get_index(const CataTable* t, int32_t id) {
    if (!t) return nullptr;
    if (t->tab.kind == TAB_IOT && t->org_index && t->org_index->index_id == id) return t->org_index;
    for (int i = 0; i < t->index_count; ++i)
        if (t->indexes[i]->index_id == id) return t->indexes[i];
    return nullptr;
}

// Searches the list alone; unlike the lookup by id, it does not look at org_index.
CataIndex* get_index(const CataTable* t, const char* name) {
    if (!t) return nullptr;
    for (int i = 0; i < t->index_count; ++i)
        if (cata_name_eq(t->indexes[i]->name, name)) return t->indexes[i];
    return nullptr;
}

// Called repeatedly with the same pos to walk a list. For A,"B""C" from position 0 the calls give
// A (pos 1), then B"C (pos 8), then null at the end.
char* next_token(const char* text, int* pos, char* out, int cap) {
    ZV_ASSERT(cap > 0);
    const char* p = text + *pos;
    int n = 0;
    auto put = [&](char c) {
        // One byte is kept for the NUL: with cap 4 three bytes fit and the fourth raises. *pos is
        // written only at the end, so a raise leaves it where it was.
        if (n >= cap - 1) rk_throw(LV_ERROR, NAME_TOO_LONG, cap - 1);
        out[n++] = c;
    };
    if (*p == '(' || *p == ')') {
        put(*p++);
    } else {
        // Only one comma is skipped, so in ",,A" the first call gives null with pos 1 and the next
        // one gives A.
        if (*p == ',') ++p;
        if (*p == '"') {
            ++p;
            while (*p) {
                if (*p == '"') {
                    // A quote not followed by another closes the name; of a doubled pair the first
                    // is skipped and the second stored.
                    if (p[1] != '"') {
                        ++p;
                        break;
                    }
                    ++p;
                }
                put(*p++);
            }
        } else {
            while (*p && *p != ',') put(*p++);
        }
    }
    out[n] = 0;
    *pos = static_cast<int>(p - text);
    // An empty quoted name also gives null, though *pos has moved past it.
    return n ? out : nullptr;
}

}  // namespace zv::catalog
