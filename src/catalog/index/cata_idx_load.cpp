// Index loading: one SYS_INDEXES row at a time into a record that a holder
// frees until the table owns it.
#include "catalog/index/cata_idx_load.h"

#include "access/bitmap/bmpidx.h"
#include "access/btree/btidx.h"
#include "access/fulltext/ftidx.h"
#include "access/fulltext/vocab.h"
#include "access/rtree/rtidx.h"
#include "catalog/dict/cata_sys_open.h"
#include "catalog/index/cata_index.h"
#include "catalog/part/cata_idx_gpart.h"
#include "catalog/part/cata_idx_part.h"
#include "catalog/part/cata_part.h"
#include "catalog/scan/cata_scan.h"
#include "catalog/table/cata_damage.h"
#include "runtime/error.h"

namespace zv::catalog {

namespace {

const CataTable* sys_indexes() { return cata_table(get_sys_table(0, "SYS_INDEXES")); }

// Frees the index being built unless the table lists it.
struct IndexHold {
    CataIndex* ci;
    CataTable* t;
    ~IndexHold() {
        if (!ci || t->org_index == ci) return;
        for (int i = 0; i < t->index_count; ++i)
            if (t->indexes[i] == ci) return;
        free_idx(ci);
    }
};

// The table columns a key-column text (PARTI_KEY, SUBPARTI_KEY) names;
// ERR_FIELD_NO_EXIST for a name the table does not have, catalog damage
// for an empty list.
std::vector<int32_t> own_key_cols(const CataTable* t, CScan* c, const char* column) {
    const char* text = get_field_str(c, column);
    std::vector<int32_t> cols;
    char tok[CATA_NAME_MAX + 1];
    int pos = 0;
    while (const char* name = text ? next_token(text, &pos, tok, static_cast<int>(sizeof tok)) : nullptr) {
        const int col = get_field_no(t, name);
        if (col < 0) rk_throw(LV_ERROR, ERR_FIELD_NO_EXIST, name);
        cols.push_back(col);
    }
    if (cols.empty()) raise_cata_damage(t->tab.name, "an index's partition key is empty");
    return cols;
}

// The names and bound texts of an index's own partition (or subpartition)
// rows, in their order.
std::vector<std::string> own_row_names(const std::vector<OwnIdxParti>& rows) {
    std::vector<std::string> out;
    for (const OwnIdxParti& r : rows) out.push_back(r.name);
    return out;
}
std::vector<std::string> own_row_vals(const std::vector<OwnIdxParti>& rows) {
    std::vector<std::string> out;
    for (const OwnIdxParti& r : rows) out.push_back(r.val);
    return out;
}

// The record of the current row, its items parsed and its storage opened.
CataIndex* load_index(CataTable* t, CScan* c) {
    const int32_t kind = get_field_i4(c, "INDEX_TYPE");
    if (kind < IDX_BTREE || kind > IDX_BITMAP) raise_cata_damage(t->tab.name, "an index has an unknown type");
    char* name = get_field_str(c, "INDEX_NAME");
    IndexHold hold{new_cata_index(t, get_field_i4(c, "INDEX_ID"), name, kind), t};
    CataIndex* ci = hold.ci;
    ci->is_unique = get_field_bool(c, "IS_UNIQUE");
    ci->is_primary = get_field_bool(c, "IS_PRIMARY");
    ci->parti_type = get_field_i4(c, "PARTI_TYPE");
    ci->is_local = ci->parti_type != 0 && get_field_bool(c, "IS_LOCAL");
    ci->subparti_type = get_field_i4(c, "SUBPARTI_TYPE");
    ci->copy_num = get_field_i4(c, "COPY_NUM");
    ci->chunk_size = get_field_i4(c, "CHUNK_SIZE");
    const int32_t parti_num = get_field_i4(c, "PARTI_NUM");
    std::vector<OwnIdxParti> own;
    if (ci->parti_type != 0 && !ci->is_local) {
        const int32_t sub_type = ci->subparti_type;
        if (ci->parti_type < PT_RANGE || ci->parti_type > PT_HASH || sub_type < PT_NONE || sub_type > PT_HASH ||
            (sub_type && ci->parti_type == PT_HASH))
            raise_cata_damage(t->tab.name, "an index has an unknown partitioning");
        own = read_own_idx_partis(ci->db_id, ci->index_id, parti_num, t->tab.name, true);
        set_own_partis(ci, ci->parti_type, own_key_cols(t, c, "PARTI_KEY"), own_row_names(own), own_row_vals(own));
        if (sub_type) {
            const std::vector<OwnIdxParti> subs = read_own_idx_subpartis(
                ci->db_id, ci->index_id, get_field_i4(c, "SUBPARTI_NUM"), t->tab.name);
            set_own_subpartis(ci, sub_type, own_key_cols(t, c, "SUBPARTI_KEY"), own_row_names(subs), own_row_vals(subs));
        }
        for (const OwnIdxParti& p : own)
            if (static_cast<int32_t>(p.chains.size()) != ci->subparti_num)
                raise_cata_damage(t->tab.name, "an index partition row does not match the subpartition count");
    } else if (ci->parti_type != 0) {
        if (ci->parti_type != t->tab.parti_type || parti_num != t->tab.parti_num ||
            ci->subparti_type != t->tab.subparti_type)
            raise_cata_damage(t->tab.name, "a local index is not partitioned like its table");
        share_table_partis(ci, t);
    }
    ci->word_len = get_field_i4(c, "WORD_LEN");
    ci->enable_trans = get_field_bool(c, "ENABLE_TRANS");
    char* keys = get_field_str(c, "KEYS");
    parse_index_keys(t, ci, keys);
    // An R-tree keeps one item whatever its text lists.
    if (kind != IDX_RTREE && ci->field_num != get_field_i4(c, "FIELD_NUM"))
        raise_cata_damage(t->tab.name, "an index's key list does not match its item count");
    if (kind == IDX_FULLTEXT) {
        if (ci->field_num != 1) raise_cata_damage(t->tab.name, "a full-text index has more than one key item");
        // A vocabulary that cannot be loaded leaves the index cutting
        // without one.
        set_ft_settings(ci, load_vocable_table(get_field_str(c, "VOCABLE")), ci->word_len);
    }
    if (!own.empty()) {
        for (int p = 0; p < ci->parti_num; ++p)
            for (int s = 0; s < ci->subparti_num; ++s)
                open_index_parti(ci, p * ci->subparti_num + s,
                                 own[static_cast<size_t>(p)].chains[static_cast<size_t>(s)]);
    } else if (ci->parti_type != 0) {
        const std::vector<uint32_t> chains =
            read_idx_partis(ci->db_id, ci->index_id, ci->parti_num, ci->subparti_num, t->tab.name);
        for (size_t p = 0; p < chains.size(); ++p) open_index_parti(ci, static_cast<int>(p), chains[p]);
    } else {
        open_index_parti(ci, 0, static_cast<uint32_t>(get_field_i4(c, "GSTO_NO")));
    }
    hold.ci = nullptr;
    return ci;
}

}  // namespace

void attach_index(CataTable* t, CataIndex* ci) {
    for (int i = 0; i < ci->idx.read_num; ++i) t->cols[ci->reads[i]].parti_key = true;
    for (int i = 0; !ci->is_local && i < ci->idx.own_key_num; ++i) t->cols[ci->idx.own_keys[i]].parti_key = true;
    // An index-organized table's first index holds its rows; the entries
    // of the others end with its key columns, which no unique key counts.
    int32_t unique_num = ci->field_num;
    if (t->tab.kind == TAB_IOT && !t->org_index) {
        t->org_index = ci;
        t->tab.org_index = &ci->idx;
    } else {
        if (t->tab.kind == TAB_IOT) unique_num -= t->org_index->field_num;
        if (unique_num < 1) raise_cata_damage(t->tab.name, "an index of an index-organized table lacks its key");
        add_table_index(t, ci);
    }
    if (ci->is_primary || ci->is_unique)
        add_table_cons(t, Constraint{CONS_UNIQUE, true, false, unique_num, ci->key_cols, ci});
}

namespace {

// Whether the entries a restart may leave in the index can be judged by
// the stored values of its key columns: a B-tree of a heap table over plain
// columns that never changed type.
bool sweepable(const CataTable* t, const CataIndex* ci) {
    if (t->tab.kind != TAB_HEAP || ci->idx.kind != IDX_BTREE || t->tab.temp_type) return false;
    for (int i = 0; i < ci->field_num; ++i)
        if (ci->items[i].expr || t->tab.fields[ci->items[i].col].history) return false;
    return true;
}

// Calls each with the cursor on every valid SYS_INDEXES row of the table.
template <class F>
void each_index_row(const CataTable* t, int32_t table_id, F each) {
    ZVVar key{};
    var_set<int32_t>(&key, table_id);
    CScanPtr c(new CScan(static_cast<int32_t>(t->tab.db_id), sys_indexes(), "TABLE_ID", &key, false));
    if (!c->begin()) return;
    while (c->next())
        if (get_field_bool(c.get(), "VALID")) each(c.get());
}

void open_index_row(CataTable* t, CScan* c) {
    // Once the table lists the index, it goes with the table.
    IndexHold hold{load_index(t, c), t};
    attach_index(t, hold.ci);
    if (sweepable(t, hold.ci)) want_btidx_sweep(&hold.ci->idx);
}

}  // namespace

const char* index_kind_name(int32_t kind) {
    switch (kind) {
        case IDX_BTREE: return "B-tree";
        case IDX_RTREE: return "R-tree";
        case IDX_FULLTEXT: return "full-text";
        case IDX_BITMAP: return "bitmap";
        default: return "unknown";
    }
}

void open_index_parti(CataIndex* ci, int piece, uint32_t gstore) {
    if (ci->idx.kind == IDX_BITMAP) return open_bmpidx_parti(&ci->bt, piece, gstore);
    if (ci->idx.kind == IDX_RTREE) return open_rtidx_parti(&ci->bt, piece, gstore);
    if (ci->idx.kind == IDX_FULLTEXT) return open_ftidx_parti(&ci->bt, piece, gstore);
    if (ci->idx.kind != IDX_BTREE) rk_throw(LV_ERROR, ERR_NO_SUPPORT_IDX, index_kind_name(ci->idx.kind));
    open_btidx_parti(&ci->bt, piece, gstore);
}

void open_table_indexes(CataTable* t, int32_t table_id) {
    // An index-organized table's organizing index is its first, made with
    // the table; it is hung before the others, whose entries lead to the
    // rows it holds.
    int32_t first = 0;
    if (t->tab.kind == TAB_IOT)
        each_index_row(t, table_id, [&](CScan* c) {
            const int32_t id = get_field_i4(c, "INDEX_ID");
            if (!first || id < first) first = id;
        });
    each_index_row(t, table_id, [&](CScan* c) {
        if (get_field_i4(c, "INDEX_ID") == first) open_index_row(t, c);
    });
    each_index_row(t, table_id, [&](CScan* c) {
        if (get_field_i4(c, "INDEX_ID") != first) open_index_row(t, c);
    });
}

}  // namespace zv::catalog
