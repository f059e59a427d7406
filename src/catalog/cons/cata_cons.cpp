// Constraint rows: the quoted texts first, then the duplicate test and the
// two registrations (a foreign key also checks its referenced key against
// the referenced table's SYS_INDEXES rows and registers its dependency),
// then the deletions of single rows and of a table's rows.
#include "catalog/cons/cata_cons.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "catalog/dep/cata_dep.h"
#include "catalog/dict/cata_sys_open.h"
#include "catalog/obj/cata_obj.h"
#include "catalog/scan/cata_scan.h"
#include "runtime/error.h"
#include "runtime/sys_state.h"
#include "runtime/zv_assert.h"
#include "types/charset/cs_convert.h"

namespace zv::catalog {

namespace {

// Raises an ordinary error when the table cannot be had, whereas sys_cata below only asserts that
// its table is there.
const CataTable* cons_table() {
    const Table* t = get_sys_table(0, "SYS_CONSTRAINTS");
    if (!t) rk_throw(LV_ERROR, ERR_TAB_NO_EXIST, "SYS_CONSTRAINTS");
    return cata_table(t);
}
const CataTable* sys_cata(const char* name) {
    const Table* t = get_sys_table(0, name);
    ZV_ASSERT(t);
    return cata_table(t);
}

// Shared by all threads: the atomic increment gives two names generated within the same second
// different numbers. It restarts at zero with the process, which is why gen_cons_name puts the
// seconds in front.
std::atomic<uint32_t> name_counter{0};

void set_db_text(ZVVar* key, const char* text) {
    ConvText n = utf2dbs(text, nullptr, 0);
    SetStrVar(key, n.text, static_cast<uint32_t>(n.len));
}

// Deletes the first (or every) row of db keyed by col = id and, when
// given, CONS_TYPE = type and REF_TABLE_ID = ref.
void delete_rows(int32_t db, const char* col, int32_t id, char type, int32_t ref, bool all) {
    ZVVar key{};
    var_set<int32_t>(&key, id);
    // The last argument is true in the scans that remove rows and false in those that only read.
    CScanPtr c(new CScan(db, cons_table(), col, &key, true));
    // A ref of zero or less adds no second key, so rows pass whatever table they refer to.
    if (ref > 0) {
        ZVVar r{};
        var_set<int32_t>(&r, ref);
        c->add_key("REF_TABLE_ID", &r);
    }
    if (!c->begin()) return;
    while (c->next()) {
        // The type is tested on each fetched row, not through a scan key, so a row of another kind
        // is skipped and the scan goes on. Type 0 lets every kind through.
        if (type && get_field_char(c.get(), "CONS_TYPE") != type) continue;
        c->remove();
        if (!all) return;
    }
}

// The action letter of a 4-bit action field.
char action_letter(int32_t v) {
    // Valid values are zero or a single bit. A combination such as 3 (1 and 2 together) matches no
    // case and raises.
    switch (v) {
        case 0: return 'n';
        case 1: return 'r';
        case 2: return 'c';
        case 4: return 'u';
        case 8: return 'd';
        default: rk_throw(LV_ERROR, ERR_FK_ON_UPDATE);
    }
}

char match_letter(const std::string& m) {
    // Clearing bit 0x20 turns 'f' into 'F', so the word matches in either case as long as w is
    // given in capitals. Text that is neither word, the empty string included, ends as 'U'.
    auto is = [&](const char* w) {
        if (m.size() != std::strlen(w)) return false;
        for (size_t i = 0; i < m.size(); ++i)
            if ((m[i] & ~0x20) != w[i]) return false;
        return true;
    };
    return is("FULL") ? 'F' : is("PARTIAL") ? 'P' : 'U';
}

// Position counts: (A, B) does not equal (B, A).
bool names_equal(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!cata_name_eq(a[i].c_str(), b[i].c_str())) return false;
    return true;
}

}  // namespace

// Finds which key of the parent a foreign key points at by walking the parent's index rows. The
// result carries the names as the index spells them, not as the caller did. With an index on ID,
// NO, asking for ID, NO finds it, while asking for NO, ID finds nothing and raises
// ERR_UNIQUE_MISMATCH.
std::vector<std::string> referenced_key(int32_t db, int32_t ref_id, const char* ref_name,
                                        const std::vector<std::string>& ref_cols) {
    ZVVar key{};
    var_set<int32_t>(&key, ref_id);
    CScanPtr c(new CScan(db, sys_cata("SYS_INDEXES"), "TABLE_ID", &key, false));
    if (c->begin())
        while (c->next()) {
            const bool primary = get_field_bool(c.get(), "IS_PRIMARY");
            // An index that is neither primary nor unique is passed over, since one of its values
            // could belong to several parent rows.
            if (!primary && !get_field_bool(c.get(), "IS_UNIQUE")) continue;
            const char* keys = get_field_str(c.get(), "KEYS");
            std::vector<std::string> names = key_names(keys ? keys : "");
            // With no columns named only the primary key will do; with columns named, the first
            // primary or unique index that has the same list is taken.
            if (ref_cols.empty() ? primary : names_equal(names, ref_cols)) return names;
        }
    if (ref_cols.empty()) rk_throw(LV_ERROR, ERR_PK_NOT_FOUND, ref_name);
    rk_throw(LV_ERROR, ERR_UNIQUE_MISMATCH);
}

namespace {

// The type names of the named columns of the table (its SYS_COLUMNS
// rows), in the order named; a name that is no column raises
// ERR_FK_NOT_FOUND.
std::vector<std::string> column_types(int32_t db, int32_t table_id, const std::vector<std::string>& cols) {
    // All live columns are gathered first, because the result must follow the order of cols and
    // not the order of the scan. Deleted columns are left out, so naming one raises like an
    // unknown name.
    std::vector<std::pair<std::string, std::string>> have;
    ZVVar key{};
    var_set<int32_t>(&key, table_id);
    CScanPtr c(new CScan(db, sys_cata("SYS_COLUMNS"), "TABLE_ID", &key, false));
    if (c->begin())
        while (c->next()) {
            const char* n = get_field_str(c.get(), "COL_NAME");
            const char* ty = get_field_str(c.get(), "TYPE_NAME");
            if (n && !get_field_bool(c.get(), "DELETED")) have.emplace_back(n, ty ? ty : "");
        }
    std::vector<std::string> out;
    for (const std::string& col : cols) {
        const std::string* found = nullptr;
        for (const auto& h : have)
            if (!found && cata_name_eq(h.first.c_str(), col.c_str())) found = &h.second;
        if (!found) rk_throw(LV_ERROR, ERR_FK_NOT_FOUND);
        out.push_back(*found);
    }
    return out;
}

}  // namespace

// A quote inside the name is doubled, so a"b is written as "a""b" and the closing quote stays
// recognisable.
std::string quote_name(const char* name) {
    std::string out = "\"";
    for (const char* p = name; *p; ++p) {
        if (*p == '"') out += '"';
        out += *p;
    }
    out += '"';
    return out;
}

// The names A and B give "A","B", with no spaces. check_exist_cons compares definitions byte for
// byte, so a change to this form would stop new definitions from matching stored ones.
std::string key_text(const std::vector<std::string>& names) {
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i) out += ',';
        out += quote_name(names[i].c_str());
    }
    return out;
}

// Collects names up to a closing parenthesis or the end of the text. When pos is given, reading
// starts there and pos is left after the last token read, so a caller can take the two lists of a
// foreign key's definition with two calls.
std::vector<std::string> key_names(const char* text, int* pos) {
    std::vector<std::string> out;
    int local = 0;
    int* at = pos ? pos : &local;
    const int len = static_cast<int>(std::strlen(text));
    // Sized from the whole text, so even a text that is one single token fits.
    std::vector<char> buf(static_cast<size_t>(len) + 2);
    bool opened = false;
    while (*at < len) {
        const char* tok = next_token(text, at, buf.data(), static_cast<int>(buf.size()));
        if (!tok) break;
        // Only a parenthesis that comes before the first name is skipped, and only once.
        if (tok[0] == '(' && tok[1] == 0 && !opened && out.empty()) {
            opened = true;
            continue;
        }
        if (tok[0] == ')' && tok[1] == 0) break;
        out.emplace_back(tok);
    }
    return out;
}

// With prefix P, 1000 seconds on the clock and a counter that becomes 7, the name is P_S10007.
std::string gen_cons_name(const char* prefix) {
    char buf[64];
    const uint32_t secs = static_cast<uint32_t>(sys_time_us.load() / 1000000);
    std::snprintf(buf, sizeof buf, "%s_S%u%u", prefix, secs, ++name_counter);
    return buf;
}

// Looks only at the table's own rows of the given type. An equal name outranks an equal
// definition: the name match returns at once, while a definition match is remembered and the scan
// goes on, since a later row may still carry the name. Returns 0 when neither is found.
int check_exist_cons(int32_t db, int32_t table_id, int32_t ref_table_id, const char* name, char type,
                     const char* define, std::string* existing) {
    ZVVar key{};
    var_set<int32_t>(&key, table_id);
    CScanPtr c(new CScan(db, cons_table(), "TABLE_ID", &key, false));
    if (!c->begin()) return 0;
    int found = 0;
    while (c->next()) {
        if (get_field_char(c.get(), "CONS_TYPE") != type) continue;
        const char* n = get_field_str(c.get(), "CONS_NAME");
        if (n && cata_name_eq(n, name)) {
            if (existing) *existing = n;
            return ERR_CONS_EXIST;
        }
        // Once a definition has matched, the remaining rows matter only for their names, and
        // existing keeps the first match.
        if (found) continue;
        // The same column lists pointing at a different parent are no duplicate. A ref_table_id of
        // zero or less, as reg_constraint passes, switches this test off.
        if (ref_table_id > 0 && get_field_i4(c.get(), "REF_TABLE_ID") != ref_table_id) continue;
        const char* d = get_field_str(c.get(), "DEFINE");
        if (d && define && std::strcmp(d, define) == 0) {
            found = ERR_CONS_SAME_DEF;
            if (existing) *existing = n ? n : "";
        }
    }
    return found;
}

std::string reg_constraint(int32_t db, int32_t table_id, const char* name, char type, const char* define) {
    const std::string used = name && *name ? std::string(name) : gen_cons_name();
    std::string existing;
    const int dup = check_exist_cons(db, table_id, -1, used.c_str(), type, define, &existing);
    if (dup) {
        // A column that is already NOT NULL is no error: the caller gets the name of the row in
        // place and no second row is written.
        if (type == CONS_T_NOT_NULL) return existing;
        if (dup == ERR_CONS_EXIST) rk_throw(LV_ERROR, ERR_CONS_EXIST, used.c_str());
        rk_throw(LV_ERROR, ERR_CONS_SAME_DEF, existing.c_str(), used.c_str());
    }
    const CataTable* t = cons_table();
    Record* r = new_cata_row(t);
    set_field_i4(r, t, "DB_ID", db);
    set_field_i4(r, t, "TABLE_ID", table_id);
    set_field_str(r, t, "CONS_NAME", used.c_str());
    const char letter[2] = {type, 0};
    set_field_str(r, t, "CONS_TYPE", letter);
    set_field_str(r, t, "DEFINE", define);
    set_field_bool(r, t, "ENABLE", true);
    insert_table_row(&t->tab, r);
    return used;
}

// Resolves both column lists, tests them, and only then writes. Every check, including those in
// action_letter, comes before the insert, so a refused foreign key leaves neither a row nor a
// dependency.
std::string reg_fkconstraint(int32_t db, int32_t owner, int32_t schema, int32_t table_id, const FkDef& fk) {
    const ObjInfo ref = get_obj_info(db, schema, fk.ref_table.c_str());
    if (ref.obj_type != OBJ_TABLE) rk_throw(LV_ERROR, ERR_FK_TAB_NO_EXIST, fk.ref_table.c_str());
    if (fk.cols.empty()) rk_throw(LV_ERROR, ERR_FK_NOT_FOUND);
    const std::vector<std::string> types = column_types(db, table_id, fk.cols);
    // From here on ref_cols stands in for fk.ref_cols, which is empty when the parent's primary
    // key is meant.
    const std::vector<std::string> ref_cols = referenced_key(db, ref.obj_id, fk.ref_table.c_str(), fk.ref_cols);
    // This must precede the type comparison, which uses one index for both lists and would run
    // past the shorter one.
    if (ref_cols.size() != fk.cols.size()) rk_throw(LV_ERROR, ERR_FK_KEY_COUNT);
    // Parent rows are found through the parent's index, which compares
    // values of its own column types: each pair must share its type.
    const std::vector<std::string> ref_types = column_types(db, ref.obj_id, ref_cols);
    for (size_t i = 0; i < types.size(); ++i)
        if (!cata_name_eq(types[i].c_str(), ref_types[i].c_str())) rk_throw(LV_ERROR, ERR_FIELD_NOT_COMP);
    // Built by appending: "(" + a temporary string inserts at its front,
    // which GCC 12 at -O3 takes for an overlapping copy.
    std::string define = "(";
    // Columns A, B referring to X, Y give ("A","B")("X","Y"), the child's list first.
    define += key_text(fk.cols);
    define += ")(";
    define += key_text(ref_cols);
    define += ")";
    // The update action sits in the upper four bits and the delete action in the lower four: 0x24
    // gives 'c' for update and 'u' for delete.
    const char upd[2] = {action_letter(fk.actions >> 4 & 0xF), 0};
    const char del[2] = {action_letter(fk.actions & 0xF), 0};
    const char match[2] = {match_letter(fk.match), 0};
    const std::string used = fk.name.empty() ? gen_cons_name() : fk.name;
    std::string existing;
    // The parent's id is passed here, so an equal definition counts only against the same parent,
    // while an equal name counts against any.
    const int dup = check_exist_cons(db, table_id, ref.obj_id, used.c_str(), CONS_T_FOREIGN, define.c_str(), &existing);
    if (dup == ERR_CONS_EXIST) rk_throw(LV_ERROR, ERR_CONS_EXIST, used.c_str());
    if (dup) rk_throw(LV_ERROR, ERR_CONS_SAME_DEF, existing.c_str(), used.c_str());
    const CataTable* t = cons_table();
    Record* r = new_cata_row(t);
    set_field_i4(r, t, "DB_ID", db);
    set_field_i4(r, t, "TABLE_ID", table_id);
    // The parent is stored by id; del_table_constraints later finds the row through this column
    // when the parent's constraints are deleted.
    set_field_i4(r, t, "REF_TABLE_ID", ref.obj_id);
    set_field_str(r, t, "CONS_NAME", used.c_str());
    set_field_str(r, t, "CONS_TYPE", "F");
    set_field_str(r, t, "MATCH_TYPE", match);
    set_field_bool(r, t, "DEFERRABLE", fk.deferrable);
    set_field_bool(r, t, "INITDEFERRED", fk.init_deferred);
    set_field_str(r, t, "DEFINE", define.c_str());
    set_field_str(r, t, "UPDATE_ACTION", upd);
    set_field_str(r, t, "DELETE_ACTION", del);
    set_field_bool(r, t, "ENABLE", true);
    insert_table_row(&t->tab, r);
    // The parent's owner and id go first, then those of the table that depends on it.
    reg_depend(db, ref.owner_id, ref.obj_id, owner, table_id);
    return used;
}

// Removes at most one row, the first foreign key the scan meets.
void del_fk_constraint(int32_t db, int32_t table_id, int32_t ref_table_id) {
    delete_rows(db, "TABLE_ID", table_id, CONS_T_FOREIGN, ref_table_id, false);
}

void cata_del_constraint(int32_t db, const char* name) {
    ZVVar key{};
    set_db_text(&key, name);
    CScanPtr c(new CScan(db, cons_table(), "CONS_NAME", &key, true));
    // A name without a row is passed over silently.
    if (c->begin() && c->next()) c->remove();
}

// Two passes are needed: the first takes the table's own constraints, the second the foreign keys
// of other tables that refer to it. A foreign key from the table to itself already goes in the
// first.
void del_table_constraints(int32_t db, int32_t table_id) {
    delete_rows(db, "TABLE_ID", table_id, 0, 0, true);
    delete_rows(db, "REF_TABLE_ID", table_id, 0, 0, true);
}

}  // namespace zv::catalog
