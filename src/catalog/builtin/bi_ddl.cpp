// GET_DDL(kind, name): the statement that makes the named object, written
// from its catalog records with every name quoted. A kind without such a
// text here (procedures, packages, types, tablespaces, databases: their
// objects do not exist yet), an unknown kind word and a name that names
// nothing give NULL, and so does an object the caller neither owns nor
// holds a right on (an index counts as its table; the administrator sees
// every object). A partitioned table is written with the partitions it
// has now, those made by inserts among them under their own names (so the
// text makes the same partition rows again); an index with LOCAL or
// GLOBAL and its own partitions. Which partitions are offline is not part
// of the text.
#include "catalog/builtin/bi_ddl.h"

#include <strings.h>

#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "catalog/builtin/bi_text.h"
#include "catalog/cons/cata_cons.h"
#include "catalog/index/cata_idx_def.h"
#include "catalog/index/cata_index.h"
#include "catalog/obj/cata_obj.h"
#include "catalog/part/cata_idx_gpart.h"
#include "catalog/part/cata_part.h"
#include "catalog/part/cata_part_rows.h"
#include "catalog/schema/cata_schema.h"
#include "catalog/auth/auth_check.h"
#include "catalog/auth/auth_load.h"
#include "catalog/seq/cata_seq.h"
#include "catalog/table/cata_tab_open.h"
#include "catalog/table/cata_table.h"
#include "catalog/type/cata_type.h"
#include "catalog/view/cata_view.h"
#include "runtime/thd.h"

namespace zv::catalog {

namespace {

int32_t current_db() { return static_cast<int32_t>(curr_thd()->db_id); }

std::string quoted(const char* name) { return quote_name(name ? name : ""); }

// Whether the calling session may see the object's definition: it owns
// it, holds some right on it (its own, a role's, PUBLIC's or one over
// every object of the kind), or holds the administrator right.
bool may_see(int32_t db, int32_t obj, int32_t schema, int32_t owner, int8_t type) {
    const Thd* t = curr_thd();
    if (!t->session) return t->user_id == static_cast<uint32_t>(INTERNAL_USER_ID);
    if (t->session->user_id == static_cast<uint32_t>(owner) || session_is_admin()) return true;
    return sys_check_any_auth(db, t->session, obj, schema, owner, type) ||
           sys_check_auth(db, t->session, obj, schema, owner, type, AUTH_SELECT);
}

// "schema"."name" of an object.
std::string full_name(int32_t db, int32_t schema, const char* name) {
    const char* s = get_schema_name(db, schema);
    return s ? quoted(s) + "." + quoted(name) : quoted(name);
}

std::string column_type(const Field& f, const CataField& c) {
    std::string t = c.type ? get_type_full_name(c.type) : c.type_name ? c.type_name : "";
    const TypeID id = static_cast<TypeID>(f.type_id);
    if ((id == TypeID::Char || id == TypeID::Binary) && f.varying) t = "VAR" + t;
    // Appended piece by piece: "(" + a temporary string inserts at its
    // front, which GCC 12 at -O3 takes for an overlapping copy.
    const bool sized = f.decl_len > 0 && (id == TypeID::Numeric || id == TypeID::Char || id == TypeID::Binary);
    if (!sized) return t;
    t += '(';
    t += std::to_string(f.decl_len);
    if (id == TypeID::Numeric) {
        t += ',';
        t += std::to_string(f.scale);
    }
    t += ')';
    return t;
}

const char* action_words(char a) {
    switch (a) {
    case 'c': return "CASCADE";
    case 'u': return "SET NULL";
    case 'd': return "SET DEFAULT";
    case 'r': return "RESTRICT";
    default: return nullptr;
    }
}

// One table constraint of a SYS_CONSTRAINTS row; empty for the kinds kept
// with their columns (NOT NULL, DEFAULT).
std::string constraint_text(int32_t db, const ConsRow& c) {
    const std::string head = "CONSTRAINT " + quoted(c.name) + " ";
    const char* d = c.define ? c.define : "";
    switch (c.type) {
    case CONS_T_PRIMARY: return head + "PRIMARY KEY(" + d + ")";
    case CONS_T_UNIQUE: return head + "UNIQUE(" + d + ")";
    case CONS_T_CHECK: return head + "CHECK(" + d + ")";
    case CONS_T_FOREIGN: {
        const ObjInfo ref = get_obj_info(db, c.ref_table_id);
        if (!ref.name) return {};
        int pos = 0;
        const std::vector<std::string> cols = key_names(d, &pos);
        const std::vector<std::string> ref_cols = key_names(d, &pos);
        std::string out = head + "FOREIGN KEY(" + key_text(cols) + ") REFERENCES " +
                          full_name(db, ref.schema_id, ref.name) + "(" + key_text(ref_cols) + ")";
        if (const char* w = action_words(c.delete_action)) out += std::string(" ON DELETE ") + w;
        if (const char* w = action_words(c.update_action)) out += std::string(" ON UPDATE ") + w;
        return out;
    }
    default: return {};
    }
}

// One level of partitions: its kind, key columns, names and bound texts
// (PARTI_VAL or SUBPARTI_VAL as stored), in partition order.
struct PartiLevel {
    int32_t type;
    std::vector<std::string> keys;
    std::vector<std::string> names;
    std::vector<std::string> vals;
};

std::vector<std::string> column_names(const Table& tab, const int32_t* cols, int32_t n) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < n; ++i) out.emplace_back(tab.fields[cols[i]].name);
    return out;
}

// The bound texts of the rows of the partition table sys owned by owner.
std::vector<std::string> bound_texts(int32_t db, const char* sys, const char* owner_col, int32_t owner,
                                     const char* prefix, int32_t count, const char* table) {
    std::vector<std::string> vals(static_cast<size_t>(count));
    read_piece_rows(db, part_sys_table(sys), owner_col, owner, prefix, count, table, "a partition", "partition",
                    [&](CScan*, int32_t no, const char*, const char* val) {
                        if (!val) return false;
                        vals[static_cast<size_t>(no)] = val;
                        return true;
                    });
    return vals;
}

// "PARTITION BY RANGE (keys) PARTITIONS (...)" or the SUBPARTITION form,
// a range interval after the keys; hash partitions by their names, range
// and list ones with their bounds.
std::string parti_text(const PartiLevel& l, bool sub, int32_t span) {
    static const char* const kinds[] = {"", "RANGE", "LIST", "HASH"};
    if (l.type < PT_RANGE || l.type > PT_HASH) return {};
    const std::string word = sub ? "SUBPARTITION" : "PARTITION";
    std::string out = " " + word + " BY " + kinds[l.type] + " (" + key_text(l.keys) + ")";
    if (span) {
        const bool years = (span & PARTI_SPAN_YEARS) != 0;
        out += " INTERVAL " + std::to_string(span & ~PARTI_SPAN_YEARS) + (years ? " YEAR" : " MONTH");
    }
    out += " " + word + "S (";
    for (size_t i = 0; i < l.names.size(); ++i) {
        out += (i ? ", " : "") + quoted(l.names[i].c_str());
        if (l.type == PT_HASH) continue;
        const std::string& v = l.vals[i];
        const std::string bound = v == "MAXVALUES" || v == "OTHERVALUES" ? "(" + v + ")" : v;
        out += (l.type == PT_RANGE ? " VALUES LESS THAN " : " VALUES ") + bound;
    }
    return out + ")";
}

std::string table_parti_text(int32_t db, const CataTable* t) {
    const Table& tab = t->tab;
    if (tab.parti_type == PT_NONE) return {};
    PartiLevel l{tab.parti_type, column_names(tab, tab.parti_keys, tab.parti_key_num),
                 std::vector<std::string>(tab.parti_names, tab.parti_names + tab.parti_num),
                 bound_texts(db, "SYS_PARTIS", "TABLE_ID", static_cast<int32_t>(tab.id), "PARTI", tab.parti_num,
                             tab.name)};
    std::string out = parti_text(l, false, t->parti_span);
    if (tab.subparti_type == PT_NONE) return out;
    PartiLevel s{tab.subparti_type, column_names(tab, t->subparti_keys, t->subparti_key_num),
                 std::vector<std::string>(t->subparti_names, t->subparti_names + tab.subparti_num),
                 bound_texts(db, "SYS_SUBPARTIS", "TABLE_ID", static_cast<int32_t>(tab.id), "SUBPARTI",
                             tab.subparti_num, tab.name)};
    return out + parti_text(s, true, 0);
}

// LOCAL or GLOBAL (with the index's own partitions and subpartitions) on
// a partitioned table, so that the index is made the same way whatever its
// keys; nothing on a table without partitions.
std::string index_parti_text(const CataTable* t, const CataIndex* idx) {
    if (idx->is_local) return " LOCAL";
    if (idx->parti_type == PT_NONE) return t->tab.parti_type == PT_NONE ? std::string() : " GLOBAL";
    PartiLevel l{idx->parti_type, column_names(t->tab, idx->parti_keys, idx->parti_key_num), {}, {}};
    for (OwnIdxParti& p : read_own_idx_partis(idx->db_id, idx->index_id, idx->parti_num, t->tab.name, true)) {
        l.names.push_back(std::move(p.name));
        l.vals.push_back(std::move(p.val));
    }
    const std::string out = " GLOBAL" + parti_text(l, false, 0);
    if (idx->subparti_type == PT_NONE) return out;
    PartiLevel sl{idx->subparti_type, column_names(t->tab, idx->subparti_keys, idx->subparti_key_num), {}, {}};
    for (OwnIdxParti& p : read_own_idx_subpartis(idx->db_id, idx->index_id, idx->subparti_num, t->tab.name)) {
        sl.names.push_back(std::move(p.name));
        sl.vals.push_back(std::move(p.val));
    }
    return out + parti_text(sl, true, 0);
}

std::string table_ddl(int32_t db, const ObjInfo& o) {
    CataTable* t = open_table(db, o.obj_id, LOCK_IS);
    if (!t) return {};
    std::string out = "CREATE TABLE " + full_name(db, o.schema_id, o.name) + "(";
    bool first = true;
    for (int32_t i = 0; i < t->tab.field_num; ++i) {
        const Field& f = t->tab.fields[i];
        const CataField& c = t->cols[i];
        if (f.deleted || c.hidden) continue;
        out += (first ? "" : ", ") + quoted(f.name) + " " + column_type(f, c);
        // A serial column goes on from the value its sequence hands out next.
        const Sequence* seq = f.serial && c.serial_id ? open_sequence(db, c.serial_id) : nullptr;
        if (seq) out += " IDENTITY(" + std::to_string(seq->current) + ", " + std::to_string(seq->step) + ")";
        if (c.def_text) out += std::string(" DEFAULT ") + c.def_text;
        if (f.not_null && !seq) out += " NOT NULL";
        first = false;
    }
    for (int32_t i = 0; i < t->cons_row_num; ++i) {
        const std::string c = constraint_text(db, t->cons_rows[i]);
        if (!c.empty()) out += ", " + c;
    }
    return out + ")" + table_parti_text(db, t);
}

std::string view_ddl(int32_t db, const ObjInfo& o) {
    ViewRow v;
    return find_view_row(db, o.obj_id, &v) && v.define ? std::string(v.define) : std::string();
}

std::string sequence_ddl(int32_t db, const ObjInfo& o) {
    Sequence* s = open_sequence(db, o.obj_id);
    if (!s) return {};
    // The next value to hand out is where a new sequence would start.
    return "CREATE SEQUENCE " + full_name(db, o.schema_id, o.name) + " START WITH " + std::to_string(s->current) +
           " INCREMENT BY " + std::to_string(s->step) + " MINVALUE " + std::to_string(s->min) + " MAXVALUE " +
           std::to_string(s->max) + (s->cycle ? " CYCLE" : " NOCYCLE") + " CACHE " + std::to_string(s->cache);
}

// "table.index" or "schema.table.index": the index's own name is the last
// part, the rest names its table.
std::string index_ddl(int32_t db, const std::string& name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return {};
    const ObjInfo o = get_obj_info(db, 0, name.substr(0, dot).c_str());
    if (o.obj_type != OBJ_TABLE || !may_see(db, o.obj_id, o.schema_id, o.owner_id, AOBJ_TABLE)) return {};
    const std::string index = name.substr(dot + 1);
    const int32_t id = get_index_id(db, o.obj_id, index.c_str());
    CataTable* t = id ? open_table(db, o.obj_id, LOCK_IS) : nullptr;
    const CataIndex* idx = t ? find_index(t, id) : nullptr;
    if (!idx) return {};
    return std::string("CREATE ") + (idx->is_unique ? "UNIQUE " : "") + "INDEX " + quoted(idx->name) + " ON " +
           full_name(db, o.schema_id, o.name) + "(" + form_idx_key(idx) + ")" + index_parti_text(t, idx);
}

std::string schema_ddl(int32_t db, const std::string& name) {
    const int32_t id = get_schema_id(db, name.c_str());
    if (id <= 0) return {};
    const int32_t owner_id = get_schema_owner(db, id);
    if (!may_see(db, id, 0, owner_id, AOBJ_SCHEMA)) return {};
    const char* owner = get_user_name(db, owner_id);
    return "CREATE SCHEMA " + quoted(get_schema_name(db, id)) + (owner ? " AUTHORIZATION " + quoted(owner) : "");
}

std::string ddl_of(const std::string& kind, const std::string& name) {
    const int32_t db = current_db();
    if (strcasecmp(kind.c_str(), "INDEX") == 0) return index_ddl(db, name);
    if (strcasecmp(kind.c_str(), "SCHEMA") == 0) return schema_ddl(db, name);
    static const struct {
        const char* word;
        int32_t obj_type;
        int8_t auth_type;
        std::string (*write)(int32_t, const ObjInfo&);
    } kinds[] = {{"TABLE", OBJ_TABLE, AOBJ_TABLE, table_ddl},
                 {"VIEW", OBJ_VIEW, AOBJ_VIEW, view_ddl},
                 {"SEQUENCE", OBJ_SEQUENCE, AOBJ_SEQUENCE, sequence_ddl}};
    for (const auto& k : kinds) {
        if (strcasecmp(kind.c_str(), k.word) != 0) continue;
        const ObjInfo o = get_obj_info(db, 0, name.c_str());
        if (o.obj_type != k.obj_type || !may_see(db, o.obj_id, o.schema_id, o.owner_id, k.auth_type)) return {};
        return k.write(db, o);
    }
    return {};
}

void get_ddl(ZVVar* args, ZVVar* result) {
    if (var_is_null(&args[0]) || var_is_null(&args[1])) return var_set_null(result);
    const std::string text = ddl_of(bi_utf8_of(&args[0]), bi_utf8_of(&args[1]));
    if (text.empty()) return var_set_null(result);
    bi_set_text(result, text);
}

const MethodParam p_c{"CHAR", nullptr};
const MethodParam p_cc{"CHAR", &p_c};

Method mthds[] = {
    {"GET_DDL", "CHAR", 2, &p_cc, get_ddl, 0},
};

}  // namespace

TypeRows get_ddl_func_rows() { return TypeRows{nullptr, 0, mthds, static_cast<int>(std::size(mthds)), nullptr, 0}; }

}  // namespace zv::catalog
