// Where the debugger stands: the statement of an instruction, and the
// statement a TRACE command names by routine and line (and column).
#include <cstring>
#include <string>
#include <vector>

#include "catalog/cache/cata_name.h"
#include "catalog/cache/cata_rec.h"
#include "catalog/db/cata_db.h"
#include "catalog/obj/cata_obj.h"
#include "catalog/schema/cata_schema.h"
#include "pl/debug/pl_debug.h"
#include "pl/debug/pl_debug_int.h"
#include "pl/package/pl_pack.h"
#include "pl/stored/pl_stored.h"
#include "pl/trigger/pl_trig.h"
#include "runtime/error.h"
#include "runtime/thd.h"

namespace zv::pl {

using zv::catalog::cata_name_eq;
using zv::catalog::DBInfo;
using zv::catalog::get_db_info;
using zv::catalog::get_own_obj_info;
using zv::catalog::ObjInfo;
using zv::catalog::get_schema_id;

namespace {

uint32_t start_word(const CodeSrcPos& e) { return static_cast<uint32_t>(e.line) << 16 | static_cast<uint32_t>(e.column); }
uint32_t end_word(const CodeSrcPos& e) {
    return static_cast<uint32_t>(e.end_line) << 16 | static_cast<uint32_t>(e.end_column);
}

// The statement of p at word. A whole line asked (at_line) takes the
// first statement that starts on it, so that a line inside a loop is not
// the loop; otherwise, and for a line and column, the innermost statement
// that spans word (the latest start).
bool brk_in_routine(const Procedure* p, uint32_t word, bool at_line, BrkInfo* out) {
    if (!p || p->pos_count == 0) return false;
    const CodeSrcPos* hit = nullptr;
    for (int32_t i = 0; i < p->pos_count && !hit && at_line; ++i)
        if (static_cast<uint32_t>(p->pos[i].line) == word >> 16) hit = &p->pos[i];
    for (int32_t i = 0; i < p->pos_count && !hit; ++i) {
        const CodeSrcPos& e = p->pos[i];
        if (start_word(e) > word || end_word(e) < word) continue;
        if (!hit || start_word(e) > start_word(*hit) || (start_word(e) == start_word(*hit) && end_word(e) < end_word(*hit)))
            hit = &e;
    }
    if (!hit) return false;
    *out = BrkInfo{p, hit->first, start_word(*hit), end_word(*hit)};
    return true;
}

// Whether p's statements reach over word: from its first entry's start to
// its last entry's end, or (a whole line) a statement starts on it.
bool covers(const Procedure* p, uint32_t word, bool at_line) {
    if (!p || p->pos_count == 0) return false;
    if (start_word(p->pos[0]) <= word && end_word(p->pos[p->pos_count - 1]) >= word) return true;
    if (!at_line) return false;
    for (int32_t i = 0; i < p->pos_count; ++i)
        if (static_cast<uint32_t>(p->pos[i].line) == word >> 16) return true;
    return false;
}

// The first routine of the list that covers word decides.
bool brk_in_first(const Procedure* const* units, size_t n, uint32_t word, bool at_line, BrkInfo* out) {
    for (size_t i = 0; i < n; ++i)
        if (covers(units[i], word, at_line)) return brk_in_routine(units[i], word, at_line, out);
    return false;
}

}  // namespace

const CodeSrcPos* get_pos_by_ip(const Procedure* p, int32_t n) {
    if (!p || n < 1) return nullptr;
    return find_src_pos(p, n - 1);
}

bool get_brk_info(uint32_t traced_user, const char* name, uint32_t pos, BrkInfo* out) {
    const uint32_t line = pos >> 16, col = pos & 0xFFFF;
    if (line == 0) return false;
    const uint32_t word = col ? ((line - 1) << 16) + (col - 1) : (line - 1) << 16;
    Thd* thd = curr_thd();
    const auto db = static_cast<int32_t>(thd->db_id);
    // db.schema.object, schema.object or object; a leading part that names
    // the current database is dropped.
    std::string rest = name;
    size_t dot = rest.find('.');
    if (dot != std::string::npos) {
        DBInfo info{};
        if (get_db_info(db, &info) && cata_name_eq(rest.substr(0, dot).c_str(), info.name)) {
            rest = rest.substr(dot + 1);
            dot = rest.find('.');
        } else if (rest.find('.', dot + 1) != std::string::npos) {
            rk_throw(LV_ERROR, OBJ_NAME_ERR, name);
        }
    }
    int32_t schema = static_cast<int32_t>(traced_user);  // a user's default schema has the user's id
    std::string object = rest;
    if (dot != std::string::npos) {
        const std::string sch = rest.substr(0, dot);
        object = rest.substr(dot + 1);
        schema = get_schema_id(db, sch.c_str());
        if (schema <= 0) rk_throw(LV_ERROR, SCHEMA_NOT_EXIST, sch.c_str());
    }
    const bool at_line = col == 0;
    if (const StoredProc* p = open_stored_proc(db, schema, object.c_str())) {
        const Procedure* u = p->unit;
        return brk_in_first(&u, 1, word, at_line, out);
    }
    if (StoredPack* k = open_package(db, schema, object.c_str())) {
        std::vector<const Procedure*> units;
        units.push_back(k->init);
        for (const PackMember* m : k->members) units.push_back(m->proc.unit);
        return brk_in_first(units.data(), units.size(), word, at_line, out);
    }
    const ObjInfo obj = get_own_obj_info(db, schema, object.c_str());
    if (obj.obj_type != zv::catalog::OBJ_TRIGGER) return false;
    const Procedure* u = trigger_unit_of(db, obj.obj_id);
    return brk_in_first(&u, 1, word, at_line, out);
}

}  // namespace zv::pl
