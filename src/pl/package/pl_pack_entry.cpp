// Names of package variables and members, in code and in SQL statements.
#include "pl/package/pl_pack_entry.h"

#include <cstring>
#include <string>
#include <vector>

#include "catalog/cache/cata_name.h"
#include "catalog/obj/cata_obj.h"
#include "catalog/schema/cata_schema.h"
#include "pl/package/pl_pack.h"
#include "pl/package/pl_pack_load.h"
#include "pl/stored/pl_proc_call.h"
#include "pl/stored/pl_proc_entry.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "runtime/thd.h"
#include "sql/analyze/an_expr.h"
#include "sql/analyze/an_names.h"
#include "sql/analyze/an_tree.h"
#include "sql/nodes/node_base.h"
#include "sql/nodes/sql_nodes.h"

namespace zv::pl {

using namespace zv::sql;

namespace {

int32_t curr_db() { return static_cast<int32_t>(curr_thd()->db_id); }

// The package that parts before the last name: the one compiling when
// its name is meant (own is then set), else an opened one; null when the
// parts name none. A package used from other code is noted as used.
StoredPack* named_pack(const char* const* parts, int32_t n, bool* own) {
    *own = false;
    // A lone name has no package part, and the longest form is schema.package.name, so other
    // lengths name no package here.
    if (n < 2 || n > 3) return nullptr;
    const char* name = parts[n - 2];
    const PackCompile* ctx = compiling_pack();
    // The package being compiled is taken straight from the compile context, so its private names
    // are visible and no use of itself is noted. Only the two-part form is matched; with a schema
    // written, the package is opened like any other and own stays false.
    if (ctx && n == 2 && cata_name_eq(ctx->pack->obj.name, name)) {
        *own = true;
        return ctx->pack;
    }
    const int32_t db = curr_db();
    int32_t schema = 0;
    if (n == 3) {
        schema = get_schema_id(db, parts[0]);
        // An unknown schema gives null instead of an error, which leaves the caller free to try
        // the name as something else.
        if (schema < 1) return nullptr;
    }
    StoredPack* p = open_package(db, schema, name);
    if (p) note_use(p->obj.owner_id, p->obj.obj_id);
    return p;
}

// The package of a name of n parts: a lone name is one of the package
// compiling (own set), else as named_pack.
StoredPack* pack_of(const char* const* parts, int32_t n, bool* own) {
    if (n != 1) return named_pack(parts, n, own);
    const PackCompile* ctx = compiling_pack();
    *own = ctx != nullptr;
    return ctx ? ctx->pack : nullptr;
}

// Describes member i as a call candidate. The parameter array stays the package's own, while the
// shown name is copied because resolve_code_routine passes text held in a local string.
RoutineCand member_cand(const StoredPack* p, size_t i, const char* shown) {
    const PackMember* m = p->members[i];
    RoutineCand c{};
    // The overload number is the member's index plus one, since open_code_routine takes 0 to mean
    // a stand-alone routine: index 2 is stored as 3 and read back as 2.
    c.ref = RoutineRef{static_cast<uint32_t>(p->obj.schema_id), static_cast<uint32_t>(p->obj.obj_id),
                       static_cast<uint32_t>(i + 1), mc_strdup(curr_mem(), shown), m->proc.unit};
    c.params = m->proc.args;
    c.param_count = m->proc.arg_count;
    c.ret_type = m->proc.ret_type;
    c.ret_mod = m->proc.ret_mod;
    return c;
}

// Returns how many members match, which may exceed max; only the first max are written. With three
// matches and max 2, out gets two entries and the result is 3.
int32_t member_cands(const StoredPack* p, bool all, const char* name, const char* shown, RoutineCand* out,
                     int32_t max) {
    int32_t n = 0;
    for (size_t i = 0; i < p->members.size(); ++i) {
        const PackMember* m = p->members[i];
        if ((m->is_private && !all) || !cata_name_eq(m->proc.obj.name, name)) continue;
        if (n < max) out[n] = member_cand(p, i, shown);
        ++n;
    }
    return n;
}

// A dotted name's parts.
std::vector<std::string> split(const char* name) {
    std::vector<std::string> parts;
    std::string cur;
    for (const char* c = name; *c; ++c) {
        if (*c == '.') {
            parts.push_back(cur);
            cur.clear();
        } else {
            cur += *c;
        }
    }
    // The last part has no dot after it, so it is added here. Empty parts are kept: "a..b" gives
    // "a", "" and "b".
    parts.push_back(cur);
    return parts;
}

// The package a SQL statement's dotted routine name names, and the
// member's name; null when the name is no package member's.
StoredPack* pack_of_name(const char* name, std::string* member, bool* own) {
    // The early returns leave own and member unwritten, so both have meaning only when the result
    // is not null.
    if (!name || !std::strchr(name, '.')) return nullptr;
    const std::vector<std::string> parts = split(name);
    if (parts.size() < 2 || parts.size() > 3) return nullptr;
    std::vector<const char*> ptrs;
    for (const std::string& s : parts) ptrs.push_back(s.c_str());
    StoredPack* p = named_pack(ptrs.data(), static_cast<int32_t>(ptrs.size()), own);
    if (p) *member = parts.back();
    return p;
}

// Whether the arguments written bind to m's parameters: positionally (the
// parameters past them having defaults) or by name (every name a
// parameter's, every parameter left out having a default). The formal
// each argument binds to goes to at.
bool binds(const PackMember* m, List* given, std::vector<int32_t>* at) {
    // pick_member reuses one vector for every candidate, so the positions of the previous one must
    // go first.
    at->clear();
    const int32_t n = static_cast<int32_t>(length(given));
    bool named = false;
    for (List* l = given; l; l = lnext(l)) {
        Node* a = static_cast<Node*>(lfirst(l));
        // One named argument makes the whole list bind by name. An unnamed one in such a list then
        // finds no parameter below, so a mixed list binds to nothing.
        named = named || (is_a<RParam>(a) && as_a<RParam>(a)->name);
    }
    const int32_t k = m->proc.arg_count;
    if (!named) {
        if (n > k) return false;
        // With three parameters and one argument, parameters 1 and 2 need defaults and at becomes
        // {0}.
        for (int32_t i = n; i < k; ++i)
            if (!m->proc.args[i].def) return false;
        for (int32_t i = 0; i < n; ++i) at->push_back(i);
        return true;
    }
    // For parameters (a, b, c) and arguments naming c then a, at becomes {2, 0}, and b must have a
    // default.
    std::vector<bool> bound(static_cast<size_t>(k), false);
    for (List* l = given; l; l = lnext(l)) {
        Node* a = static_cast<Node*>(lfirst(l));
        const char* an = is_a<RParam>(a) ? as_a<RParam>(a)->name : nullptr;
        int32_t f = -1;
        for (int32_t i = 0; i < k && f < 0; ++i)
            if (an && m->proc.args[i].name && cata_name_eq(m->proc.args[i].name, an)) f = i;
        // Fails on a name that is no parameter's and on a parameter named twice.
        if (f < 0 || bound[static_cast<size_t>(f)]) return false;
        bound[static_cast<size_t>(f)] = true;
        at->push_back(f);
    }
    for (int32_t i = 0; i < k; ++i)
        if (!bound[static_cast<size_t>(i)] && !m->proc.args[i].def) return false;
    return true;
}

// The public member named name that the arguments written fit; of several,
// the one whose parameter types suit the arguments' types best (as calls
// from code and from queries choose; on equal fit the one declared first).
const PackMember* pick_member(const StoredPack* p, const char* name, List* given) {
    // fit and bound run in parallel: bound[c][i] is the parameter of fit[c] that argument i goes
    // to.
    std::vector<const PackMember*> fit;
    std::vector<std::vector<int32_t>> bound;
    std::vector<int32_t> at;
    for (const PackMember* m : p->members) {
        if (m->is_private || !cata_name_eq(m->proc.obj.name, name) || !binds(m, given, &at)) continue;
        fit.push_back(m);
        bound.push_back(at);
    }
    // A single fit is returned without comparing types, which also spares analysing the arguments.
    if (fit.size() < 2) return fit.empty() ? nullptr : fit[0];
    // The arguments' types, from an analysis of their own.
    Query* q = make_query(QUERY_SELECT, nullptr, ANALYSE_STATEMENT, nullptr, -1, 0);
    std::vector<const TType*> types;
    for (List* l = given; l; l = lnext(l)) {
        Node* a = static_cast<Node*>(lfirst(l));
        if (is_a<RParam>(a)) a = as_a<RParam>(a)->value;
        const Expr* e = parse_expr(q, a);
        types.push_back(e ? e->ttype : nullptr);
    }
    const PackMember* best = nullptr;
    int32_t best_score = 0;
    for (size_t c = 0; c < fit.size(); ++c) {
        // Starting at 1 lets a call without arguments beat the initial best of 0. Argument scores
        // of 2 and 3 give 6; one that is not positive makes the total -1 and ends the loop.
        int32_t score = 1;
        for (size_t i = 0; i < types.size() && score > 0; ++i) {
            const RoutineParam& f = fit[c]->proc.args[bound[c][i]];
            const int32_t s = arg_match_score(f.type, (f.mode & ARG_OUT) != 0, types[i]);
            score = s > 0 ? score + s : -1;
        }
        if (score > best_score) {
            best = fit[c];
            best_score = score;
        }
    }
    // When no candidate's types suit, the first one that binds is still returned, so null means
    // only that nothing binds.
    return best ? best : fit[0];
}

}  // namespace

// Finds the variable and fills out with its address, type and whether it may be written. The
// EXECUTE check precedes the search, so without that right even an unknown variable name raises
// ERR_NO_AUTH. On false, out is untouched.
bool resolve_pack_var(const char* const* parts, int32_t n, PackVarRef* out) {
    bool own = false;
    const PackCompile* ctx = compiling_pack();
    const StoredPack* p = pack_of(parts, n, &own);
    if (!p) return false;
    // Code of another unit reads and writes the variables as it calls the
    // members: with EXECUTE on the package.
    if (!own && !may_execute_pack(p)) rk_throw(LV_ERROR, ERR_NO_AUTH);
    const char* name = parts[n - 1];
    for (size_t i = 0; i < p->vars.size(); ++i) {
        const PackVar& v = p->vars[i];
        // Each cursor also has an entry in vars under its own name; it must not be read as a plain
        // variable.
        if ((v.is_private && !own) || v.is_cursor || !cata_name_eq(v.name, name)) continue;
        // The package id sits above the low 12 bits, which hold the variable's index: package 5,
        // variable 3 gives 20483. Indexes must stay below 4096 or they would run into the id.
        out->addr = (p->obj.obj_id << 12) | static_cast<int32_t>(i);
        out->type = v.type;
        out->mod = v.mod;
        // "$INIT" sets initial values by ordinary assignments, so a constant must be writable
        // while the package's own "$INIT" compiles, and at no other time.
        out->read_only = v.is_const && !(own && ctx && ctx->initialising);
        return true;
    }
    return false;
}

bool resolve_pack_type(const char* const* parts, int32_t n, PackTypeFn resolve, void* arg) {
    bool own = false;
    StoredPack* p = pack_of(parts, n, &own);
    if (!p) return false;
    for (const PackType& t : p->types) {
        if ((t.is_private && !own) || !cata_name_eq(t.name, parts[n - 1])) continue;
        // The scope must be open during the callback so that plain names in the declaration find
        // this package's names; it ends on return or when an error is raised.
        PackScope names(p);
        resolve(t.decl, t.shared, arg);
        return true;
    }
    return false;
}

bool resolve_pack_cursor(const char* const* parts, int32_t n, PackCursorFn resolve, void* arg) {
    bool own = false;
    StoredPack* p = pack_of(parts, n, &own);
    if (!p) return false;
    for (const PackCursor& k : p->cursors) {
        if ((k.is_private && !own) || !cata_name_eq(k.name, parts[n - 1])) continue;
        if (!own && !may_execute_pack(p)) rk_throw(LV_ERROR, ERR_NO_AUTH);
        const char* schema = get_schema_name(p->obj.db_id, p->obj.schema_id);
        // This text lives only until the function returns, so a callback that keeps the name has
        // to copy it.
        const std::string full = std::string(schema ? schema : "") + "." + p->obj.name + "." + k.name;
        PackScope names(p);
        // Other units see what the header declares.
        resolve(own || !k.header ? k.decl : k.header, (p->obj.obj_id << 12) | k.var, full.c_str(), arg);
        return true;
    }
    return false;
}

// Gives the exception's number, or -1 when the name is no visible exception. A plain name is
// looked up only while a package compiles, where private ones count too.
int32_t resolve_pack_exception(const char* name) {
    if (!name) return -1;
    const StoredPack* p = nullptr;
    bool own = false;
    std::string e = name;
    if (!std::strchr(name, '.')) {
        const PackCompile* ctx = compiling_pack();
        if (!ctx) return -1;
        p = ctx->pack;
        own = true;
    } else {
        p = pack_of_name(name, &e, &own);
    }
    if (!p) return -1;
    for (const PackExc& x : p->excs)
        if ((!x.is_private || own) && cata_name_eq(x.name, e.c_str())) return x.id;
    return -1;
}

// Members come first and hide stand-alone routines of the same name. Only when no member matches
// does the search go on to resolve_routine, also for a dotted name whose package exists.
int32_t resolve_code_routine(const char* const* parts, int32_t n, RoutineCand* out, int32_t max) {
    if (n == 1) {
        if (const PackCompile* ctx = compiling_pack()) {
            const int32_t k = member_cands(ctx->pack, true, parts[0], parts[0], out, max);
            if (k) return k;
        }
    } else {
        bool own;
        if (const StoredPack* p = named_pack(parts, n, &own)) {
            std::string shown;
            for (int32_t k = 0; k < n; ++k) shown += (k ? "." : "") + std::string(parts[k]);
            const int32_t k = member_cands(p, own, parts[n - 1], shown.c_str(), out, max);
            if (k) return k;
        }
    }
    return resolve_routine(parts, n, out, max);
}

const Procedure* open_code_routine(RoutineRef* ref) {
    if (!ref->overload) return open_routine(ref);
    const StoredPack* p = open_package(curr_db(), static_cast<int32_t>(ref->obj_id));
    // The index is checked against the package as it is opened now, because its members may differ
    // from those present when the reference was made.
    const size_t i = ref->overload - 1;
    if (!p || i >= p->members.size()) rk_throw(LV_ERROR, ERR_PROC_NO_EXIST, ref->name ? ref->name : "");
    const PackMember* m = p->members[i];
    // A member has no unit when the package has no body or when its own code did not compile.
    if (!m->proc.unit) rk_throw(LV_ERROR, ERR_PACK_MEMBER_UNUSABLE, ref->name ? ref->name : "");
    check_execute(&m->proc);
    ref->unit = m->proc.unit;
    return m->proc.unit;
}

// False, with the outputs untouched, when the package cannot be opened or runs with its caller's
// rights.
bool pack_definer(int32_t id, uint32_t* owner, uint32_t* schema) {
    const StoredPack* p = open_package(curr_db(), id);
    if (!p || p->current_user) return false;
    *owner = static_cast<uint32_t>(p->obj.owner_id);
    *schema = static_cast<uint32_t>(p->obj.schema_id);
    return true;
}

bool compiling_sys_package() {
    const PackCompile* ctx = compiling_pack();
    return ctx && ctx->pack->obj.is_sys;
}

void execute_named(Node* node) {
    const char* name;
    List* given;
    if (!exec_callee(node, &name, &given)) return execute_routine(node);
    std::string member;
    bool own;
    const StoredPack* p = pack_of_name(name, &member, &own);
    if (!p) return execute_routine(node);
    const PackMember* m = pick_member(p, member.c_str(), given);
    // Once the name leads to a package, a member that does not fit is an error; no stand-alone
    // routine is tried.
    if (!m) rk_throw(LV_ERROR, ERR_PROC_NO_EXIST, name);
    execute_stored(&m->proc, given);
}

const void* find_named_function(const char* name, int32_t argc, const TType* const* arg_types, const TType** ret,
                                int32_t* mod, const TType** params, int32_t max) {
    std::string member;
    bool own;
    const StoredPack* p = pack_of_name(name, &member, &own);
    if (!p) return find_function(name, argc, ret, mod, params, max);
    const PackMember* m = find_pack_function(p, member.c_str(), argc, arg_types);
    if (!m && argc == 0) {
        // A public variable reads as a function without arguments.
        for (size_t i = 0; i < p->vars.size(); ++i) {
            if (!cata_name_eq(p->vars[i].name, member.c_str())) continue;
            // The getter is built on first use and kept in the package, hence the cast. It is null
            // for private variables, cursors, records and collections; variable names are unique,
            // so the search then stops.
            const StoredProc* g = pack_getter(const_cast<StoredPack*>(p), i);
            if (!g) break;
            check_execute(g);
            *ret = g->ret_type;
            *mod = g->ret_mod;
            return g;
        }
    }
    // Writing more than max parameter types would overrun the caller's array, so such a call
    // counts as not found.
    if (!m || argc > max) return nullptr;
    // mod is set before sql_result, which receives it too; the other order would overwrite
    // anything that call stores there.
    check_execute(&m->proc);
    *mod = m->proc.ret_mod;
    *ret = sql_result(&m->proc, mod);
    // find_pack_function accepts only members with exactly argc parameters, so the index stays in
    // range.
    for (int32_t i = 0; i < argc; ++i) params[i] = m->proc.args[i].type;
    return &m->proc;
}

}  // namespace zv::pl
