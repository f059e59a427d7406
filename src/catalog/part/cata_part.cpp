// The texts and catalog rows of table partitions: writing them for a new
// table, reading them into a table being loaded, and the row changes of
// adding and dropping one partition. Renumbering moves one row at a time,
// each found again by its number, so no cursor walks rows it changed.
#include "catalog/part/cata_part.h"

#include <algorithm>
#include <cstring>

#include "access/gstore/gstore.h"
#include "access/store/store.h"
#include "catalog/dict/cata_sys_open.h"
#include "catalog/part/cata_part_rows.h"
#include "catalog/scan/cata_scan.h"
#include "catalog/table/cata_damage.h"
#include "catalog/table/cata_table.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "runtime/upcall.h"
#include "types/type_table.h"

namespace zv::catalog {

// The system table is looked up under database 0 whichever database owns the rows; that one is
// passed separately, as the db of the scan or in DB_ID.
const CataTable* part_sys_table(const char* name) { return cata_table(get_sys_table(0, name)); }

// Callers keep the result in a named local while their cursor runs, because CScan and add_key take
// its address.
ZVVar part_int_key(int32_t v) {
    ZVVar k{};
    var_set<int32_t>(&k, v);
    return k;
}

// Changes one integer column of one catalog row. A negative no finds the row by its owner alone,
// as for SYS_TABLES and SYS_INDEXES; otherwise PARTI_NO narrows the search. A missing row raises
// damage with what as the message.
void set_part_row_i4(int32_t db, const char* name, const char* id_col, int32_t id, int32_t no, const char* field,
                     int32_t v, const char* what) {
    const CataTable* t = part_sys_table(name);
    const ZVVar ik = part_int_key(id);
    const ZVVar pk = part_int_key(no);
    CScanPtr c(new CScan(db, t, id_col, &ik, true));
    if (no >= 0) c->add_key("PARTI_NO", &pk);
    // Only the first match is taken, so the keys must already identify a single row.
    if (!c->begin() || !c->next()) raise_cata_damage(name, what);
    Record* r = new_cata_row(t);
    set_field_i4(r, t, field, v);
    c->update(r);
}

namespace {

// The chains must exist before this call, one per subpartition. A new partition starts online.
void write_parti_row(int32_t db, int32_t table_id, int32_t no, const std::string& name, const std::string& val,
                     const std::vector<uint32_t>& chains) {
    const CataTable* t = part_sys_table("SYS_PARTIS");
    Record* r = new_piece_row(t, "TABLE_ID", "PARTI", db, table_id, no, &name, &val);
    set_part_chains(r, t, chains);
    set_field_bool(r, t, "ONLINE", true);
    insert_table_row(&t->tab, r);
}

// The row has no chains: those of a subpartition are spread over the partition rows, one in each.
void write_subparti_row(int32_t db, int32_t table_id, int32_t no, const std::string& name, const std::string& val) {
    const CataTable* t = part_sys_table("SYS_SUBPARTIS");
    insert_table_row(&t->tab, new_piece_row(t, "TABLE_ID", "SUBPARTI", db, table_id, no, &name, &val));
}

// n new chains of the table's, each freed again by a rollback.
std::vector<uint32_t> new_chains(int32_t db, uint32_t table_id, int32_t n, int32_t copies, int32_t chunk) {
    std::vector<uint32_t> out;
    for (int32_t i = 0; i < n; ++i) {
        out.push_back(create_gstore(table_id, copies > 0 ? copies : 1, chunk, STO_DATA));
        // Registered inside the loop, so chains already made are released on rollback even if a
        // later create_gstore fails.
        free_store_on_abort(db, out.back(), static_cast<int32_t>(table_id));
    }
    return out;
}

// Counts the chains per partition, never below 1, so that no × subs + s also works for a table
// without subpartitions.
int32_t subs_of(const Table& tab) { return tab.subparti_type && tab.subparti_num > 0 ? tab.subparti_num : 1; }

// Moves the row of partition from to number to.
void renumber(int32_t db, int32_t table_id, int32_t from, int32_t to) {
    set_part_row_i4(db, "SYS_PARTIS", "TABLE_ID", table_id, from, "PARTI_NO", to, "a partition row is missing");
}

// Finds the table's single row by TABLE_ID alone, hence the -1.
void set_parti_num(int32_t db, int32_t table_id, int32_t n) {
    set_part_row_i4(db, "SYS_TABLES", "TABLE_ID", table_id, -1, "PARTI_NUM", n, "a partitioned table's row is missing");
}

// Compares the whole text without regard to case. A word inside parentheses, such as
// "(MAXVALUES)", does not match and goes to the evaluator in make_parti_bound.
bool is_open_bound(const char* text) {
    return strcasecmp(text, "MAXVALUES") == 0 || strcasecmp(text, "OTHERVALUES") == 0 ||
           strcasecmp(text, "MINVALUES") == 0;
}

}  // namespace

std::vector<uint32_t> get_part_chains(CScan* c, const char* column) {
    const int32_t len = get_field_len(c, column);
    const char* bytes = get_field_bin(c, column);
    std::vector<uint32_t> out;
    // A missing value or a length that is no multiple of 4 gives an empty list. Loaders compare
    // the size with the subpartition count, which is at least 1, and so report such a row as
    // damage.
    if (!bytes || len % 4 != 0) return out;
    out.resize(static_cast<size_t>(len / 4));
    // Copied bytewise, since the field's bytes need not be aligned for uint32_t. A field of 8
    // bytes gives 2 chains.
    std::memcpy(out.data(), bytes, static_cast<size_t>(len));
    return out;
}

// Builds the column names from prefix, so one function serves both kinds of row: "PARTI" gives
// PARTI_NO, PARTI_NAME and PARTI_VAL, "SUBPARTI" the same with SUB in front. The row is only
// built; the caller inserts it.
Record* new_piece_row(const CataTable* t, const char* owner_col, const char* prefix, int32_t db, int32_t owner,
                      int32_t no, const std::string* name, const std::string* val) {
    const std::string p(prefix);
    Record* r = new_cata_row(t);
    set_field_i4(r, t, "DB_ID", db);
    set_field_i4(r, t, owner_col, owner);
    set_field_i4(r, t, (p + "_NO").c_str(), no);
    if (name) set_field_dbstr(r, t, (p + "_NAME").c_str(), name->c_str());
    if (val) set_field_str(r, t, (p + "_VAL").c_str(), val->c_str());
    return r;
}

// Hands each row to the callback and checks that the numbers are exactly 0 .. count-1, in whatever
// order they arrive. count must not be negative, as it sizes seen. The name and value pointers
// come from the cursor's current row, so a callback copies what it wants to keep.
void read_piece_rows(int32_t db, const CataTable* t, const char* owner_col, int32_t owner, const char* prefix,
                     int32_t count, const char* what, const char* noun, const char* counted,
                     const std::function<bool(CScan* c, int32_t no, const char* name, const char* val)>& row) {
    const std::string p(prefix), no_col = p + "_NO", name_col = p + "_NAME", val_col = p + "_VAL";
    std::vector<bool> seen(static_cast<size_t>(count));
    int32_t rows = 0;
    const ZVVar key = part_int_key(owner);
    CScanPtr c(new CScan(db, t, owner_col, &key, false));
    if (c->begin())
        while (c->next()) {
            const int32_t no = get_field_i4(c.get(), no_col.c_str());
            // The order of the tests matters: row runs only once no is known to be in range and
            // new, so callbacks may index their arrays with it unchecked.
            if (no < 0 || no >= count || seen[static_cast<size_t>(no)] ||
                !row(c.get(), no, get_field_str(c.get(), name_col.c_str()), get_field_str(c.get(), val_col.c_str())))
                raise_cata_damage(what, (std::string(noun) + " row does not match the " + counted + " count").c_str());
            seen[static_cast<size_t>(no)] = true;
            ++rows;
        }
    // Every accepted number is in range and distinct, so an equal count proves that none is
    // absent. With count 3, rows 0 and 2 pass the loop but fail here with 2 rows; rows 0, 1, 1
    // fail earlier on the repeat.
    if (rows != count) raise_cata_damage(what, (std::string(noun) + " row is missing").c_str());
}

void set_part_chains(Record* r, const CataTable* t, const std::vector<uint32_t>& chains, const char* column) {
    // Stores the numbers as raw 4-byte values in subpartition order, the form get_part_chains
    // reads back.
    set_field_data(r, t, column, chains.data(), static_cast<int32_t>(chains.size() * sizeof(uint32_t)));
}

// Turns a bound text into a key with one field per column of cols, allocated in m and owned by it.
// An open bound needs only a flag per field; other texts go through the SQL evaluator. cols must
// hold valid column numbers of t.
Key* make_parti_bound(MemCtx* m, const CataTable* t, const int32_t* cols, int n, const char* text) {
    // Zeroed memory matters: fields that are not filled below keep bound 0 and an unset value.
    auto* fields = static_cast<KeyField*>(mc_alloc0(m, static_cast<uint32_t>(n) * sizeof(KeyField)));
    auto* key = static_cast<Key*>(mc_alloc0(m, sizeof(Key)));
    key->count = n;
    key->fields = fields;
    std::vector<const TType*> types;
    std::vector<int32_t> mods;
    for (int i = 0; i < n; ++i) {
        const Field& f = t->tab.fields[cols[i]];
        fields[i].type = static_cast<uint32_t>(f.type_id);
        types.push_back(t->cols[cols[i]].type);
        // For Numeric the length and scale are packed into one modifier; other types use the
        // declared length alone.
        mods.push_back(f.type_id == static_cast<int32_t>(TypeID::Numeric) ? make_num_mod(f.decl_len, f.scale)
                                                                          : f.decl_len);
    }
    if (is_open_bound(text)) {
        // MINVALUES puts -1 in every field; MAXVALUES and OTHERVALUES both put +1, so here the two
        // yield the same key.
        const int32_t flag = strcasecmp(text, "MINVALUES") == 0 ? -1 : 1;
        for (int i = 0; i < n; ++i) fields[i].bound = flag;
        return key;
    }
    // The evaluator is reached through the upcall table, so the catalog does not call the SQL
    // layer directly. It is looked up only now, so open bounds work without it.
    const PartiBoundFn eval = up_or_unsupported(g_sql_up.eval_parti_bound);
    std::string inner = text;
    // The evaluator takes the bare list: "(10,'a')" becomes "10,'a'". Only the outermost pair is
    // cut, and a text without it is passed as it stands.
    if (inner.size() >= 2 && inner.front() == '(' && inner.back() == ')') inner = inner.substr(1, inner.size() - 2);
    std::vector<ZVVar> vals(static_cast<size_t>(n));
    eval(inner.c_str(), n, types.data(), mods.data(), vals.data());
    for (int i = 0; i < n; ++i) {
        const ZVVar* v = &vals[static_cast<size_t>(i)];
        // A NULL leaves the zeroed value in place, with VAR_NOTNULL unset.
        if (var_is_null(v) || (v->len & VAR_OBJ)) continue;
        const uint32_t len = var_len(v);
        // Values of up to 8 bytes are stored within the field itself. Longer ones are copied into
        // m, because vals is gone when the function returns and the key lives on.
        if (len <= 8) {
            var_set_fixed(&fields[i].value, var_data(v), len);
        } else {
            void* p = mc_alloc(m, len);
            std::memcpy(p, var_data(v), len);
            fields[i].value.v.ptr = p;
            fields[i].value.len = VAR_NOTNULL | VAR_PTR | len;
        }
    }
    return key;
}

// Appends to types and mods in key order, deriving the modifiers as make_parti_bound does, so that
// a value evaluated with them gets the same type as a stored bound.
void parti_key_types(const CataTable* t, std::vector<const TType*>& types, std::vector<int32_t>& mods) {
    for (int i = 0; i < t->tab.parti_key_num; ++i) {
        const int32_t col = t->tab.parti_keys[i];
        types.push_back(t->cols[col].type);
        const Field& f = t->tab.fields[col];
        mods.push_back(f.type_id == static_cast<int32_t>(TypeID::Numeric) ? make_num_mod(f.decl_len, f.scale)
                                                                          : f.decl_len);
    }
}

// True for a column of either key. The type tests in the loop conditions skip the key list of a
// level the table does not have.
bool is_parti_key(const Table* t, int32_t col) {
    for (int i = 0; t->parti_type && i < t->parti_key_num; ++i)
        if (t->parti_keys[i] == col) return true;
    for (int i = 0; t->subparti_type && i < t->subparti_key_num; ++i)
        if (t->subparti_keys[i] == col) return true;
    return false;
}

// Quotes every name and joins them with commas: ID and X give "ID","X". load_key_cols splits such
// a text again through next_token.
std::string form_parti_key_str(const std::vector<std::string>& keys) {
    std::string out;
    for (size_t i = 0; i < keys.size(); ++i) {
        if (i) out += ',';
        out += '"';
        for (char ch : keys[i]) {
            // A quote inside a name is doubled. A dot closes and reopens the quotes, so a.b is
            // written as "a"."b".
            if (ch == '"') out += "\"\"";
            else if (ch == '.') out += "\".\"";
            else out += ch;
        }
        out += '"';
    }
    return out;
}

// Joins the values unchanged, so they must already be in the form the evaluator reads: 1 and 'a'
// give (1,'a'). No values give ().
std::string parti_key2str(const std::vector<std::string>& vals) {
    std::string out = "(";
    for (size_t i = 0; i < vals.size(); ++i) out += (i ? "," : "") + vals[i];
    return out + ")";
}

// Partition numbers are the positions in d.names, so vals must be at least as long as names, and
// in the same order. Each partition's chains are created before its row is written.
void write_table_partis(int32_t db, int32_t table_id, const PartiDef& d, int32_t copies, int32_t chunk) {
    const auto subs = static_cast<int32_t>(d.sub_type ? d.sub_names.size() : 1);
    for (size_t p = 0; p < d.names.size(); ++p)
        write_parti_row(db, table_id, static_cast<int32_t>(p), d.names[p], d.vals[p],
                        new_chains(db, static_cast<uint32_t>(table_id), subs, copies, chunk));
    // Subpartition rows are written once per table, not once per partition, because all partitions
    // share one set. Without a sub_type the loop does not run.
    for (size_t s = 0; d.sub_type && s < d.sub_names.size(); ++s)
        write_subparti_row(db, table_id, static_cast<int32_t>(s), d.sub_names[s], d.sub_vals[s]);
}

namespace {

// The key columns of a key-column text, marked as keys in t.
int32_t* load_key_cols(CataTable* t, const char* key_text, int32_t* num) {
    std::vector<int32_t> keys;
    char tok[CATA_NAME_MAX + 1];
    int pos = 0;
    // name may point into tok, which the next call reuses, so it is turned into a column number at
    // once.
    while (const char* name = next_token(key_text, &pos, tok, static_cast<int>(sizeof tok))) {
        const int col = get_field_no(t, name);
        if (col < 0) raise_cata_damage(t->tab.name, "a partition key column does not exist");
        keys.push_back(col);
        t->cols[col].parti_key = true;
    }
    if (keys.empty()) raise_cata_damage(t->tab.name, "the partition key is empty");
    // Moves the list into the table's memory, as the caller stores the pointer in the table.
    auto* out = static_cast<int32_t*>(mc_alloc(table_mem(t), static_cast<uint32_t>(keys.size() * sizeof(int32_t))));
    std::copy(keys.begin(), keys.end(), out);
    *num = static_cast<int32_t>(keys.size());
    return out;
}

// The subpartition rows: names and bounds, in subpartition order.
void load_subpartis(CataTable* t, int32_t count) {
    MemCtx* m = table_mem(t);
    // The names stay with the table, but the bound texts in vals are needed only until the keys
    // are built below.
    auto* names = static_cast<const char**>(mc_alloc0(m, static_cast<uint32_t>(count) * sizeof(char*)));
    std::vector<std::string> vals(static_cast<size_t>(count));
    read_piece_rows(static_cast<int32_t>(t->tab.db_id), part_sys_table("SYS_SUBPARTIS"), "TABLE_ID",
                    static_cast<int32_t>(t->tab.id), "SUBPARTI", count, t->tab.name, "a subpartition", "subpartition",
                    [&](CScan*, int32_t no, const char* name, const char* val) {
                        // A row without a name or bound text is refused, which read_piece_rows
                        // reports as damage.
                        if (!name || !val) return false;
                        names[no] = mc_strdup(m, name);
                        vals[static_cast<size_t>(no)] = val;
                        return true;
                    });
    t->subparti_names = names;
    // Hash subpartitions have no bound keys, so subparti_bounds is not set for them.
    if (t->tab.subparti_type == PT_HASH) return;
    t->subparti_bounds = static_cast<Key**>(mc_alloc0(m, static_cast<uint32_t>(count) * sizeof(Key*)));
    // Needs subparti_keys and subparti_key_num, so load_table_partis loads the key columns before
    // it calls this function.
    for (int s = 0; s < count; ++s)
        t->subparti_bounds[s] =
            make_parti_bound(m, t, t->subparti_keys, t->subparti_key_num, vals[static_cast<size_t>(s)].c_str());
}

}  // namespace

// Fills the partition part of a table being loaded: first the checks on its row, then key columns,
// subpartitions, partition rows with their chains, and last the bounds. The table's columns must
// be loaded already, since key names are looked up among them. All lasting arrays come from the
// table's memory.
void load_table_partis(CataTable* t, const PartiRowInfo& info) {
    Table& tab = t->tab;
    MemCtx* m = table_mem(t);
    const int32_t count = info.count;
    const int32_t type = info.type;
    if (count < 1 || type < PT_RANGE || type > PT_HASH || !info.key_text)
        raise_cata_damage(tab.name, "the partition columns of its row are wrong");
    // A hash partitioned table cannot have subpartitions, so that pairing counts as damage along
    // with a wrong count or type.
    if (info.sub_type && (info.sub_count < 1 || info.sub_count > static_cast<int32_t>(MAX_SUBPARTIS) ||
                          info.sub_type < PT_RANGE || info.sub_type > PT_HASH || type == PT_HASH || !info.sub_key_text))
        raise_cata_damage(tab.name, "the subpartition columns of its row are wrong");
    // One piece per partition stands for having no subpartitions. It is stored in subparti_num
    // too, so readers must look at subparti_type to tell the cases apart.
    const int32_t subs = info.sub_type ? info.sub_count : 1;
    tab.parti_keys = load_key_cols(t, info.key_text, &tab.parti_key_num);
    auto* names = static_cast<const char**>(mc_alloc0(m, static_cast<uint32_t>(count) * sizeof(char*)));
    auto* stores = static_cast<uint32_t*>(mc_alloc0(m, static_cast<uint32_t>(count * subs) * sizeof(uint32_t)));
    tab.parti_type = type;
    tab.parti_num = count;
    tab.subparti_type = info.sub_type;
    tab.subparti_num = subs;
    tab.parti_names = names;
    tab.first_gstores = stores;
    if (info.sub_type) {
        t->subparti_keys = load_key_cols(t, info.sub_key_text, &t->subparti_key_num);
        // The subpartition keys are recorded in both CataTable and Table: is_parti_key reads the
        // latter, load_subpartis the former.
        tab.subparti_key_num = t->subparti_key_num;
        tab.subparti_keys = t->subparti_keys;
        load_subpartis(t, subs);
    }
    std::vector<std::string> vals(static_cast<size_t>(count));
    std::vector<bool> offline(static_cast<size_t>(count));
    read_piece_rows(static_cast<int32_t>(tab.db_id), part_sys_table("SYS_PARTIS"), "TABLE_ID",
                    static_cast<int32_t>(tab.id), "PARTI", count, tab.name, "a partition", "partition",
                    [&](CScan* c, int32_t no, const char* name, const char* val) {
                        if (!name || !val) return false;
                        names[no] = mc_strdup(m, name);
                        vals[static_cast<size_t>(no)] = val;
                        const std::vector<uint32_t> chains = get_part_chains(c);
                        // The chain count must equal the subpartition count exactly, and no chain
                        // may be 0, or pieces would point at the wrong store or at none.
                        if (static_cast<int32_t>(chains.size()) != subs)
                            raise_cata_damage(tab.name, "a partition has no store");
                        for (int32_t s = 0; s < subs; ++s) {
                            const uint32_t g = chains[static_cast<size_t>(s)];
                            if (g == 0) raise_cata_damage(tab.name, "a partition has no store");
                            // Pieces are laid out partition by partition: with 4 subpartitions,
                            // partition 2 and subpartition 1 land at 2 × 4 + 1 = 9.
                            stores[no * subs + s] = g;
                        }
                        offline[static_cast<size_t>(no)] = !get_field_bool(c, "ONLINE");
                        return true;
                    });
    for (int p = 0; p < count * subs; ++p) load_gstores(stores[p]);
    // The bitmap exists only when some partition is offline, so a null parti_online means all are
    // online. A set bit means online: partition 10 is bit 2 of byte 1.
    if (std::find(offline.begin(), offline.end(), true) != offline.end()) {
        auto* bits = static_cast<uint8_t*>(mc_alloc0(m, static_cast<uint32_t>(count / 8 + 1)));
        for (int p = 0; p < count; ++p)
            if (!offline[static_cast<size_t>(p)]) bits[p / 8] |= static_cast<uint8_t>(1u << (p % 8));
        tab.parti_online = bits;
    }
    // Hash partitions are found by the key's hash, so they get no bound keys.
    if (type == PT_HASH) return;
    // Built after the scan, when every text has been placed under its partition number.
    t->parti_bounds = static_cast<Key**>(mc_alloc0(m, static_cast<uint32_t>(count) * sizeof(Key*)));
    for (int p = 0; p < count; ++p)
        t->parti_bounds[p] =
            make_parti_bound(m, t, tab.parti_keys, tab.parti_key_num, vals[static_cast<size_t>(p)].c_str());
}

// Packs type and span into one number: type 1 adds the PARTI_SPAN_YEARS bits, type 2 keeps the
// span as it is. A span below 1 or from PARTI_SPAN_YEARS up, or another type, gives 0.
int32_t load_parti_span(int32_t auto_type, int32_t span) {
    if (span < 1 || span >= PARTI_SPAN_YEARS || (auto_type != 1 && auto_type != 2)) return 0;
    return auto_type == 1 ? span | PARTI_SPAN_YEARS : span;
}

// Collects the chains of all partition rows in stores without freeing them; that is left to the
// caller. The subpartition rows go too, and have no chains to collect.
void delete_parti_rows(int32_t db, int32_t table_id, std::vector<OwnedStore>& stores) {
    const ZVVar tk = part_int_key(table_id);
    {
        CScanPtr c(new CScan(db, part_sys_table("SYS_PARTIS"), "TABLE_ID", &tk, true));
        if (c->begin())
            while (c->next()) {
                for (const uint32_t g : get_part_chains(c.get()))
                    if (g != 0) stores.push_back({g, table_id});
                c->remove();
            }
    }
    CScanPtr c(new CScan(db, part_sys_table("SYS_SUBPARTIS"), "TABLE_ID", &tk, true));
    if (c->begin())
        while (c->next()) c->remove();
}

std::vector<uint32_t> add_parti_row(const CataTable* t, int32_t no, const std::string& name, const std::string& val) {
    const auto db = static_cast<int32_t>(t->tab.db_id);
    const auto id = static_cast<int32_t>(t->tab.id);
    // Starts at the highest number so that each row moves into a free place. With 3 partitions and
    // no 0 the moves are 2 to 3, 1 to 2, 0 to 1. For no equal to parti_num nothing moves.
    for (int32_t p = t->tab.parti_num - 1; p >= no; --p) renumber(db, id, p, p + 1);
    const std::vector<uint32_t> g = new_chains(db, t->tab.id, subs_of(t->tab), t->copy_num, t->chunk_size);
    write_parti_row(db, id, no, name, val, g);
    // Only the catalog rows change. t still has the old count, which is why the new one is
    // computed from it.
    set_parti_num(db, id, t->tab.parti_num + 1);
    return g;
}

// Removes the row, closes the gap, lowers the count and hands the chains over to be freed at
// commit. The block ends the cursor before the renumbering starts.
void drop_parti_row(const CataTable* t, int32_t no) {
    const auto db = static_cast<int32_t>(t->tab.db_id);
    const auto id = static_cast<int32_t>(t->tab.id);
    {
        const ZVVar tk = part_int_key(id);
        const ZVVar pk = part_int_key(no);
        CScanPtr c(new CScan(db, part_sys_table("SYS_PARTIS"), "TABLE_ID", &tk, true));
        c->add_key("PARTI_NO", &pk);
        if (!c->begin() || !c->next()) raise_cata_damage(t->tab.name, "a partition row is missing");
        c->remove();
    }
    // Goes upwards, so each row moves into the number just vacated: after dropping 1 of 4, row 2
    // becomes 1 and then row 3 becomes 2.
    for (int32_t p = no + 1; p < t->tab.parti_num; ++p) renumber(db, id, p, p - 1);
    set_parti_num(db, id, t->tab.parti_num - 1);
    std::vector<OwnedStore> gone;
    const int32_t subs = subs_of(t->tab);
    // The chains come from the loaded table rather than the removed row, at the same piece numbers
    // load_table_partis gave them.
    for (int32_t s = 0; s < subs; ++s) gone.push_back({t->tab.first_gstores[no * subs + s], id});
    free_stores_at_commit(db, gone);
}

void swap_parti_stores(const CataTable* t, int32_t p, std::vector<OwnedStore>& old) {
    const auto db = static_cast<int32_t>(t->tab.db_id);
    const auto id = static_cast<int32_t>(t->tab.id);
    const CataTable* st = part_sys_table("SYS_PARTIS");
    for (int32_t q = 0; q < t->tab.parti_num; ++q) {
        // A negative p replaces the chains of all partitions, otherwise only those of p.
        if (p >= 0 && q != p) continue;
        const ZVVar tk = part_int_key(id);
        const ZVVar pk = part_int_key(q);
        CScanPtr c(new CScan(db, st, "TABLE_ID", &tk, true));
        c->add_key("PARTI_NO", &pk);
        if (!c->begin() || !c->next()) raise_cata_damage(t->tab.name, "a partition row is missing");
        // The old chains are noted before the update overwrites them. They go to the caller in old
        // and are not freed here.
        for (const uint32_t was : get_part_chains(c.get()))
            if (was != 0) old.push_back({was, id});
        const std::vector<uint32_t> g = new_chains(db, t->tab.id, subs_of(t->tab), t->copy_num, t->chunk_size);
        Record* r = new_cata_row(st);
        set_part_chains(r, st, g);
        c->update(r);
    }
}

// Changes the catalog row only; the parti_online bitmap of t stays as it was loaded.
void set_parti_online(const CataTable* t, int32_t no, bool online) {
    const ZVVar tk = part_int_key(static_cast<int32_t>(t->tab.id));
    const ZVVar pk = part_int_key(no);
    const CataTable* st = part_sys_table("SYS_PARTIS");
    CScanPtr c(new CScan(static_cast<int32_t>(t->tab.db_id), st, "TABLE_ID", &tk, true));
    c->add_key("PARTI_NO", &pk);
    if (!c->begin() || !c->next()) raise_cata_damage(t->tab.name, "a partition row is missing");
    Record* r = new_cata_row(st);
    set_field_bool(r, st, "ONLINE", online);
    c->update(r);
}

void rename_parti_key(const CataTable* t, int32_t col, const char* new_name) {
    if (!is_parti_key(&t->tab, col)) return;
    // Matches by column number, not by name, so the result does not depend on whether t already
    // shows the new name.
    auto key_text = [&](const int32_t* cols, int32_t n) {
        std::vector<std::string> keys;
        for (int32_t i = 0; i < n; ++i) keys.emplace_back(cols[i] == col ? new_name : t->tab.fields[cols[i]].name);
        return form_parti_key_str(keys);
    };
    const CataTable* st = part_sys_table("SYS_TABLES");
    const ZVVar tk = part_int_key(static_cast<int32_t>(t->tab.id));
    CScanPtr c(new CScan(static_cast<int32_t>(t->tab.db_id), st, "TABLE_ID", &tk, true));
    if (!c->begin() || !c->next()) raise_cata_damage(t->tab.name, "a partitioned table's row is missing");
    Record* r = new_cata_row(st);
    // Both key texts are rebuilt in full even if col is in just one of them, and both go into the
    // same row update.
    const std::string parti = key_text(t->tab.parti_keys, t->tab.parti_key_num);
    set_field_str(r, st, "PARTI_KEY", parti.c_str());
    const std::string sub = key_text(t->subparti_keys, t->subparti_key_num);
    if (t->tab.subparti_type) set_field_str(r, st, "SUBPARTI_KEY", sub.c_str());
    c->update(r);
}

}  // namespace zv::catalog
