// Routing over a global index's own partitions and subpartitions: its
// layouts handed to the one search of cata_part_layout.cpp, which tables
// use as well.
#include "catalog/index/cata_index.h"
#include "catalog/part/cata_idx_gpart.h"
#include "catalog/part/cata_part.h"
#include "catalog/part/cata_part_layout.h"

namespace zv::catalog {

// The layout borrows the index's arrays, so it is valid only as long as idx. Since
// share_table_partis fills the same fields, an index given its layout that way is read alike.
PartiLayout index_parti_layout(const CataIndex* idx) {
    return PartiLayout{idx->parti_type, idx->parti_num, idx->parti_key_num, idx->parti_keys, idx->parti_bounds};
}

// Key columns are column numbers of the table, hence the table's descriptor is needed to pick them
// out of rec.
int get_parti_no(const CataIndex* idx, const Record* rec) {
    return layout_route_row(index_parti_layout(idx), &idx->table->tab, rec);
}

PartiLayout index_subparti_layout(const CataIndex* idx) {
    // The count is forced to 0 without a subpartition type, because subparti_num can be 1 in that
    // case.
    return PartiLayout{idx->subparti_type, idx->subparti_type ? idx->subparti_num : 0, idx->subparti_key_num,
                       idx->subparti_keys, idx->subparti_bounds};
}

int get_subparti_no(const CataIndex* idx, const Record* rec) {
    // Answering 0 keeps the piece number p × count + s valid when each partition is a single
    // piece.
    if (!idx->subparti_type) return 0;
    return layout_route_row(index_subparti_layout(idx), &idx->table->tab, rec);
}

bool test_subparti_cond(const CataIndex* idx, const Key* low, const Key* high, int k, int n,
                        const RangeStrict* strict) {
    return layout_may_hold(index_subparti_layout(idx), low, high, k, n, strict);
}

int get_parti_no(const CataIndex* idx, const Key* key) { return layout_route_key(index_parti_layout(idx), key); }

int parti_bound_cmp(const CataIndex* idx, const Key* key, int p) {
    return layout_bound_cmp(index_parti_layout(idx), key, p);
}

bool test_parti_cond(const CataIndex* idx, const Key* low, const Key* high, int k, int n, const RangeStrict* strict) {
    return layout_may_hold(index_parti_layout(idx), low, high, k, n, strict);
}
int find_parti(const CataIndex* idx, const char* name) {
    // An index without partitions or names, or a null name, finds nothing.
    if (!idx->parti_type || !idx->parti_names || !name) return -1;
    for (int p = 0; p < idx->parti_num; ++p)
        if (idx->parti_names[p] && cata_name_eq(idx->parti_names[p], name)) return p;
    return -1;
}

}  // namespace zv::catalog
