// Index definition: the checks of a new index against its table, the row,
// the store and the row-by-row build; then the single-column rewrites of
// the row; then the drop of the row and of a named index with the key
// constraint rows it backs.
#include "catalog/index/cata_idx_def.h"
#include "catalog/table/cata_tab_open.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "access/btree/btidx.h"
#include "access/fulltext/doc_words.h"
#include "access/fulltext/ftidx.h"
#include "access/fulltext/vocab.h"
#include "access/gstore/gstore.h"
#include "access/iot/iot_index.h"
#include "access/rtree/rtidx.h"
#include "access/store/store.h"
#include "catalog/auth/auth_check.h"
#include "catalog/cache/cata_cache.h"
#include "catalog/cache/cata_close.h"
#include "catalog/cons/cata_cons.h"
#include "catalog/cons/cata_cons_maint.h"
#include "catalog/dep/cata_dep.h"
#include "catalog/dict/cata_sys_open.h"
#include "catalog/ids/cata_ids.h"
#include "catalog/index/cata_idx_load.h"
#include "catalog/index/cata_index.h"
#include "catalog/obj/cata_obj.h"
#include "catalog/part/cata_idx_gpart.h"
#include "catalog/part/cata_idx_part.h"
#include "catalog/scan/cata_scan.h"
#include "catalog/table/cata_damage.h"
#include "catalog/table/cata_store_free.h"
#include "catalog/table/cata_temp.h"
#include "exec/scan/isrc.h"
#include "runtime/error.h"
#include "runtime/setup.h"
#include "runtime/sys_state.h"
#include "runtime/thd.h"
#include "runtime/zv_assert.h"
#include "txn/lock/glock.h"
#include "types/charset/cs_convert.h"
#include "types/type_table.h"

namespace zv::catalog {

namespace {

constexpr int32_t KEY_WIDTH_MAX = 1024;
constexpr int32_t DEFAULT_CHUNK = 0x800000;

const CataTable* indexes_table() {
    const Table* t = get_sys_table(0, "SYS_INDEXES");
    ZV_ASSERT(t);
    return cata_table(t);
}

bool word_is(const std::string& w, const char* upper) {
    if (w.size() != std::strlen(upper)) return false;
    for (size_t i = 0; i < w.size(); ++i) {
        char c = w[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != upper[i]) return false;
    }
    return true;
}

bool spatial(int32_t type_id) {
    return type_id >= type_num(TypeID::Geometry) && type_id <= type_num(TypeID::Polygon);
}

bool is_func(const IndexDef& d, size_t k) { return k < d.funcs.size() && d.funcs[k]; }

// The width column col adds to a key, its type checked comparable
// (ERR_NO_COMP_FUNC).
int32_t key_column_width(const CataTable* t, int col) {
    const Field& f = t->tab.fields[col];
    const TType* ty = type_by_id(static_cast<TypeID>(f.type_id));
    if (!ty || !ty->cmp) rk_throw(LV_ERROR, ERR_NO_COMP_FUNC, f.name ? f.name : "");
    return f.type_id == type_num(TypeID::Char) ? (f.decl_len > 0 ? f.decl_len : 1) : 8;
}

// The key's column numbers, checked against the table (-1 for a function
// item); raises on the first fault. Function items add nothing to the
// width.
std::vector<int> key_columns(const CataTable* t, const IndexDef& d) {
    std::vector<int> cols;
    int32_t width = 0;
    for (size_t k = 0; k < d.cols.size(); ++k) {
        if (is_func(d, k)) {
            cols.push_back(-1);
            continue;
        }
        const std::string& name = d.cols[k];
        const int col = get_field_no(t, name.c_str());
        if (col < 0) rk_throw(LV_ERROR, ERR_FIELD_NO_EXIST, name.c_str());
        width += key_column_width(t, col);
        cols.push_back(col);
    }
    if (width > KEY_WIDTH_MAX) rk_throw(LV_ERROR, ERR_KEY_TOO_LONG);
    return cols;
}

// The table columns of names (ERR_FIELD_NO_EXIST for one it lacks).
std::vector<int32_t> column_numbers(const CataTable* t, const std::vector<std::string>& names) {
    std::vector<int32_t> cols;
    for (const std::string& k : names) {
        const int col = get_field_no(t, k.c_str());
        if (col < 0) rk_throw(LV_ERROR, ERR_FIELD_NO_EXIST, k.c_str());
        cols.push_back(col);
    }
    return cols;
}

// The keys text of a definition: columns quoted, function keys as written.
std::string def_key_text(const IndexDef& d) {
    std::string out;
    for (size_t k = 0; k < d.cols.size(); ++k) {
        if (k) out += ',';
        out += is_func(d, k) ? d.cols[k] : key_text({d.cols[k]});
    }
    return out;
}

// A B-tree index of t over keys, its items analysed (the function keys'
// errors raised here), not yet open on a store; freed by the caller.
CataIndex* formed_index(CataTable* t, int32_t id, const char* name, const std::string& keys,
                        int32_t kind = IDX_BTREE) {
    CataIndex* ci = new_cata_index(t, id, name, kind);
    try {
        parse_index_keys(t, ci, keys.c_str());
    } catch (...) {
        free_idx(ci);
        throw;
    }
    return ci;
}

// An R-tree's key: one plain spatial column, not unique.
void check_rtree_key(const CataTable* t, const IndexDef& d) {
    if (d.cols.size() != 1 || is_func(d, 0)) rk_throw(LV_ERROR, ERR_RT_ONE_FIELD);
    const int col = get_field_no(t, d.cols[0].c_str());
    if (col < 0) rk_throw(LV_ERROR, ERR_FIELD_NO_EXIST, d.cols[0].c_str());
    const Field& f = t->tab.fields[col];
    if (!spatial(f.type_id)) {
        const TType* ty = type_by_id(static_cast<TypeID>(f.type_id));
        rk_throw(LV_ERROR, TYPE_CANT_RT, ty && ty->name ? ty->name : "?", f.name ? f.name : "");
    }
    if (d.unique || d.primary) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
}

// A full-text index's key: one plain text or character large-object column,
// not unique; one piece of a stored table.
void check_ft_key(const CataTable* t, const IndexDef& d) {
    if (d.cols.size() != 1) rk_throw(LV_ERROR, TANTO_FT_FIELD);
    if (is_func(d, 0)) rk_throw(LV_ERROR, ERR_FT_FUNC_KEY);
    const int col = get_field_no(t, d.cols[0].c_str());
    if (col < 0) rk_throw(LV_ERROR, ERR_FIELD_NO_EXIST, d.cols[0].c_str());
    const Field& f = t->tab.fields[col];
    if (f.type_id != type_num(TypeID::Char) && f.type_id != type_num(TypeID::Clob)) {
        const TType* ty = type_by_id(static_cast<TypeID>(f.type_id));
        rk_throw(LV_ERROR, TYPE_CANT_FT, ty && ty->name ? ty->name : "?", f.name ? f.name : "");
    }
    if (d.unique || d.primary || t->tab.parti_type || t->tab.temp_type || d.own.type != PT_NONE)
        rk_throw(LV_ERROR, ERR_NO_SUPPORT);
}

// The vocabulary a new full-text index names, loaded (null: none named);
// a name that is no identifier or a vocabulary that cannot be loaded is
// refused here rather than leaving the index cutting without it.
const VocableTable* ft_vocab(const IndexDef& d) {
    if (d.vocab.empty()) return nullptr;
    return need_vocable_table(d.vocab.c_str());
}

// The word length a full-text index keeps: the one given, else, without a
// vocabulary, the default (an index of length 0 would keep no word).
int32_t ft_word_len(const IndexDef& d) {
    if (d.word_len > 0) return d.word_len;
    return d.vocab.empty() ? FT_DEFAULT_WORD_LEN : 0;
}

// The kind of index d asks for: B-tree, bitmap, full text, or R-tree
// (RTREE, or DEFAULT on a spatial column).
int32_t check_kind(const CataTable* t, const IndexDef& d) {
    if (word_is(d.kind, "BTREE")) return IDX_BTREE;
    if (word_is(d.kind, "BITMAP")) {
        // A bitmap index checks no key and is one piece of a stored table.
        if (d.unique || d.primary || t->tab.parti_type || t->tab.temp_type || d.own.type != PT_NONE)
            rk_throw(LV_ERROR, ERR_NO_SUPPORT);
        return IDX_BITMAP;
    }
    if (word_is(d.kind, "DEFAULT")) {
        // A function key's result type decides once the key is analysed.
        if (d.cols.empty() || is_func(d, 0)) return IDX_BTREE;
        const int col = get_field_no(t, d.cols[0].c_str());
        if (col < 0) rk_throw(LV_ERROR, ERR_FIELD_NO_EXIST, d.cols[0].c_str());
        if (!spatial(t->tab.fields[col].type_id)) return IDX_BTREE;
        check_rtree_key(t, d);
        return IDX_RTREE;
    }
    if (word_is(d.kind, "RTREE")) {
        check_rtree_key(t, d);
        return IDX_RTREE;
    }
    if (word_is(d.kind, "FULL_TEXT") || word_is(d.kind, "FULLTEXT")) {
        check_ft_key(t, d);
        return IDX_FULLTEXT;
    }
    rk_throw(LV_ERROR, ERR_NO_SUPPORT_IDX, d.kind.c_str());
}

// The columns of d's key, checked as its kind needs.
std::vector<int> kind_key_columns(const CataTable* t, const IndexDef& d, int32_t kind) {
    if (kind != IDX_RTREE && kind != IDX_FULLTEXT) return key_columns(t, d);
    return {get_field_no(t, d.cols[0].c_str())};
}

// Whether the index follows its table's partitions (IndexDef::parti_mode).
bool is_local_layout(const CataTable* t, const IndexDef& d, const std::vector<int>& cols) {
    if (!t->tab.parti_type || t->tab.temp_type || d.parti_mode == 1) return false;
    if (!d.unique && !d.primary) return true;
    // A unique key is checked within one partition only when the key
    // decides the partition.
    const int n = t->tab.parti_key_num;
    bool prefix = static_cast<int>(cols.size()) >= n;
    for (int i = 0; prefix && i < n; ++i) prefix = cols[static_cast<size_t>(i)] == t->tab.parti_keys[i];
    if (!prefix && d.parti_mode == 0) rk_throw(LV_ERROR, ERR_PARTI_KEY_NOT_IDX);
    return prefix;
}

void reg_index_info(int32_t db, const CataTable* t, int32_t index_id, const IndexDef& d, uint32_t gstore,
                    const std::string& keys, int32_t copies, int32_t chunk, bool local, bool own,
                    int32_t kind = IDX_BTREE) {
    const CataTable* it = indexes_table();
    Record* r = new_cata_row(it);
    set_field_i4(r, it, "DB_ID", db);
    set_field_i4(r, it, "TABLE_ID", static_cast<int32_t>(t->tab.id));
    set_field_i4(r, it, "INDEX_ID", index_id);
    set_field_dbstr(r, it, "INDEX_NAME", d.name.c_str());
    set_field_i4(r, it, "INDEX_TYPE", kind);
    const std::string parti_key = own ? form_parti_key_str(d.own.keys) : std::string();
    const std::string sub_key = own && d.own.sub_type ? form_parti_key_str(d.own.sub_keys) : std::string();
    if (own) {
        set_field_i4(r, it, "PARTI_TYPE", d.own.type);
        set_field_i4(r, it, "PARTI_NUM", static_cast<int32_t>(d.own.names.size()));
        set_field_str(r, it, "PARTI_KEY", parti_key.c_str());
        set_field_i4(r, it, "SUBPARTI_TYPE", d.own.sub_type);
        set_field_i4(r, it, "SUBPARTI_NUM", d.own.sub_type ? static_cast<int32_t>(d.own.sub_names.size()) : 1);
        if (d.own.sub_type) set_field_str(r, it, "SUBPARTI_KEY", sub_key.c_str());
    } else {
        set_field_i4(r, it, "PARTI_TYPE", local ? t->tab.parti_type : 0);
        set_field_i4(r, it, "PARTI_NUM", local ? t->tab.parti_num : 1);
        set_field_i4(r, it, "SUBPARTI_TYPE", local ? t->tab.subparti_type : 0);
        set_field_i4(r, it, "SUBPARTI_NUM", local ? t->tab.subparti_num : 1);
    }
    set_field_i4(r, it, "GSTO_NO", static_cast<int32_t>(gstore));
    set_field_i4(r, it, "COPY_NUM", copies);
    set_field_i4(r, it, "CHUNK_SIZE", chunk);
    set_field_i4(r, it, "FIELD_NUM", static_cast<int32_t>(d.cols.size()));
    set_field_str(r, it, "KEYS", keys.c_str());
    if (kind == IDX_FULLTEXT) {
        if (!d.vocab.empty()) set_field_str(r, it, "VOCABLE", d.vocab.c_str());
        if (!d.filter.empty()) set_field_str(r, it, "FILTER", d.filter.c_str());
        if (!d.lexer.empty()) set_field_str(r, it, "LEXER", d.lexer.c_str());
    }
    set_field_i4(r, it, "WORD_LEN", kind == IDX_FULLTEXT ? ft_word_len(d) : 0);
    set_field_bool(r, it, "ENABLE_TRANS", false);
    set_field_i8(r, it, "CREATE_TIME", sys_time_us.load());
    set_field_bool(r, it, "IS_PRIMARY", d.primary);
    set_field_bool(r, it, "IS_UNIQUE", d.unique || d.primary);
    set_field_bool(r, it, "IS_LOCAL", local);
    set_field_bool(r, it, "IS_SYS", static_cast<int32_t>(curr_thd()->user_id) < 0);
    set_field_bool(r, it, "NOLOGGING", false);
    set_field_bool(r, it, "VALID", false);
    insert_table_row(&it->tab, r);
}

// The sorted build reads stored row images as they are: rows stored before
// a column's type or default changed go through the scan that converts
// them.
bool stored_as_defined(const CataTable* t) {
    for (int32_t i = 0; i < t->tab.field_num; ++i)
        if (t->tab.fields[i].has_history) return false;
    return true;
}

// Adds an entry for every row of t (every version an open transaction may
// still reach), refusing a key two live rows hold when the index is unique.
// An unpartitioned index is built from its sorted rows, its pages written
// whole: sorted in memory up to the work memory limit (max_sga_mem), in
// runs on temporary files past it. The pieces of a partitioned index,
// which are routed by their keys, take their rows one by one.
void build_rows(CataTable* t, CataIndex* ci) {
    if (t->tab.kind == TAB_IOT) {
        // Its organizing index is made empty with the table.
        if (!t->org_index) return;
        return fill_iot_index(&t->tab, &ci->idx, ci->is_unique ? ci->field_num - t->org_index->field_num : 0);
    }
    if (ci->idx.kind == IDX_BITMAP) return fill_index_rows(&t->tab, &ci->idx, false);
    if (ci->idx.kind == IDX_RTREE) {
        build_rtree_index(&ci->idx, &t->tab);
        return;
    }
    if (ci->idx.kind == IDX_FULLTEXT) return build_fullt_index(&ci->idx, &t->tab);
    const uint64_t limit = g_max_sga_mem > 0 ? uint64_t{static_cast<uint32_t>(g_max_sga_mem)} << 20 : 0;
    if (ci->parti_type == 0 && stored_as_defined(t)) {
        build_btree_index(&ci->idx, &t->tab, BtBuildWay::Auto, limit);
        return;
    }
    fill_index_rows(&t->tab, &ci->idx, ci->is_unique);
}

// Rewrites the first row of the index with set(row) applied.
template <class F>
void update_index_row(int32_t db, int32_t index_id, F set) {
    const CataTable* it = indexes_table();
    ZVVar key{};
    var_set<int32_t>(&key, index_id);
    CScanPtr c(new CScan(db, it, "INDEX_ID", &key, true));
    if (!c->begin() || !c->next()) return;
    Record* r = new_cata_row(it);
    set(r, it);
    c->update(r);
}

}  // namespace

int32_t get_index_id(int32_t db, int32_t table_id, const char* name) {
    if (!name) return 0;
    ZVVar key{};
    var_set<int32_t>(&key, table_id);
    CScanPtr c(new CScan(db, indexes_table(), "TABLE_ID", &key, false));
    if (c->begin())
        while (c->next()) {
            const char* n = get_field_str(c.get(), "INDEX_NAME");
            if (n && cata_name_eq(n, name)) return get_field_i4(c.get(), "INDEX_ID");
        }
    return 0;
}

std::string form_idx_key(const CataIndex* idx) {
    std::string out;
    for (int i = 0; i < idx->field_num; ++i) {
        if (i) out += ',';
        const IndexItem& it = idx->items[i];
        out += it.expr ? std::string(it.text ? it.text : "") : key_text({idx->table->tab.fields[it.col].name});
    }
    return out;
}

namespace {

// text with each quoted name equal to from (quotes included) in the
// arguments, after the first '(', replaced by to; string literals stay.
std::string rename_in_args(const std::string& text, const std::string& from, const std::string& to) {
    size_t i = text.find('(');
    if (i == std::string::npos) return text;
    std::string out = text.substr(0, i);
    while (i < text.size()) {
        const char c = text[i];
        if (c == '\'' || c == '"') {
            // A quoted run, its doubled quotes inside.
            size_t j = i + 1;
            for (; j < text.size(); ++j)
                if (text[j] == c) {
                    if (j + 1 < text.size() && text[j + 1] == c) ++j;
                    else break;
                }
            const std::string run = text.substr(i, j + 1 - i);
            out += c == '"' && run == from ? to : run;
            i = j + 1;
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

}  // namespace

bool idx_reads_column(const CataIndex* idx, int32_t col) {
    for (int32_t i = 0; i < idx->idx.read_num; ++i)
        if (idx->reads[i] == col) return true;
    return false;
}

std::string renamed_idx_key(const CataIndex* idx, int32_t col, const char* new_name) {
    const std::string from = key_text({idx->table->tab.fields[col].name});
    const std::string to = key_text({new_name});
    std::string out;
    for (int i = 0; i < idx->field_num; ++i) {
        if (i) out += ',';
        const IndexItem& it = idx->items[i];
        if (!it.expr) {
            out += it.col == col ? to : key_text({idx->table->tab.fields[it.col].name});
            continue;
        }
        bool reads = false;
        for (int k = 0; k < it.ref_count; ++k) reads = reads || it.refs[k] == col;
        out += reads ? rename_in_args(it.text ? it.text : "", from, to) : std::string(it.text ? it.text : "");
    }
    return out;
}

namespace {

// The definition of a further index of an index-organized table: a plain
// B-tree whose entries end with the table's key columns, by which they
// find their rows wherever splits have moved them. Other kinds, function
// keys and partitions of its own are refused.
IndexDef iot_index_def(const CataTable* t, const IndexDef& d) {
    const int32_t kind = check_kind(t, d);
    const bool funcs = std::find(d.funcs.begin(), d.funcs.end(), true) != d.funcs.end();
    const char* refused = kind != IDX_BTREE ? index_kind_name(kind)
                          : funcs           ? "function-based"
                          : d.own.type != PT_NONE ? "partitioned"
                                                : nullptr;
    if (refused) rk_throw(LV_ERROR, ERR_NO_SUPPORT_IDX, (std::string(refused) + " on an index-organized table").c_str());
    IndexDef out = d;
    const CataIndex* org = t->org_index;
    for (int i = 0; i < org->field_num; ++i) out.cols.push_back(t->tab.fields[org->items[i].col].name);
    out.funcs.clear();
    return out;
}

}  // namespace

int32_t create_index(int32_t db, CataTable* t, const IndexDef& given) {
    const IndexDef& d = t->tab.kind == TAB_IOT && t->org_index ? iot_index_def(t, given) : given;
    const int32_t kind = check_kind(t, d);
    if (d.cols.empty()) rk_throw(LV_ERROR, ERR_FIELD_NO_EXIST, "");
    const VocableTable* voc = kind == IDX_FULLTEXT ? ft_vocab(d) : nullptr;
    const bool local = is_local_layout(t, d, kind_key_columns(t, d, kind));
    const std::string keys = def_key_text(d);
    // Function keys are analysed before anything is written.
    if (std::find(d.funcs.begin(), d.funcs.end(), true) != d.funcs.end()) {
        CataIndex* probe = formed_index(t, 0, d.name.c_str(), keys);
        // A DEFAULT index on a spatial function result would be an R-tree.
        const bool spatial_key = spatial(probe->items[0].type_id) && word_is(d.kind, "DEFAULT");
        free_idx(probe);
        if (spatial_key) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    }
    const int32_t table_id = static_cast<int32_t>(t->tab.id);
    if (get_index_id(db, table_id, d.name.c_str())) rk_throw(LV_ERROR, ERR_OBJ_NAME_USED, d.name.c_str(), "Index");
    const int32_t copies = d.copies > 0 ? d.copies : t->copy_num > 0 ? t->copy_num : 1;
    const int32_t chunk = d.chunk > 0 ? d.chunk : t->chunk_size > 0 ? t->chunk_size : DEFAULT_CHUNK;
    const int32_t id = alloc_oid(db);
    // The index's own partitions and subpartitions: their key columns by
    // number.
    const bool own = d.own.type != PT_NONE && !t->tab.temp_type;
    const std::vector<int32_t> own_cols = own ? column_numbers(t, d.own.keys) : std::vector<int32_t>();
    const std::vector<int32_t> sub_cols = own ? column_numbers(t, d.own.sub_keys) : std::vector<int32_t>();
    const bool own_subs = own && d.own.sub_type != PT_NONE;
    std::vector<uint32_t> chains;
    if (local) {
        chains = write_idx_partis(db, id, t->tab.parti_num, t->tab.subparti_num, copies, chunk);
    } else if (own) {
        const auto subs = own_subs ? static_cast<int32_t>(d.own.sub_names.size()) : 1;
        chains = write_own_idx_partis(db, id, d.own.names, d.own.vals, subs, copies, chunk);
        if (own_subs) write_own_idx_subpartis(db, id, d.own.sub_names, d.own.sub_vals);
    } else if (!t->tab.temp_type) {
        chains.push_back(create_gstore(static_cast<uint32_t>(id), copies, chunk, STO_DATA));
        free_store_on_abort(db, chains[0], id);
    }
    // A global temporary table's index is stored by each session's copy
    // (cata_temp.h), which loads it anew.
    undo_reg_open_obj(db, table_id);
    reg_index_info(db, t, id, d, chains.empty() || local || own ? 0 : chains[0], keys, copies, chunk, local, own,
                   kind);
    if (t->tab.first_gstores && !t->tab.temp_type) {
        CataIndex* ci = new_cata_index(t, id, d.name.c_str(), kind);
        try {
            ci->is_unique = d.unique || d.primary;
            ci->is_primary = d.primary;
            ci->copy_num = copies;
            ci->chunk_size = chunk;
            if (local) share_table_partis(ci, t);
            if (own) set_own_partis(ci, d.own.type, own_cols, d.own.names, d.own.vals);
            if (own_subs) set_own_subpartis(ci, d.own.sub_type, sub_cols, d.own.sub_names, d.own.sub_vals);
            parse_index_keys(t, ci, keys.c_str());
            if (kind == IDX_FULLTEXT) set_ft_settings(ci, voc, ft_word_len(d));
            for (size_t p = 0; p < chains.size(); ++p) open_index_parti(ci, static_cast<int>(p), chains[p]);
            build_rows(t, ci);
        } catch (...) {
            free_idx(ci);
            throw;
        }
        free_idx(ci);
    }
    set_index_valid(db, id, true);
    close_cached_obj(db, table_id);
    return id;
}

void create_temp_index(int32_t db, CataTable* t, const IndexDef& d) {
    const int32_t kind = check_kind(t, d);
    if (d.cols.empty()) rk_throw(LV_ERROR, ERR_FIELD_NO_EXIST, "");
    kind_key_columns(t, d, kind);
    if (get_index(t, d.name.c_str())) rk_throw(LV_ERROR, ERR_OBJ_NAME_USED, d.name.c_str(), "Index");
    CataIndex* ci = formed_index(t, alloc_temp_oid(db), d.name.c_str(), def_key_text(d), kind);
    // Until the table lists it, the index and its store are dropped here.
    struct Hold {
        CataIndex* ci;
        int32_t db;
        ~Hold() {
            if (!ci) return;
            release_temp_oid(db, ci->index_id);
            const uint32_t g = ci->lets[0].first_gstore;
            free_idx(ci);
            ExFrame fr;
            try {
                drop_gstores(g);
            } catch (const RkError& e) {
                fr.caught(e);
            }
        }
    } hold{ci, db};
    ci->is_unique = d.unique || d.primary;
    ci->is_primary = d.primary;
    ci->copy_num = 1;
    ci->chunk_size = t->chunk_size;
    // The keys were parsed before these were known.
    ci->bt.is_unique = ci->is_unique;
    ci->bt.copy_num = ci->copy_num;
    ci->bt.chunk_size = ci->chunk_size;
    ci->lets[0].first_gstore = new_temp_gstore(t, ci->index_id, STO_TEMP_TABLE);
    open_index_parti(ci, 0, ci->lets[0].first_gstore);
    build_rows(t, ci);
    attach_index(t, ci);
    hold.ci = nullptr;
}

void rebuild_index(int32_t db, CataTable* t, const CataIndex* idx) {
    if (idx->idx.kind < IDX_BTREE || idx->idx.kind > IDX_BITMAP) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    const int32_t id = idx->index_id;
    const int32_t table_id = static_cast<int32_t>(t->tab.id);
    const int32_t copies = idx->copy_num > 0 ? idx->copy_num : t->copy_num > 0 ? t->copy_num : 1;
    const int32_t chunk = idx->chunk_size > 0 ? idx->chunk_size : t->chunk_size > 0 ? t->chunk_size : DEFAULT_CHUNK;
    const std::string keys = form_idx_key(idx);
    // The columns may have changed type since the index was made: its key
    // is checked as a new one's.
    int32_t width = 0;
    for (int i = 0; i < idx->field_num && idx->idx.kind == IDX_BTREE; ++i)
        if (!idx->items[i].expr) width += key_column_width(t, idx->items[i].col);
    if (width > KEY_WIDTH_MAX) rk_throw(LV_ERROR, ERR_KEY_TOO_LONG);
    const CataTable* it = indexes_table();
    ZVVar key{};
    var_set<int32_t>(&key, id);
    CScanPtr c(new CScan(db, it, "INDEX_ID", &key, true));
    if (!c->begin() || !c->next()) rk_throw(LV_ERROR, ERR_IDX_NO_EXIST, idx->name ? idx->name : "");
    std::vector<OwnedStore> old;
    std::vector<uint32_t> chains;
    if (idx->parti_type != 0) {
        chains = swap_idx_parti_stores(db, id, -1, copies, chunk, old);
        if (static_cast<int32_t>(chains.size()) != idx->parti_num * idx->subparti_num)
            raise_cata_damage(t->tab.name, "an index partition row is missing");
    } else {
        const int32_t was = get_field_i4(c.get(), "GSTO_NO");
        if (was) old.push_back(OwnedStore{static_cast<uint32_t>(was), id});
        chains.push_back(create_gstore(static_cast<uint32_t>(id), copies, chunk, STO_DATA));
        free_store_on_abort(db, chains[0], id);
    }
    undo_reg_open_obj(db, table_id);
    Record* r = new_cata_row(it);
    if (idx->parti_type == 0) set_field_i4(r, it, "GSTO_NO", static_cast<int32_t>(chains[0]));
    // Built from every row now, whatever an earlier build left.
    set_field_bool(r, it, "VALID", true);
    c->update(r);
    if (t->tab.first_gstores) {
        CataIndex* ci = new_cata_index(t, id, idx->name, idx->idx.kind);
        try {
            ci->is_unique = idx->is_unique;
            ci->is_primary = idx->is_primary;
            ci->copy_num = copies;
            ci->chunk_size = chunk;
            if (idx->is_local) share_table_partis(ci, t);
            else if (idx->parti_type != 0) share_own_partis(ci, idx);
            parse_index_keys(t, ci, keys.c_str());
            set_ft_settings(ci, static_cast<const VocableTable*>(idx->vocable), idx->word_len);
            for (size_t p = 0; p < chains.size(); ++p) open_index_parti(ci, static_cast<int>(p), chains[p]);
            build_rows(t, ci);
        } catch (...) {
            free_idx(ci);
            throw;
        }
        free_idx(ci);
    }
    free_stores_at_commit(db, old);
}

void set_index_valid(int32_t db, int32_t index_id, bool valid) {
    update_index_row(db, index_id, [&](Record* r, const CataTable* it) { set_field_bool(r, it, "VALID", valid); });
}

void cata_set_index_type(int32_t db, int32_t index_id, bool is_primary, bool is_unique) {
    update_index_row(db, index_id, [&](Record* r, const CataTable* it) {
        set_field_bool(r, it, "IS_PRIMARY", is_primary);
        set_field_bool(r, it, "IS_UNIQUE", is_unique);
    });
}

void rebuild_index_keys(int32_t db, int32_t index_id, const char* keys) {
    update_index_row(db, index_id, [&](Record* r, const CataTable* it) { set_field_str(r, it, "KEYS", keys); });
}

void set_index_not_uk(int32_t db, int32_t table_id, const char* keys) {
    const CataTable* it = indexes_table();
    ZVVar key{};
    var_set<int32_t>(&key, table_id);
    CScanPtr c(new CScan(db, it, "TABLE_ID", &key, true));
    if (!c->begin()) return;
    while (c->next()) {
        const char* k = get_field_str(c.get(), "KEYS");
        if (!k || std::strcmp(k, keys) != 0) continue;
        Record* r = new_cata_row(it);
        set_field_bool(r, it, "IS_PRIMARY", false);
        set_field_bool(r, it, "IS_UNIQUE", false);
        c->update(r);
        return;
    }
}

void disk_drop_index(int32_t db, int32_t index_id, std::vector<OwnedStore>* out) {
    ZVVar key{};
    var_set<int32_t>(&key, index_id);
    CScanPtr c(new CScan(db, indexes_table(), "INDEX_ID", &key, true));
    if (!c->begin() || !c->next()) return;
    const int32_t g = get_field_i4(c.get(), "GSTO_NO");
    if (g != 0) out->push_back({static_cast<uint32_t>(g), index_id});
    c->remove();
    delete_idx_parti_rows(db, index_id, *out);
}

void drop_index(int32_t db, const char* name) {
    const char* dot = name ? std::strrchr(name, '.') : nullptr;
    if (!dot) rk_throw(LV_ERROR, ERR_IDX_TAB_NAME, name ? name : "");
    const std::string table_name(name, static_cast<size_t>(dot - name));
    const char* index_name = dot + 1;
    const ObjInfo tab = get_obj_info(db, 0, table_name.c_str());
    if (tab.obj_type != OBJ_TABLE) rk_throw(LV_ERROR, ERR_TAB_NO_EXIST, table_name.c_str());
    if (!may_drop(db, tab.obj_id, tab.schema_id, tab.owner_id, AOBJ_INDEX)) rk_throw(LV_ERROR, ERR_NO_AUTH);
    const int32_t id = get_index_id(db, tab.obj_id, index_name);
    if (id == 0) rk_throw(LV_ERROR, ERR_IDX_NO_EXIST, index_name);
    // What is compiled against the table is closed below: it is locked
    // first, then the table (lock_for_change), so that nothing closed is
    // still running.
    lock_for_change(db, tab.obj_id);
    // The table as CREATE INDEX takes it: no statement runs on it, nor
    // loads it again, until the drop has committed or rolled back.
    glock(table_lock_id(db, tab.obj_id), LOCK_X, -1);
    bool primary = false, unique = false;
    std::string keys;
    {
        ZVVar key{};
        var_set<int32_t>(&key, id);
        CScanPtr c(new CScan(db, indexes_table(), "INDEX_ID", &key, false));
        if (c->begin() && c->next()) {
            primary = get_field_bool(c.get(), "IS_PRIMARY");
            unique = get_field_bool(c.get(), "IS_UNIQUE");
            const char* k = get_field_str(c.get(), "KEYS");
            keys = k ? k : "";
        }
    }
    // A foreign key rests on a primary or unique index: that index stays.
    if (primary || (unique && have_fk_depend(db, tab.obj_id, keys.c_str()))) rk_throw(LV_ERROR, ERR_KEY_REFERENCED);
    close_depend_objs(db, tab.obj_id, false);
    undo_reg_open_obj(db, tab.obj_id);
    if (unique) {
        // The UNIQUE constraint this index backs goes with it.
        const Table* ct = get_sys_table(0, "SYS_CONSTRAINTS");
        ZVVar key{};
        var_set<int32_t>(&key, tab.obj_id);
        CScanPtr c(new CScan(db, cata_table(ct), "TABLE_ID", &key, true));
        if (c->begin())
            while (c->next()) {
                const char type = get_field_char(c.get(), "CONS_TYPE");
                const char* d = get_field_str(c.get(), "DEFINE");
                if ((type == CONS_T_UNIQUE || type == CONS_T_PRIMARY) && d && keys == d) c->remove();
            }
    }
    std::vector<OwnedStore> stores;
    disk_drop_index(db, id, &stores);
    free_stores_at_commit(db, stores);
    close_cached_obj(db, tab.obj_id);
}

}  // namespace zv::catalog
