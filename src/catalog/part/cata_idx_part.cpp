// Rows of local index partitions. Renumbering moves one row at a time,
// each found again by its number, so no cursor walks rows it changed (as
// the table's partition rows do).
#include "catalog/part/cata_idx_part.h"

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

namespace {

uint32_t new_chain(int32_t db, int32_t index_id, int32_t copies, int32_t chunk) {
    const uint32_t g = create_gstore(static_cast<uint32_t>(index_id), copies > 0 ? copies : 1, chunk, STO_DATA);
    free_store_on_abort(db, g, index_id);
    return g;
}

void write_row(int32_t db, int32_t index_id, int32_t no, uint32_t g) {
    const CataTable* t = part_sys_table("SYS_IDX_PARTIS");
    Record* r = new_cata_row(t);
    set_field_i4(r, t, "DB_ID", db);
    set_field_i4(r, t, "INDEX_ID", index_id);
    set_field_i4(r, t, "PARTI_NO", no);
    set_field_i4(r, t, "GSTO_NOS", static_cast<int32_t>(g));
    insert_table_row(&t->tab, r);
}

// A cursor for update on the row of the index (ik) and partition (pk);
// damage when it is missing.
CScanPtr row_of(int32_t db, const ZVVar* ik, const ZVVar* pk) {
    CScanPtr c(new CScan(db, part_sys_table("SYS_IDX_PARTIS"), "INDEX_ID", ik, true));
    c->add_key("PARTI_NO", pk);
    if (!c->begin() || !c->next()) raise_cata_damage("SYS_IDX_PARTIS", "an index partition row is missing");
    return c;
}

void renumber(int32_t db, int32_t index_id, int32_t from, int32_t to) {
    set_part_row_i4(db, "SYS_IDX_PARTIS", "INDEX_ID", index_id, from, "PARTI_NO", to,
                    "an index partition row is missing");
}

void set_parti_num(int32_t db, int32_t index_id, int32_t n) {
    set_part_row_i4(db, "SYS_INDEXES", "INDEX_ID", index_id, -1, "PARTI_NUM", n,
                    "a partitioned index's row is missing");
}

}  // namespace

void share_table_partis(CataIndex* idx, const CataTable* t) {
    idx->is_local = true;
    idx->parti_type = t->tab.parti_type;
    idx->parti_num = t->tab.parti_num;
    idx->parti_key_num = t->tab.parti_key_num;
    idx->parti_keys = const_cast<int32_t*>(t->tab.parti_keys);
    idx->parti_names = const_cast<const char**>(t->tab.parti_names);
    idx->parti_bounds = t->parti_bounds;
    idx->subparti_type = 0;
    idx->subparti_num = 1;
}

std::vector<uint32_t> write_idx_partis(int32_t db, int32_t index_id, int32_t count, int32_t copies, int32_t chunk) {
    std::vector<uint32_t> chains;
    for (int32_t p = 0; p < count; ++p) {
        chains.push_back(new_chain(db, index_id, copies, chunk));
        write_row(db, index_id, p, chains.back());
    }
    return chains;
}

std::vector<uint32_t> read_idx_partis(int32_t db, int32_t index_id, int32_t count, const char* table) {
    std::vector<uint32_t> chains;
    for (const OwnIdxParti& p : read_own_idx_partis(db, index_id, count, table, false)) chains.push_back(p.gstore);
    return chains;
}

void delete_idx_parti_rows(int32_t db, int32_t index_id, std::vector<OwnedStore>& stores) {
    const ZVVar ik = part_int_key(index_id);
    CScanPtr c(new CScan(db, part_sys_table("SYS_IDX_PARTIS"), "INDEX_ID", &ik, true));
    if (!c->begin()) return;
    while (c->next()) {
        const int32_t g = get_field_i4(c.get(), "GSTO_NOS");
        if (g != 0) stores.push_back({static_cast<uint32_t>(g), index_id});
        c->remove();
    }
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
                if (p < 0 || no == p) nos.push_back(no);
            }
    }
    std::vector<uint32_t> chains;
    const CataTable* t = part_sys_table("SYS_IDX_PARTIS");
    for (const int32_t no : nos) {
        const ZVVar ik = part_int_key(index_id);
        const ZVVar pk = part_int_key(no);
        CScanPtr c = row_of(db, &ik, &pk);
        const int32_t was = get_field_i4(c.get(), "GSTO_NOS");
        const uint32_t g = new_chain(db, index_id, copies, chunk);
        Record* r = new_cata_row(t);
        set_field_i4(r, t, "GSTO_NOS", static_cast<int32_t>(g));
        c->update(r);
        if (was != 0) old.push_back({static_cast<uint32_t>(was), index_id});
        if (chains.size() <= static_cast<size_t>(no)) chains.resize(static_cast<size_t>(no) + 1);
        chains[static_cast<size_t>(no)] = g;
    }
    return chains;
}

uint32_t add_idx_parti_row(const CataIndex* idx, int32_t no, int32_t count) {
    for (int32_t p = count - 1; p >= no; --p) renumber(idx->db_id, idx->index_id, p, p + 1);
    const uint32_t g = new_chain(idx->db_id, idx->index_id, idx->copy_num, idx->chunk_size);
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
        const int32_t g = get_field_i4(c.get(), "GSTO_NOS");
        c->remove();
        if (g != 0) free_stores_at_commit(db, {{static_cast<uint32_t>(g), id}});
    }
    for (int32_t p = no + 1; p < count; ++p) renumber(db, id, p, p - 1);
    set_parti_num(db, id, count - 1);
}
