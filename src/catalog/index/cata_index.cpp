// Index records: building one and its items from a KEYS text, keeping a
// table's index list and the row layer's array of index heads in step, and
// the lookups by id, by column set and by item name.
#include "catalog/index/cata_index.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "access/bitmap/bmpidx.h"
#include "access/fulltext/ftidx.h"
#include "access/rtree/rtidx.h"
#include "catalog/table/cata_damage.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "runtime/upcall.h"
#include "runtime/zv_assert.h"
#include "types/type_table.h"

namespace zv::catalog {

namespace {

// Longest column name a KEYS item may hold.
constexpr int KEY_NAME_MAX = 128;

// Bytes from 0x80 up count as identifier characters, so a multibyte name needs no quotes. The cast
// matters because a plain char may be signed, and such a byte would then compare as negative.
bool ident_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
           c == '#' || static_cast<unsigned char>(c) >= 0x80;
}

// The items of a KEYS text: split at the commas outside quotes (double
// and single) and parentheses, each trimmed.
std::vector<std::string> split_key_items(const char* keys) {
    // Null or empty text gives no items. Any other text gives at least one, because the piece
    // after the last comma is always added: A,,B gives three items with an empty middle one, which
    // parse_index_keys reports as damage.
    std::vector<std::string> out;
    if (!keys || !*keys) return out;
    std::string cur;
    char quote = 0;
    int depth = 0;
    for (const char* p = keys; *p; ++p) {
        const char c = *p;
        if (quote) {
            if (c == quote) quote = 0;  // a doubled quote closes and opens again
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            --depth;
        } else if (c == ',' && depth == 0) {
            // Only a comma at depth 0 and outside quotes gets here. "A", SUBSTR("B",1,2) gives two
            // items, as the commas of the call are met at depth 1. Quotes and parentheses stay in
            // the item, since key_column_name needs them to tell a column from a function.
            out.push_back(cur);
            cur.clear();
            continue;
        }
        cur += c;
    }
    out.push_back(cur);
    for (std::string& item : out) {
        const size_t b = item.find_first_not_of(" \t\r\n");
        const size_t e = item.find_last_not_of(" \t\r\n");
        item = b == std::string::npos ? std::string() : item.substr(b, e - b + 1);
    }
    return out;
}

// The column name an item is (a plain identifier, or a quoted one with its
// doubled quotes undone), or false for a function item.
bool key_column_name(const std::string& item, std::string& name) {
    name.clear();
    // Quotes at both ends do not prove a single name. "a""b" is the column a"b, but in "A"||"B"
    // the quote after A is followed by a bar, so the item is a function. The i + 2 test keeps a
    // quote just before the closing one from pairing with it.
    if (item.size() >= 2 && item.front() == '"' && item.back() == '"') {
        for (size_t i = 1; i + 1 < item.size(); ++i) {
            if (item[i] == '"') {
                // A lone quote inside ends the name early: not one name.
                if (i + 2 >= item.size() || item[i + 1] != '"') return false;
                ++i;
            }
            name += item[i];
        }
    } else {
        // One character outside the identifier set, such as a parenthesis or a space, makes the
        // item a function. An empty item would pass as an empty name, so the caller rejects empty
        // items first.
        for (const char c : item)
            if (!ident_char(c)) return false;
        name = item;
    }
    // The limit counts bytes after doubled quotes are undone: 128 pass, 129 raise the error.
    // Function items have already returned, so their text is not bound by it.
    if (name.size() > KEY_NAME_MAX) rk_throw(LV_ERROR, NAME_TOO_LONG, KEY_NAME_MAX);
    return true;
}

// The B-tree layer's description and the zeroed let-list slots.
void bind_bt_index(CataIndex* ci) {
    BtIndex& b = ci->bt;
    const CataTable* t = ci->table;
    // One let-list slot per partition and subpartition pair, slot p * subparti_num + s: with 3
    // partitions of 4 subpartitions there are 12, and partition 2, subpartition 1 is slot 9. Both
    // counts must therefore be final before the keys are parsed.
    const int32_t pieces = ci->parti_num * ci->subparti_num;
    b.db_id = static_cast<uint32_t>(ci->db_id);
    b.table_id = static_cast<uint32_t>(ci->table_id);
    b.index_id = static_cast<uint32_t>(ci->index_id);
    b.table = &t->tab;
    b.mem = as_ctx(ci->mem);
    // The cast loses nothing because parse_index_keys refuses more than 255 items.
    b.key_num = static_cast<uint8_t>(ci->field_num);
    b.key_types = ci->item_types;
    b.is_unique = ci->is_unique;
    b.parti_num = ci->parti_num;
    b.subparti_num = ci->subparti_num;
    b.own_partis = ci->parti_type && !ci->is_local ? ci : nullptr;
    // Slots are allocated only when there are none yet, so an array already in place keeps its
    // contents.
    if (!ci->lets)
        ci->lets = static_cast<BtParti*>(
            mc_alloc0(as_ctx(ci->mem), static_cast<uint32_t>(pieces) * static_cast<uint32_t>(sizeof(BtParti))));
    b.partis = ci->lets;
    b.copy_num = ci->copy_num;
    b.chunk_size = ci->chunk_size;
    // An index-organized table's first index holds its rows; its further
    // indexes hold entries as a heap table's do.
    b.key_cols = t->tab.kind == TAB_IOT && (!t->org_index || t->org_index == ci) ? ci->key_cols : nullptr;
    // The head points into the record itself. Copies of the head made by sync_heads thus reach the
    // same description, and are good only while the record lives.
    ci->idx.obj = &b;
}

// Renews the row layer's array of index heads from the list.
void sync_heads(CataTable* t) {
    // The heads are copies, not pointers: a later change to an index's idx reaches the row layer
    // only at the next call. The old array is freed after tab points to the new one; an empty list
    // leaves a null array and a count of 0.
    MemCtx* m = table_mem(t);
    const Index* old = t->tab.indexes;
    Index* heads = nullptr;
    if (t->index_count > 0) {
        heads = static_cast<Index*>(
            mc_alloc(m, static_cast<uint32_t>(t->index_count) * static_cast<uint32_t>(sizeof(Index))));
        for (int i = 0; i < t->index_count; ++i) heads[i] = t->indexes[i]->idx;
    }
    t->tab.indexes = heads;
    t->tab.index_num = t->index_count;
    if (old) mc_free(m, const_cast<Index*>(old));
}

}  // namespace

CataIndex* new_cata_index(CataTable* t, int32_t id, const char* name, int32_t kind) {
    ZV_ASSERT(kind >= IDX_BTREE && kind <= IDX_BITMAP);
    auto* ci = static_cast<CataIndex*>(mc_alloc0(table_mem(t), sizeof(CataIndex)));
    // The record comes from the table's memory, but its name, items and arrays come from this
    // context of its own, so free_idx can release them together.
    ci->mem = create_link_mem(table_mem(t), false);
    ci->db_id = static_cast<int32_t>(t->tab.db_id);
    ci->table_id = static_cast<int32_t>(t->tab.id);
    ci->index_id = id;
    ci->temp_kind = t->tab.temp_type;
    ci->name = name ? mc_strdup(as_ctx(ci->mem), name) : nullptr;
    ci->table = t;
    ci->idx.kind = kind;
    ci->usable = true;
    // An index without partitions counts as one partition of one subpartition, which gives it
    // exactly one let-list slot.
    ci->parti_num = 1;
    ci->subparti_num = 1;
    ci->copy_num = 1;
    return ci;
}

// Turns the text into items, then derives from them the arrays of the row layer and the B-tree
// layer. The kind, partition type, counts and own partition keys of ci must be set before the
// call, as the end of the method reads them.
void parse_index_keys(CataTable* t, CataIndex* ci, const char* keys) {
    MemCtx* m = as_ctx(ci->mem);
    const std::vector<std::string> texts = split_key_items(keys);
    const int count = static_cast<int>(texts.size());
    if (count > 255) raise_cata_damage(t->tab.name, "an index has more than 255 key items");
    IndexItem* items = static_cast<IndexItem*>(mc_alloc0(m, static_cast<uint32_t>(count ? count : 1) * sizeof(IndexItem)));
    bool funcs = false;
    int n = 0;
    for (; n < count; ++n) {
        const std::string& text = texts[static_cast<size_t>(n)];
        if (text.empty()) raise_cata_damage(t->tab.name, "an index key list holds an empty item");
        IndexItem& it = items[n];
        std::string name;
        if (!key_column_name(text, name)) {
            // For a function item the upcall is what fills the type, expression, evaluator and
            // referenced columns used further down; only the text is kept here.
            up_or_unsupported(g_sql_up.parse_func_idx_elem)(m, t, text.c_str(), &it);
            it.text = mc_strdup(m, text.c_str());
            funcs = true;
            continue;
        }
        const int col = get_field_no(t, name.c_str());
        if (col < 0) rk_throw(LV_ERROR, ERR_FIELD_NO_EXIST, name.c_str());
        it.col = col;
        if (ci->idx.kind == IDX_BTREE || ci->idx.kind == IDX_BITMAP) {
            it.type_id = t->tab.fields[col].type_id;
            const TType* ty = type_by_id(static_cast<TypeID>(it.type_id));
            it.cmp = ty ? ty->cmp : nullptr;
        } else if (ci->idx.kind == IDX_RTREE) {
            // An R-tree has one item: its first column.
            n = 1;
            // Leaving here skips the loop's ++n, so n is set by hand. Items after that column are
            // neither looked up nor checked, which is why load_index does not compare an R-tree's
            // item count with FIELD_NUM.
            break;
        }
    }
    ci->items = items;
    ci->field_num = n;
    const uint32_t slots = static_cast<uint32_t>(n ? n : 1);
    ci->item_types = static_cast<uint8_t*>(mc_alloc0(m, slots));
    ci->key_cols = static_cast<int32_t*>(mc_alloc0(m, slots * sizeof(int32_t)));
    // Each column an item reads, once.
    std::vector<int32_t> reads;
    auto read = [&](int32_t col) {
        if (std::find(reads.begin(), reads.end(), col) == reads.end()) reads.push_back(col);
    };
    for (int i = 0; i < n; ++i) {
        ci->item_types[i] = static_cast<uint8_t>(items[i].type_id);
        // A function item has no column number, so its slot holds KEY_FUNC_COL and its columns
        // appear only in reads. Keys on column 0 and on a function of columns 0 and 1 give
        // key_cols {0, KEY_FUNC_COL} and reads {0, 1}.
        ci->key_cols[i] = items[i].expr ? KEY_FUNC_COL : items[i].col;
        if (!items[i].expr) read(items[i].col);
        for (int k = 0; k < items[i].ref_count; ++k) read(items[i].refs[k]);
    }
    ci->reads = static_cast<int32_t*>(mc_alloc0(m, static_cast<uint32_t>(reads.size() + 1) * sizeof(int32_t)));
    std::copy(reads.begin(), reads.end(), ci->reads);
    // With plain columns only, exprs stays null. Otherwise it has one entry per item, null for the
    // column items.
    if (funcs) {
        ci->exprs = static_cast<const void**>(mc_alloc0(m, slots * sizeof(void*)));
        for (int i = 0; i < n; ++i) ci->exprs[i] = items[i].eval;
    }
    ci->idx.key_num = n;
    ci->idx.keys = ci->key_cols;
    ci->idx.exprs = ci->exprs;
    ci->idx.read_num = static_cast<int32_t>(reads.size());
    ci->idx.reads = ci->reads;
    // An index's own partition key, then its own subpartition key.
    const bool own = ci->parti_type && !ci->is_local;
    const int32_t subs = own && ci->subparti_type ? ci->subparti_key_num : 0;
    ci->idx.own_key_num = own ? ci->parti_key_num + subs : 0;
    ci->idx.own_keys = own ? ci->parti_keys : nullptr;
    // Readers such as attach_index walk own_keys with a single count, so both keys must lie in one
    // array: 2 partition columns and 1 subpartition column give a count of 3, the latter at
    // position 2. Without subpartitions the partition key array is used directly.
    if (subs) {
        auto* keys = static_cast<int32_t*>(mc_alloc(m, static_cast<uint32_t>(ci->idx.own_key_num) * sizeof(int32_t)));
        std::copy(ci->parti_keys, ci->parti_keys + ci->parti_key_num, keys);
        std::copy(ci->subparti_keys, ci->subparti_keys + subs, keys + ci->parti_key_num);
        ci->idx.own_keys = keys;
    }
    // An R-tree keeps its let lists in the same description.
    if (ci->idx.kind != IDX_BTREE && ci->idx.kind != IDX_BITMAP && ci->idx.kind != IDX_RTREE &&
        ci->idx.kind != IDX_FULLTEXT)
        return;
    // Comes last because it copies field_num, item_types and key_cols, all set above.
    bind_bt_index(ci);
    set_ft_settings(ci, static_cast<const VocableTable*>(ci->vocable), ci->word_len);
}

// The settings are held both in the record and in the B-tree description; changing them through
// this method keeps the two equal. Only the pointer to the vocabulary is stored.
void set_ft_settings(CataIndex* ci, const VocableTable* voc, int32_t word_len) {
    ci->vocable = const_cast<VocableTable*>(voc);
    ci->word_len = word_len;
    ci->bt.vocab = voc;
    ci->bt.word_len = word_len;
}

// The index must have its keys parsed already, since sync_heads copies its head as it is now.
// Duplicates are not looked for.
void add_table_index(CataTable* t, CataIndex* ci) {
    MemCtx* m = table_mem(t);
    auto** list = static_cast<CataIndex**>(
        mc_alloc(m, static_cast<uint32_t>(t->index_count + 1) * static_cast<uint32_t>(sizeof(CataIndex*))));
    if (t->index_count) std::memcpy(list, t->indexes, static_cast<size_t>(t->index_count) * sizeof(CataIndex*));
    list[t->index_count] = ci;
    if (t->indexes) mc_free(m, t->indexes);
    t->indexes = list;
    ++t->index_count;
    sync_heads(t);
}

// Closes the gap in place and keeps the order of the rest. The index is not freed, and the
// organizing index is not touched, as it is not in this list.
void remove_table_index(CataTable* t, CataIndex* ci) {
    int k = 0;
    for (int i = 0; i < t->index_count; ++i)
        if (t->indexes[i] != ci) t->indexes[k++] = t->indexes[i];
    t->index_count = k;
    sync_heads(t);
}

// The forget calls take the address of ci->bt, so they run before the memory goes. The record
// itself lies outside its own context and is freed separately. The table's list is not updated
// here, so a listed index must be removed first.
void free_idx(CataIndex* ci) {
    if (!ci) return;
    forget_btidx_deletes(&ci->bt);
    if (ci->idx.kind == IDX_BITMAP) forget_bmpidx_clears(&ci->bt);
    forget_rtidx_deletes(&ci->bt);
    if (ci->idx.kind == IDX_FULLTEXT) forget_ftidx_deletes(&ci->bt);
    destroy_mem(as_ctx(ci->mem));
    mc_free_owned(ci);
}

CataIndex* find_index(const CataTable* t, int32_t id) {
    // The organizing index of an index-organized table is kept apart from the list, so the loop
    // below would not find it.
    if (t->tab.kind == TAB_IOT && t->org_index && t->org_index->index_id == id) return t->org_index;
    if (t->tab.kind != TAB_HEAP && t->tab.kind != TAB_IOT) return nullptr;
    for (int i = 0; i < t->index_count; ++i)
        if (t->indexes[i]->index_id == id) return t->indexes[i];
    return nullptr;
}

// Picks the index with the longest run of leading items that are all in cols, in whatever order
// cols has them. For columns {2, 5}, an index on (2, 7) scores 1, one on (5, 2, 9) scores 2 and
// wins, and one on (7, 2) scores 0 and is never chosen. Tables other than heap tables give their
// organizing index whatever the columns.
CataIndex* find_index(const CataTable* t, const int* cols, int n) {
    if (t->tab.kind != TAB_HEAP) return t->org_index;
    if (n < 1) return nullptr;
    CataIndex* best = nullptr;
    int best_count = 0;
    for (int i = 0; i < t->index_count; ++i) {
        CataIndex* ci = t->indexes[i];
        int count = 0;
        for (; count < ci->field_num; ++count) {
            const IndexItem& it = ci->items[count];
            if (it.expr) break;
            bool in_set = false;
            for (int k = 0; k < n && !in_set; ++k) in_set = cols[k] == it.col;
            if (!in_set) break;
        }
        // The strict comparison lets the earlier index in the list win a tie and leaves the result
        // null when no index scores.
        if (count > best_count) {
            best = ci;
            best_count = count;
        }
    }
    return best;
}

// The result is the position among the key items, not the table's column number. Function items
// are passed over, so a column used only inside one gives -1, as does a null name.
int get_idx_field_no(const CataIndex* ci, const char* name) {
    if (!name) return -1;
    const CataTable* t = ci->table;
    for (int i = 0; i < ci->field_num; ++i) {
        if (ci->items[i].expr) continue;
        const int col = ci->items[i].col;
        if (col < t->tab.field_num && cata_name_eq(t->tab.fields[col].name, name)) return i;
    }
    return -1;
}

}  // namespace zv::catalog
