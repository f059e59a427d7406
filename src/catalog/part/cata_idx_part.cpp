// Rows of local index partitions. Renumbering moves one row at a time,
// each found again by its number, so no cursor walks rows it changed (as
// the table's partition rows do).
#include "catalog/part/cata_idx_part.h"

#include <algorithm>

#include "access/gstore/gstore.h"
#include "access/store/store.h"
#include "catalog/dict/cata_sys_open.h"
#include "catalog/index/cata_index.h"
#include "catalog/part/cata_idx_gpart.h"
#include "catalog/part/cata_part_rows.h"
#include "catalog/scan/cata_scan.h"
#include "catalog/table/cata_damage.h"
#include "catalog/table/cata_store_free.h"
#include "catalog/table/cata_table.h"

namespace zv::catalog {

namespace {

// Registering the chain with free_store_on_abort right after create_gstore means a later failure
// in the same transaction still releases it. A copy count of 0 or less becomes 1.
uint32_t new_chain(int32_t db, int32_t index_id, int32_t copies, int32_t chunk) {
    const uint32_t g = create_gstore(static_cast<uint32_t>(index_id), copies > 0 ? copies : 1, chunk, STO_DATA);
    free_store_on_abort(db, g, index_id);
    return g;
}

// The two null texts leave the name and bound columns of the row unset, which is how rows of a
// local index differ from those of an index with partitions of its own. The position of a chain in
// chains is its subpartition number.
void write_row(int32_t db, int32_t index_id, int32_t no, const std::vector<uint32_t>& chains) {
    const CataTable* t = part_sys_table("SYS_IDX_PARTIS");
    Record* r = new_piece_row(t, "INDEX_ID", "PARTI", db, index_id, no, nullptr, nullptr);
    set_part_chains(r, t, chains);
    insert_table_row(&t->tab, r);
}

// Each chain is registered for rollback as it is made, so an error at the third leaves the first
// two covered as well.
std::vector<uint32_t> new_chains(int32_t db, int32_t index_id, int32_t n, int32_t copies, int32_t chunk) {
    std::vector<uint32_t> out;
    for (int32_t i = 0; i < n; ++i) out.push_back(new_chain(db, index_id, copies, chunk));
    return out;
}

// A cursor for update on the row of the index (ik) and partition (pk);
// damage when it is missing.
CScanPtr row_of(int32_t db, const ZVVar* ik, const ZVVar* pk) {
    // The cursor is returned open on the row it found, and it was given the addresses of ik and
    // pk, so callers keep both in locals declared before it.
    CScanPtr c(new CScan(db, part_sys_table("SYS_IDX_PARTIS"), "INDEX_ID", ik, true));
    c->add_key("PARTI_NO", pk);
    if (!c->begin() || !c->next()) raise_cata_damage("SYS_IDX_PARTIS", "an index partition row is missing");
    return c;
}

// Only PARTI_NO changes. The row is found by its current number, so the caller must have vacated
// to beforehand, or two rows would answer to the same number.
void renumber(int32_t db, int32_t index_id, int32_t from, int32_t to) {
    set_part_row_i4(db, "SYS_IDX_PARTIS", "INDEX_ID", index_id, from, "PARTI_NO", to,
                    "an index partition row is missing");
}

// The -1 leaves PARTI_NO out of the search, since the index has a single SYS_INDEXES row.
void set_parti_num(int32_t db, int32_t index_id, int32_t n) {
    set_part_row_i4(db, "SYS_INDEXES", "INDEX_ID", index_id, -1, "PARTI_NUM", n,
                    "a partitioned index's row is missing");
}

}  // namespace

// Only pointers are copied for the keys, names and bounds, so the table's memory must outlive idx.
// The const_casts fit the field types and grant no right to change the arrays through the index.
void share_table_partis(CataIndex* idx, const CataTable* t) {
    idx->is_local = true;
    idx->parti_type = t->tab.parti_type;
    idx->parti_num = t->tab.parti_num;
    idx->parti_key_num = t->tab.parti_key_num;
    idx->parti_keys = const_cast<int32_t*>(t->tab.parti_keys);
    idx->parti_names = const_cast<const char**>(t->tab.parti_names);
    idx->parti_bounds = t->parti_bounds;
    idx->subparti_type = t->tab.subparti_type;
    idx->subparti_num = t->tab.subparti_num;
    idx->subparti_key_num = t->subparti_key_num;
    idx->subparti_keys = t->subparti_keys;
    idx->subparti_names = t->subparti_names;
    idx->subparti_bounds = t->subparti_bounds;
}

std::vector<uint32_t> write_idx_partis(int32_t db, int32_t index_id, int32_t count, int32_t subs, int32_t copies,
                                       int32_t chunk) {
    // With 2 partitions and 3 subpartitions the result has 6 entries: 0..2 belong to partition 0
    // and 3..5 to partition 1.
    std::vector<uint32_t> chains;
    for (int32_t p = 0; p < count; ++p) {
        const std::vector<uint32_t> g = new_chains(db, index_id, subs, copies, chunk);
        write_row(db, index_id, p, g);
        chains.insert(chains.end(), g.begin(), g.end());
    }
    return chains;
}

std::vector<uint32_t> read_idx_partis(int32_t db, int32_t index_id, int32_t count, int32_t subs, const char* table) {
    std::vector<uint32_t> chains;
    // The last argument, false, asks for no name or bound text. The helper checks the partition
    // numbers, and the loop here adds the check of the chain count it leaves to its caller.
    for (const OwnIdxParti& p : read_own_idx_partis(db, index_id, count, table, false)) {
        if (static_cast<int32_t>(p.chains.size()) != subs)
            raise_cata_damage(table, "an index partition row does not match the subpartition count");
        chains.insert(chains.end(), p.chains.begin(), p.chains.end());
    }
    return chains;
}

// Nothing is freed here: the chains are handed over in stores, and the caller decides when they
// go.
void delete_idx_parti_rows(int32_t db, int32_t index_id, std::vector<OwnedStore>& stores) {
    const ZVVar ik = part_int_key(index_id);
    {
        CScanPtr c(new CScan(db, part_sys_table("SYS_IDX_PARTIS"), "INDEX_ID", &ik, true));
        if (c->begin())
            while (c->next()) {
                for (const uint32_t g : get_part_chains(c.get()))
                    if (g != 0) stores.push_back({g, index_id});
                c->remove();
            }
    }
    // Subpartition rows carry no chains, so they are just removed. An index without such rows
    // passes through this loop untouched.
    CScanPtr c(new CScan(db, part_sys_table("SYS_IDX_SUBPARTIS"), "INDEX_ID", &ik, true));
    if (c->begin())
        while (c->next()) c->remove();
}

std::vector<uint32_t> swap_idx_parti_stores(int32_t db, int32_t index_id, int32_t p, int32_t copies, int32_t chunk,
                                            std::vector<OwnedStore>& old) {
    // The numbers first: the cursor must not meet the rows it rewrites.
    std::vector<int32_t> nos;
    {
        const ZVVar ik = part_int_key(index_id);
        CScanPtr c(new CScan(db, part_sys_table("SYS_IDX_PARTIS"), "INDEX_ID", &ik, false));
        if (c->begin())
            while (c->next()) {
                const int32_t no = get_field_i4(c.get(), "PARTI_NO");
                // A negative p selects every row; otherwise at most one number is collected, and
                // an unknown p leaves the list empty and the result too.
                if (p < 0 || no == p) nos.push_back(no);
            }
    }
    std::vector<uint32_t> chains;
    const CataTable* t = part_sys_table("SYS_IDX_PARTIS");
    for (const int32_t no : nos) {
        const ZVVar ik = part_int_key(index_id);
        const ZVVar pk = part_int_key(no);
        CScanPtr c = row_of(db, &ik, &pk);
        // The old chain count decides how many new chains are made, so the row keeps its number of
        // subpartitions.
        const std::vector<uint32_t> was = get_part_chains(c.get());
        const auto subs = static_cast<int32_t>(was.size());
        const std::vector<uint32_t> g = new_chains(db, index_id, subs, copies, chunk);
        Record* r = new_cata_row(t);
        set_part_chains(r, t, g);
        c->update(r);
        for (const uint32_t w : was)
            if (w != 0) old.push_back({w, index_id});
        // Grows the result to reach piece no × subs + subs - 1, whatever order the rows came in.
        // For p = 2 with 3 chains the size becomes 9: entries 0..5 stay 0 and 6..8 are the new
        // chains.
        if (chains.size() < static_cast<size_t>((no + 1) * subs)) chains.resize(static_cast<size_t>((no + 1) * subs));
        std::copy(g.begin(), g.end(), chains.begin() + no * subs);
    }
    return chains;
}

std::vector<uint32_t> add_idx_parti_row(const CataIndex* idx, int32_t no, int32_t count) {
    // Runs from the top down so that each target number is free. With count 4 and no 1 the moves
    // are 3 to 4, 2 to 3, 1 to 2, which leaves 1 vacant; upwards, row 1 would land on the still
    // occupied 2.
    for (int32_t p = count - 1; p >= no; --p) renumber(idx->db_id, idx->index_id, p, p + 1);
    // For a local index subparti_num is the table's, which load_table_partis sets to 1 without
    // subpartitions, so such a partition still gets one chain.
    const std::vector<uint32_t> g =
        new_chains(idx->db_id, idx->index_id, idx->subparti_num, idx->copy_num, idx->chunk_size);
    write_row(idx->db_id, idx->index_id, no, g);
    set_parti_num(idx->db_id, idx->index_id, count + 1);
    return g;
}

void drop_idx_parti_row(const CataIndex* idx, int32_t no, int32_t count) {
    const int32_t db = idx->db_id;
    const int32_t id = idx->index_id;
    {
        const ZVVar ik = part_int_key(id);
        const ZVVar pk = part_int_key(no);
        CScanPtr c = row_of(db, &ik, &pk);
        std::vector<OwnedStore> gone;
        // The chains must be read before the row is removed, as the row is where they are taken
        // from.
        for (const uint32_t g : get_part_chains(c.get()))
            if (g != 0) gone.push_back({g, id});
        c->remove();
        free_stores_at_commit(db, gone);
    }
    // Runs upwards, into the gap left by the removed row: with count 4 and no 1 the moves are 2 to
    // 1, then 3 to 2.
    for (int32_t p = no + 1; p < count; ++p) renumber(db, id, p, p - 1);
    set_parti_num(db, id, count - 1);
}

}  // namespace zv::catalog
