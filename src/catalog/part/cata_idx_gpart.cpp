// Partitions of a global index's own: its layout in memory (bounds
// evaluated from their stored texts) and its SYS_IDX_PARTIS and
// SYS_IDX_SUBPARTIS rows.
// Renumbering moves one row at a time, each found again by its number, so
// no cursor walks rows it changed.
#include "catalog/part/cata_idx_gpart.h"

#include <algorithm>
#include <cstring>

#include "access/gstore/gstore.h"
#include "access/store/store.h"
#include "catalog/index/cata_index.h"
#include "catalog/part/cata_part.h"
#include "catalog/part/cata_part_rows.h"
#include "catalog/scan/cata_scan.h"
#include "catalog/table/cata_damage.h"
#include "catalog/table/cata_store_free.h"
#include "catalog/table/cata_table.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "runtime/zv_assert.h"
#include "types/type_table.h"

namespace zv::catalog {

namespace {

// Keeps a global index's own partitions in two forms: arrays in the index's memory for use at run
// time, and catalog rows that hold names, bound texts and chain numbers. In memory the first level
// is set before the second, because setting the first resets the second. On the catalog side a
// partition's chains are created before its row, which records them, and each new chain is
// registered to be freed on abort. Subpartition rows describe one layout shared by all partitions
// and carry no chains.
uint32_t new_chain(int32_t db, int32_t index_id, int32_t copies, int32_t chunk) {
    const uint32_t g = create_gstore(static_cast<uint32_t>(index_id), copies > 0 ? copies : 1, chunk, STO_DATA);
    free_store_on_abort(db, g, index_id);
    return g;
}

// One chain per subpartition, in subpartition order; an index without subpartitions passes 1.
std::vector<uint32_t> new_chains(int32_t db, int32_t index_id, int32_t n, int32_t copies, int32_t chunk) {
    std::vector<uint32_t> out;
    for (int32_t i = 0; i < n; ++i) out.push_back(new_chain(db, index_id, copies, chunk));
    return out;
}

// chains must be non-empty and free of zeros, or read_own_idx_partis will refuse the row.
void write_row(int32_t db, int32_t index_id, int32_t no, const std::string& name, const std::string& val,
               const std::vector<uint32_t>& chains) {
    const CataTable* t = part_sys_table("SYS_IDX_PARTIS");
    Record* r = new_piece_row(t, "INDEX_ID", "PARTI", db, index_id, no, &name, &val);
    set_part_chains(r, t, chains);
    insert_table_row(&t->tab, r);
}

// The names (copied) and bounds (evaluated, none for hash) of one level
// of the index's own partitioning, in the index's memory.
void set_level(CataIndex* idx, int32_t type, const std::vector<int32_t>& cols, const std::vector<std::string>& names,
               const std::vector<std::string>& vals, int32_t*& keys, const char**& out_names, Key**& bounds) {
    // The arrays hang on the index, so they are allocated in its memory and live as long as it
    // does.
    MemCtx* m = as_ctx(idx->mem);
    const auto count = static_cast<int32_t>(names.size());
    keys = static_cast<int32_t*>(mc_alloc(m, static_cast<uint32_t>(cols.size() * sizeof(int32_t))));
    std::copy(cols.begin(), cols.end(), keys);
    out_names = static_cast<const char**>(mc_alloc0(m, static_cast<uint32_t>(count) * sizeof(char*)));
    for (int32_t p = 0; p < count; ++p) out_names[p] = mc_strdup(m, names[static_cast<size_t>(p)].c_str());
    // Hash partitions have no bounds: the pointer is cleared before the early return so that no
    // earlier value stays behind.
    bounds = nullptr;
    if (type == PT_HASH) return;
    bounds = static_cast<Key**>(mc_alloc0(m, static_cast<uint32_t>(count) * sizeof(Key*)));
    // Each bound is evaluated against idx->table and the key columns, so the table must be set on
    // the index and keys filled before this loop.
    for (int32_t p = 0; p < count; ++p)
        bounds[p] = make_parti_bound(m, idx->table, keys, static_cast<int>(cols.size()),
                                     vals[static_cast<size_t>(p)].c_str());
}

}  // namespace

void set_own_partis(CataIndex* idx, int32_t type, const std::vector<int32_t>& cols,
                    const std::vector<std::string>& names, const std::vector<std::string>& vals) {
    // vals needs one entry per name even for hash, where the texts are not evaluated.
    ZV_ASSERT(names.size() == vals.size() && !names.empty() && !cols.empty());
    idx->is_local = false;
    idx->parti_type = type;
    idx->parti_num = static_cast<int32_t>(names.size());
    idx->subparti_type = 0;
    // 1 and not 0, because this is also the number of chains per partition: add_own_idx_parti
    // creates that many for a new one.
    idx->subparti_num = 1;
    idx->subparti_key_num = 0;
    idx->parti_key_num = static_cast<int32_t>(cols.size());
    set_level(idx, type, cols, names, vals, idx->parti_keys, idx->parti_names, idx->parti_bounds);
}

void set_own_subpartis(CataIndex* idx, int32_t type, const std::vector<int32_t>& cols,
                       const std::vector<std::string>& names, const std::vector<std::string>& vals) {
    // Call after set_own_partis, which would reset this level, and before idx->lets is set.
    ZV_ASSERT(names.size() == vals.size() && !names.empty() && !cols.empty() && !idx->lets);
    idx->subparti_type = type;
    idx->subparti_num = static_cast<int32_t>(names.size());
    idx->subparti_key_num = static_cast<int32_t>(cols.size());
    set_level(idx, type, cols, names, vals, idx->subparti_keys, idx->subparti_names, idx->subparti_bounds);
}

// Copies pointers, not arrays: both indexes then use the same keys, names and bounds, so the
// memory that holds them must outlive to as well.
void share_own_partis(CataIndex* to, const CataIndex* from) {
    to->is_local = false;
    to->parti_type = from->parti_type;
    to->parti_num = from->parti_num;
    to->parti_key_num = from->parti_key_num;
    to->parti_keys = from->parti_keys;
    to->parti_names = from->parti_names;
    to->parti_bounds = from->parti_bounds;
    to->subparti_type = from->subparti_type;
    to->subparti_num = from->subparti_num;
    to->subparti_key_num = from->subparti_key_num;
    to->subparti_keys = from->subparti_keys;
    to->subparti_names = from->subparti_names;
    to->subparti_bounds = from->subparti_bounds;
}

// The result lists the chains partition by partition: subpartition s of partition p is at p * subs
// + s. With 3 partitions of 4 subpartitions there are 12 chains, and subpartition 1 of partition 2
// is at 9.
std::vector<uint32_t> write_own_idx_partis(int32_t db, int32_t index_id, const std::vector<std::string>& names,
                                           const std::vector<std::string>& vals, int32_t subs, int32_t copies,
                                           int32_t chunk) {
    std::vector<uint32_t> chains;
    for (size_t p = 0; p < names.size(); ++p) {
        const std::vector<uint32_t> g = new_chains(db, index_id, subs, copies, chunk);
        write_row(db, index_id, static_cast<int32_t>(p), names[p], vals[p], g);
        chains.insert(chains.end(), g.begin(), g.end());
    }
    return chains;
}

void write_own_idx_subpartis(int32_t db, int32_t index_id, const std::vector<std::string>& names,
                             const std::vector<std::string>& vals) {
    const CataTable* t = part_sys_table("SYS_IDX_SUBPARTIS");
    // One row per subpartition number, not per partition: 3 partitions of 4 subpartitions give 4
    // rows here, while the 12 chains are in the partition rows.
    for (size_t s = 0; s < names.size(); ++s)
        insert_table_row(&t->tab, new_piece_row(t, "INDEX_ID", "SUBPARTI", db, index_id, static_cast<int32_t>(s),
                                                &names[s], &vals[s]));
}

std::vector<OwnIdxParti> read_own_idx_partis(int32_t db, int32_t index_id, int32_t count, const char* table,
                                             bool texts) {
    // Checked before the cast to size_t below, where a negative count would become a huge size.
    if (count < 1) raise_cata_damage(table, "an index partition count is wrong");
    std::vector<OwnIdxParti> out(static_cast<size_t>(count));
    read_piece_rows(db, part_sys_table("SYS_IDX_PARTIS"), "INDEX_ID", index_id, "PARTI", count, table,
                    "an index partition", "partition", [&](CScan* c, int32_t no, const char* name, const char* val) {
                        std::vector<uint32_t> g = get_part_chains(c);
                        // A row without chains or with a chain number 0 is refused. A missing name
                        // or bound text is refused only when texts is set; otherwise it is read as
                        // an empty string.
                        if (g.empty() || std::find(g.begin(), g.end(), 0u) != g.end() ||
                            (texts && (!name || !val)))
                            return false;
                        // Stored by partition number, so the result is in that order whatever
                        // order the rows are read in.
                        out[static_cast<size_t>(no)] = OwnIdxParti{name ? name : "", val ? val : "", std::move(g)};
                        return true;
                    });
    return out;
}

std::vector<OwnIdxParti> read_own_idx_subpartis(int32_t db, int32_t index_id, int32_t count, const char* table) {
    if (count < 1 || count > static_cast<int32_t>(MAX_SUBPARTIS))
        raise_cata_damage(table, "an index subpartition count is wrong");
    std::vector<OwnIdxParti> out(static_cast<size_t>(count));
    read_piece_rows(db, part_sys_table("SYS_IDX_SUBPARTIS"), "INDEX_ID", index_id, "SUBPARTI", count, table,
                    "an index subpartition", "subpartition",
                    [&](CScan*, int32_t no, const char* name, const char* val) {
                        if (!name || !val) return false;
                        // The chain list stays empty: a subpartition's chains are in the row of
                        // each partition.
                        out[static_cast<size_t>(no)] = OwnIdxParti{name, val, {}};
                        return true;
                    });
    return out;
}

void add_own_idx_parti(const CataIndex* idx, int32_t no, const std::string& name, const std::string& val) {
    const int32_t db = idx->db_id;
    const int32_t id = idx->index_id;
    // Makes room from the last partition down, so each row moves to a number already free. With 4
    // partitions and no = 1, row 3 becomes 4, 2 becomes 3 and 1 becomes 2, then the new row takes
    // 1. Going up, row 1 would become a second row 2 and the next lookup by number could find
    // either. When no equals parti_num nothing moves and the partition is appended.
    for (int32_t p = idx->parti_num - 1; p >= no; --p)
        set_part_row_i4(db, "SYS_IDX_PARTIS", "INDEX_ID", id, p, "PARTI_NO", p + 1,
                        "an index partition row is missing");
    write_row(db, id, no, name, val, new_chains(db, id, idx->subparti_num, idx->copy_num, idx->chunk_size));
    // Only the catalog row gets the new count. idx is const and keeps its old layout, so
    // idx->parti_num is still the old number here.
    set_part_row_i4(db, "SYS_INDEXES", "INDEX_ID", id, -1, "PARTI_NUM", idx->parti_num + 1,
                    "a partitioned index's row is missing");
}

// col is a position in the table's field list, the form in which parti_keys and subparti_keys hold
// their columns. A local index answers false even when parti_type is set.
bool is_own_parti_key(const CataIndex* idx, int32_t col) {
    if (!idx->parti_type || idx->is_local) return false;
    for (int32_t i = 0; i < idx->parti_key_num; ++i)
        if (idx->parti_keys[i] == col) return true;
    // The type test in the loop condition skips this level when the index has no subpartitions.
    for (int32_t i = 0; idx->subparti_type && i < idx->subparti_key_num; ++i)
        if (idx->subparti_keys[i] == col) return true;
    return false;
}

void rename_own_parti_key(const CataIndex* idx, int32_t col, const char* new_name) {
    if (!is_own_parti_key(idx, col)) return;
    // Rebuilds the whole key text, because the catalog stores names while memory holds positions.
    // The table's field still has its old name, so new_name is put in for col: with fields a, b, c
    // and keys 2 and 0, renaming column 2 to d gives the names d and a.
    auto key_text = [&](const int32_t* cols, int32_t n) {
        std::vector<std::string> keys;
        for (int32_t i = 0; i < n; ++i)
            keys.emplace_back(cols[i] == col ? new_name : idx->table->tab.fields[cols[i]].name);
        return form_parti_key_str(keys);
    };
    const CataTable* st = part_sys_table("SYS_INDEXES");
    const ZVVar ik = part_int_key(idx->index_id);
    CScanPtr c(new CScan(idx->db_id, st, "INDEX_ID", &ik, true));
    if (!c->begin() || !c->next()) raise_cata_damage(idx->table->tab.name, "a partitioned index's row is missing");
    Record* r = new_cata_row(st);
    const std::string parti = key_text(idx->parti_keys, idx->parti_key_num);
    set_field_str(r, st, "PARTI_KEY", parti.c_str());
    // Without subpartitions the key count is 0, so the key array is not read, and the test below
    // leaves SUBPARTI_KEY unset.
    const std::string sub = key_text(idx->subparti_keys, idx->subparti_key_num);
    if (idx->subparti_type) set_field_str(r, st, "SUBPARTI_KEY", sub.c_str());
    c->update(r);
}

}  // namespace zv::catalog
