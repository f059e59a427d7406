// The rows of the global store tables, from the cache of global store
// records: this node's whole cache, or what a master lists of its groups.
#include "access/gstore/gstore_rows.h"

#include "access/gstore/gstore_int.h"
#include "access/gstore/gstore_node.h"

namespace zv::access {

namespace {

std::vector<GStoreRow> rows_of(const std::vector<GStore>& recs) {
    std::vector<GStoreRow> out;
    out.reserve(recs.size());
    for (const GStore& g : recs) out.push_back(gstore_row(g));
    return out;
}

}  // namespace

// The order here must match the order of the values in gstore_row, since names and values are
// paired by position alone.
const char* const gstore_row_cols[GSTORE_ROW_COLS] = {
    "GSTO_NO",    "HEAD_NO",    "NEXT_NO",   "SPLIT_NUM", "STORE_STA", "STORE_NUM", "NODE_ID1",
    "NODE_ID2",   "NODE_ID3",   "STORE_NO1", "STORE_NO2", "STORE_NO3", "LSN"};

// The unsigned fields are cast to int32_t, so a value with the top bit set shows as negative: an
// lsn of 0x80000001 becomes -2147483647.
GStoreRow gstore_row(const GStore& g) {
    return GStoreRow{{static_cast<int32_t>(g.gsto_no), static_cast<int32_t>(g.head_no),
                      static_cast<int32_t>(g.next_no), gsto_split_num(g), gsto_states(g), gsto_store_num(g),
                      g.node_id[0], g.node_id[1], g.node_id[2], static_cast<int32_t>(g.store_no[0]),
                      static_cast<int32_t>(g.store_no[1]), static_cast<int32_t>(g.store_no[2]),
                      static_cast<int32_t>(g.lsn)}};
}

std::vector<GStore> get_master_gstores() {
    std::vector<GStore> out;
    for (uint32_t k = 0; k < gsto_master_num(); ++k)
        if (gsto_space(k)) cached_gstores(k, true, out);
    return out;
}

std::vector<GStoreRow> sys_gstores_rows_maker(uint32_t db_id) {
    // Numbering starts at 1: with 3 masters, db_id 3 gives group 2 and db_id 4 wraps to group 0.
    // The master count must not be 0.
    const uint32_t group = (db_id - 1) % gsto_master_num();
    const uint16_t master = gsto_active_master(group);
    // The group only picks which master answers; the list covers every group whose directory is
    // open here.
    if (master == gsto_self()) return rows_of(get_master_gstores());
    std::vector<GStore> recs;
    // With no remote entry set, recs stays empty and the table shows no rows.
    if (auto get = gsto_remote().get_gstores) get(master, &recs);
    return rows_of(recs);
}

std::vector<GStoreRow> sys_lgstores_rows_maker() {
    std::vector<GStore> recs;
    // Unlike get_master_gstores, this does not ask for an open directory, so records cached from
    // other masters' groups are listed too.
    for (uint32_t k = 0; k < gsto_master_num(); ++k) cached_gstores(k, false, recs);
    return rows_of(recs);
}

}  // namespace zv::access
