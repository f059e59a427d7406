// Cursors: a declaration analyses its query once (its parameters and the
// variables it reads become the query's ":n", parameters first) and takes a
// slot for the cursor's handle; OPEN pushes the arguments, converted to the
// parameters' types, and the variables' values, makes the cursor
// (CONST_CURSOR) and stores its handle; FETCH steps it (CURSOR_NEXT) and
// reads its columns into the targets (FETCH); CLOSE clears the handle,
// which closes the cursor, as does leaving the routine or opening it again.
//
// A cursor FOR loop opens an unnamed cursor into a slot of its own, steps
// it at the head of each turn (CURSOR_NEXT, JZ to the end), reads
// row.column with FETCH, and closes it at its end, where EXIT also goes.
//
// A package's cursor (a plain name inside the package, package.cursor
// elsewhere) is compiled here from a copy of its declaration, while the
// package's names are the innermost ones and the unit's own are out of
// sight, so that its query means what it means in the package; its handle
// is the package variable that holds the session's open cursor, so it
// stays open from call to call (until its transaction ends). A cursor
// that a package header declares by its row type alone (CURSOR c RETURN
// type) is compiled elsewhere against that row type: OPEN calls the
// package's routine that opens it (named PACK_CURSOR_OPENER and the
// cursor's name, made from the body's declaration), so its users need no
// more than the header; FETCH and CLOSE use the package variable as for
// any package cursor, and its rows are of the declared row type.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "pl/compile/pl_comp.h"
#include "pl/compile/pl_compile.h"
#include "pl/pl_routine.h"
#include "sql/nodes/node_ops.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "sql/nodes/node_base.h"
#include "types/type_conver.h"
#include "types/type_table.h"

namespace zv::pl {

namespace {

// What a declaration (or a loop's query) compiled to; in the image's
// memory, which outlives the compilation's scopes.
struct CursorInfo {
    int32_t slot;
    int32_t off;         // the query's pool entry; -1: the package opens it
    int32_t formal_count;
    SqlFormal* formals;
    int32_t value_count;
    Ident** values;      // the variables the query reads
    int32_t col_count;
    SqlCol* cols;
    PlDType row;         // the row type written after RETURN; none without
};

CursorInfo* make_info(const std::vector<Ident*>& values, const std::vector<SqlCol>& cols,
                      const std::vector<SqlFormal>& formals, int32_t off) {
    MemCtx* m = curr_mem();
    auto* info = static_cast<CursorInfo*>(mc_alloc0(m, sizeof(CursorInfo)));
    info->off = off;
    info->formal_count = static_cast<int32_t>(formals.size());
    info->formals = static_cast<SqlFormal*>(mc_alloc0(m, sizeof(SqlFormal) * (formals.size() + 1)));
    for (size_t i = 0; i < formals.size(); ++i) info->formals[i] = formals[i];
    info->value_count = static_cast<int32_t>(values.size());
    info->values = static_cast<Ident**>(mc_alloc0(m, sizeof(Ident*) * (values.size() + 1)));
    for (size_t i = 0; i < values.size(); ++i) info->values[i] = values[i];
    info->col_count = static_cast<int32_t>(cols.size());
    info->cols = static_cast<SqlCol*>(mc_alloc0(m, sizeof(SqlCol) * (cols.size() + 1)));
    for (size_t i = 0; i < cols.size(); ++i) info->cols[i] = cols[i];
    return info;
}

CursorInfo* make_info(const AnalysedSql& a, const std::vector<SqlFormal>& formals, int32_t off) {
    // An open cursor keeps copies of the values its query reads, and a
    // record is none it can copy.
    if (a.passes_rows) {
        add_parse_error(ERR_NO_SUPPORT);
        return nullptr;
    }
    return make_info(a.values, a.cols, formals, off);
}

// Whether a query's columns fill a record's fields: as many, each
// convertible to its field's type (an untyped column is checked when the
// row arrives).
bool cols_fill_record(const std::vector<SqlCol>& cols, const CompType& rec) {
    if (cols.size() != rec.fields.size()) return false;
    for (size_t i = 0; i < cols.size(); ++i) {
        const SqlCol& col = cols[i];
        const PlDType& to = rec.fields[i].type;
        if (col.type && col.type->type_id != to.type->type_id &&
            !can_convert(col.type->type_id, col.mod, to.type->type_id, to.mod))
            return false;
    }
    return true;
}

CursorDef* local_cursor(Compiler* c, const char* name) {
    for (auto s = c->scopes.rbegin(); s != c->scopes.rend(); ++s)
        for (auto d = s->cursors.rbegin(); d != s->cursors.rend(); ++d)
            if (same_name((*d)->name, name)) return *d;
    return nullptr;
}

// The parameters' types and the analysed query of a declaration, whose
// columns must fill the row type written after RETURN; null, the error
// recorded, when they do not compile. A package's cursor (by_row) may
// have its row type and no query: its columns are the row type's fields.
CursorInfo* compile_cursor_query(Compiler* c, CursorDef* d, bool by_row) {
    if (!d->query && !(by_row && d->return_type)) {
        add_parse_error(ERR_CURSOR_DEF, d->name);
        return nullptr;
    }
    std::vector<SqlFormal> formals;
    for (List* l = d->params; l; l = lnext(l)) {
        FuncArg* a = as_a<FuncArg>(node_of(lfirst(l)));
        const PlDType t = resolve_typenam(c, a->type_name);
        if (!t) return nullptr;
        formals.push_back(SqlFormal{a->name, t});
    }
    PlDType row;
    const CompType* rec = nullptr;
    if (d->return_type) {
        row = resolve_typenam(c, d->return_type);
        rec = row ? record_type(c, row.type) : nullptr;
        if (!rec) {
            set_pos(node_of(d));
            add_parse_error(ERR_CURSOR_DEF, d->name);
            return nullptr;
        }
        row.read_only = false;
    }
    CursorInfo* info = nullptr;
    if (!d->query) {
        std::vector<SqlCol> cols;
        for (const CompType::Field& f : rec->fields) cols.push_back(SqlCol{f.name, f.type.type, f.type.mod});
        info = make_info({}, cols, formals, -1);
    } else {
        const AnalysedSql a = analyse_sql(c, node_of(d->query), &formals, true);
        if (!a.ok || (rec && !cols_fill_record(a.cols, *rec))) {
            set_pos(node_of(d));
            add_parse_error(ERR_CURSOR_DEF, d->name);
            return nullptr;
        }
        const int32_t off = pool_add_sql(&c->img, a.text.c_str(), static_cast<int32_t>(a.text.size()));
        d->text_const = static_cast<uint32_t>(off);
        info = make_info(a, formals, off);
    }
    if (info) info->row = row;
    return info;
}

// While a package's cursor compiles: the unit's scopes set aside for one
// empty scope, so that only the package's names (and the query's own) are
// seen; they come back on every exit.
struct UnitNamesAside {
    Compiler* c;
    std::vector<Scope> saved;
    explicit UnitNamesAside(Compiler* comp) : c(comp), saved(std::move(comp->scopes)) {
        c->scopes.clear();
        c->scopes.emplace_back();
    }
    ~UnitNamesAside() { c->scopes = std::move(saved); }
    UnitNamesAside(const UnitNamesAside&) = delete;
    UnitNamesAside& operator=(const UnitNamesAside&) = delete;
};

// What the package's side is asked to do with a cursor it finds: bring
// its declaration into the compile, or push the values its query reads.
struct PackCursorWork {
    Compiler* c;
    const std::string* name;
    CursorDef* def = nullptr;
    const CursorInfo* push = nullptr;
    bool pushed = false;
};

void work_on_pack_cursor(CursorDef* decl, int32_t addr, const char*, void* arg) {
    auto* w = static_cast<PackCursorWork*>(arg);
    Compiler* c = w->c;
    UnitNamesAside aside(c);
    if (w->push) {
        const std::vector<Ident*> values(w->push->values, w->push->values + w->push->value_count);
        w->pushed = push_sql_values(c, values) >= 0;
        return;
    }
    for (const Compiler::PackCursorUse& u : c->pack_cursors)
        if (u.addr == addr) {
            w->def = u.def;
            return;
        }
    // A copy: the package's tree is shared by every session compiling
    // against it, and compiling writes into the tree.
    CursorDef* d = zv::sql::clone_as(curr_mem(), decl);
    d->compiled = nullptr;
    if (CursorInfo* info = compile_cursor_query(c, d, true)) {
        info->slot = addr;
        d->cursor_no = static_cast<uint32_t>(addr);
        d->compiled = info;
    }
    c->pack_cursors.push_back(Compiler::PackCursorUse{*w->name, addr, d});
    w->def = d;
}

// A dotted name's parts (at most three); false for more.
bool name_parts(const std::string& name, std::vector<std::string>* parts) {
    parts->assign(1, std::string());
    for (const char ch : name) {
        if (ch == '.') parts->emplace_back();
        else parts->back() += ch;
    }
    return parts->size() <= 3;
}

bool ask_pack_cursor(const std::string& name, PackCursorWork* w) {
    std::vector<std::string> parts;
    if (!g_pl_routines.resolve_pack_cursor || !name_parts(name, &parts)) return false;
    const char* ptrs[3];
    for (size_t i = 0; i < parts.size(); ++i) ptrs[i] = parts[i].c_str();
    return g_pl_routines.resolve_pack_cursor(ptrs, static_cast<int32_t>(parts.size()), work_on_pack_cursor, w);
}

// The cursor a name stands for: the block's (innermost first), else a
// package's, compiled once per compilation; null when none.
CursorDef* find_cursor(Compiler* c, const char* name) {
    if (!name) return nullptr;
    if (!std::strchr(name, '.'))
        if (CursorDef* d = local_cursor(c, name)) return d;
    for (const Compiler::PackCursorUse& u : c->pack_cursors)
        if (same_name(u.name.c_str(), name)) return u.def;
    const std::string n = name;
    PackCursorWork w{c, &n};
    return ask_pack_cursor(n, &w) ? w.def : nullptr;
}

// Whether a declaration is a package's (its handle a package variable).
bool is_pack_cursor(const CursorInfo* info) { return info->slot > 4095; }

// The name a package cursor was written with in this compile.
const std::string* written_name(const Compiler* c, const CursorInfo* info) {
    for (const Compiler::PackCursorUse& u : c->pack_cursors)
        if (u.addr == info->slot) return &u.name;
    return nullptr;
}

// OPEN of a package cursor known by its row type alone: a call of the
// package's routine that opens it into the package variable, named with
// the parts the cursor was written with. False when it was not written.
bool open_by_package(Compiler* c, const CursorInfo* info, const char* name, List* args) {
    const std::string* n = written_name(c, info);
    std::vector<std::string> parts;
    if (!n || !name_parts(*n, &parts)) return false;
    parts.back() = std::string(PACK_CURSOR_OPENER) + name;
    std::vector<const char*> ptrs;
    for (const std::string& p : parts) ptrs.push_back(p.c_str());
    if (compile_named_call_stmt(c, ptrs, args, nullptr, n->c_str())) return true;
    add_parse_error(ERR_CURSOR_CREATE, name);
    return false;
}

// The arguments of an OPEN (converted to the parameters' types), then the
// variables the query reads, each with its type id; then CONST_CURSOR and
// the handle's store into slot. False when something did not compile.
bool open_into(Compiler* c, const CursorInfo* info, const char* name, List* args, int32_t slot) {
    if (length(args) != info->formal_count) {
        add_parse_error(ERR_CURSOR_ARG_COUNT, name ? name : "");
        return false;
    }
    if (info->off < 0) return open_by_package(c, info, name, args);
    int32_t i = 0;
    for (List* l = args; l; l = lnext(l), ++i) {
        Node* a = node_of(lfirst(l));
        if (is_a<RParam>(a)) a = as_a<RParam>(a)->value;
        const PlDType& to = info->formals[i].type;
        if (is_a<ConstNode>(a)) {
            if (!compile_const_as(c, as_a<ConstNode>(a), to)) return false;
        } else {
            const PlDType v = compile_expr(c, a);
            if (!v) return false;
            if (!compile_convert(c, v, to)) {
                set_pos(a);
                add_parse_error(ERR_CURSOR_PARAM_TYPE, name ? name : "");
                return false;
            }
        }
        emit(&c->img, OP_CONST_I, type_num(to.type->type_id));
    }
    if (is_pack_cursor(info)) {
        // The query's variables are the package's: named as it names them.
        const std::string* n = written_name(c, info);
        if (!n) return false;
        PackCursorWork w{c, n};
        w.push = info;
        if (!ask_pack_cursor(*n, &w) || !w.pushed) return false;
    } else {
        const std::vector<Ident*> values(info->values, info->values + info->value_count);
        if (push_sql_values(c, values) < 0) return false;
    }
    const int32_t name_off = name ? pool_add_str(&c->img, name, -1) : -1;
    // Held in a package variable (its address the package id << 12 | its
    // index), the cursor outlives this routine's plans.
    const int32_t pairs = info->formal_count + info->value_count;
    if (pairs > CURSOR_MAX_PAIRS) {
        add_parse_error(ERR_TOO_MANY_PARAMS);
        return false;
    }
    const int32_t pack = slot > 4095 ? slot >> 12 : 0;
    emit(&c->img, OP_CONST_CURSOR, name_off, info->off, pack << CURSOR_PACK_SHIFT | pairs);
    emit(&c->img, OP_STO, slot);
    return true;
}

// The cursor loop whose row is named name, innermost first.
const Scope* row_scope(Compiler* c, const char* name) {
    if (!name) return nullptr;
    for (auto s = c->scopes.rbegin(); s != c->scopes.rend(); ++s)
        if (s->row_var && same_name(s->row_var, name)) return &*s;
    return nullptr;
}

// Column col of a loop's row: its number, or -1.
int32_t column_of(const CursorInfo* info, const char* col) {
    for (int32_t i = 0; i < info->col_count; ++i)
        if (info->cols[i].name && col && same_name(info->cols[i].name, col)) return i;
    return -1;
}

// The target of a FETCH: a variable that may be assigned, or one field of
// a record variable (rec its slot, field the field's number).
struct FetchTarget {
    PlDType type;
    int32_t rec = -1;
    int32_t field = 0;
};

FetchTarget fetch_target(Compiler* c, Ident* t) {
    set_pos(node_of(t));
    const Ident* f = t->next;
    const bool named = !f || (f->kind == IDENT_NAME && f->name && !f->next);
    const VarDef* v = named && t->name ? find_var(c, t->name) : nullptr;
    PlDType d = v ? var_dtype(v) : PlDType{};
    // Else a package's variable, whole: package.variable, or the
    // package's own by its plain name.
    if (!v && (!t->name || !find_var(c, t->name)) && find_pack_var(c, t, &d)) {
        if (d.read_only) {
            add_parse_error(ERR_VAR_READONLY, text_of(node_of(t)));
            return {};
        }
        return FetchTarget{d};
    }
    const CompType* rec = f && d ? record_type(c, d.type) : nullptr;
    size_t i = 0;
    while (rec && i < rec->fields.size() && !same_name(rec->fields[i].name, f->name)) ++i;
    if (!v || (f && d && (!rec || i == rec->fields.size()))) {
        add_parse_error(ERR_VAR_UNDEF, text_of(node_of(t)));
        return {};
    }
    if (d && d.read_only) {
        add_parse_error(ERR_VAR_READONLY, t->name);
        return {};
    }
    if (!rec) return FetchTarget{d};
    return FetchTarget{rec->fields[i].type, d.addr, static_cast<int32_t>(i)};
}

}  // namespace

bool cursor_row(Compiler* c, const char* name, std::vector<SqlCol>* out, const void** cursor, PlDType* row) {
    const CursorDef* d = find_cursor(c, name);
    // A nested routine is compiled after the routines around it: their
    // cursors' rows still name its parameter and result types.
    for (auto r = c->open_routines.rbegin(); !d && r != c->open_routines.rend(); ++r)
        for (List* l = (*r)->decls; l && !d; l = lnext(l))
            if (is_a<CursorDef>(node_of(lfirst(l))) && same_name(as_a<CursorDef>(node_of(lfirst(l)))->name, name))
                d = as_a<CursorDef>(node_of(lfirst(l)));
    const auto* info = d ? static_cast<const CursorInfo*>(d->compiled) : nullptr;
    if (!info) return false;
    out->assign(info->cols, info->cols + info->col_count);
    if (cursor) *cursor = d;
    if (row) *row = info->row;
    return true;
}

int32_t cursor_slot_of(Compiler* c, const char* name) {
    const CursorDef* d = find_cursor(c, name);
    if (d) return d->compiled ? static_cast<int32_t>(d->cursor_no) : -1;
    RefCurVar v;
    return refcur_var(c, name, &v) ? v.d.addr : -1;
}

void compile_cursordef(Compiler* c, CursorDef* d) {
    set_pos(node_of(d));
    if (c->scopes.empty()) return add_parse_error(ERR_NO_SUPPORT);
    for (const CursorDef* o : c->scopes.back().cursors)
        if (same_name(o->name, d->name)) return add_parse_error(ERR_VAR_DUP, d->name);
    for (const VarDef* v : c->scopes.back().vars)
        if (same_name(v->name, d->name)) return add_parse_error(ERR_VAR_DUP, d->name);
    CursorInfo* info = compile_cursor_query(c, d, false);
    if (!info) return;
    info->slot = c->slots++;
    d->cursor_no = static_cast<uint32_t>(info->slot);
    d->compiled = info;
    c->scopes.back().cursors.push_back(d);
}

void compile_open(Compiler* c, OpenCursorStmt* o) {
    CursorDef* d = o->name ? find_cursor(c, o->name) : nullptr;
    if (!d) {
        RefCurVar v;
        if (refcur_var(c, o->name, &v)) return compile_open_refcur(c, o, v);
        return add_parse_error(ERR_VAR_UNDEF, o->name ? o->name : "");
    }
    if (o->query || o->text) return add_parse_error(ERR_CURSOR_SQL_GIVEN, d->name);
    const auto* info = static_cast<const CursorInfo*>(d->compiled);
    if (!info) return add_parse_error(ERR_CURSOR_CREATE, d->name);
    open_into(c, info, d->name, o->args, info->slot);
}

void compile_fetch(Compiler* c, FetchStmt* f) {
    if (!f->into_vars) return add_parse_error(ERR_FETCH_NO_INTO);
    CursorDef* d = f->name ? find_cursor(c, f->name) : nullptr;
    const auto* info = d ? static_cast<const CursorInfo*>(d->compiled) : nullptr;
    // Where the cursor's handle is, and its columns when known (a REF
    // CURSOR opened on a text is checked only when the rows arrive).
    int32_t slot = -1, ncols = 0;
    const SqlCol* cols = nullptr;
    if (info) {
        slot = info->slot;
        cols = info->cols;
        ncols = info->col_count;
    } else if (d || !refcur_source(c, f->name, &slot, &cols, &ncols)) {
        return add_parse_error(ERR_VAR_UNDEF, f->name ? f->name : "");
    }
    if (f->bulk) {
        BulkShape shape;
        if (!compile_bulk_targets(c, f->into_vars, cols, ncols, true, &shape)) return;
        emit(&c->img, shape.rec ? OP_FETCH_BULK_REC : OP_FETCH_BULK, slot, shape.fn, f->limit);
        return;
    }
    const int32_t n = length(f->into_vars);
    if (cols && n > 1 && n != ncols) return add_parse_error(ERR_FETCH_COUNT);
    std::vector<FetchTarget> targets;
    for (List* l = f->into_vars; l; l = lnext(l)) {
        const FetchTarget t = fetch_target(c, as_a<Ident>(node_of(lfirst(l))));
        if (!t.type) return;
        targets.push_back(t);
    }
    // A single record takes the row, a column per field; an object
    // variable takes a column of its type whole.
    const auto udt_at = [&](int32_t i) {
        const int32_t id = sql_udt_id(c, targets[static_cast<size_t>(i)].type.type);
        return cols && i < ncols && col_is_udt(cols[i], id) ? id : 0;
    };
    const bool whole = n == 1 && udt_at(0);
    const CompType* rec = n == 1 && !whole && targets[0].rec < 0 ? record_type(c, targets[0].type.type) : nullptr;
    if (rec) {
        const auto fields = static_cast<int32_t>(rec->fields.size());
        if (cols && fields != ncols) return add_parse_error(ERR_FETCH_COUNT);
        const int32_t at = targets[0].type.addr;
        targets.clear();
        for (int32_t i = 0; i < fields; ++i) targets.push_back(FetchTarget{rec->fields[static_cast<size_t>(i)].type, at, i});
    }
    emit(&c->img, OP_CURSOR_NEXT, slot);
    for (int32_t i = 0; i < static_cast<int32_t>(targets.size()); ++i) {
        const FetchTarget& t = targets[static_cast<size_t>(i)];
        if (t.rec >= 0) emit(&c->img, OP_LOAD_VAR, t.rec);
        emit(&c->img, OP_LOAD_VAR, slot);
        const int32_t udt = rec ? 0 : udt_at(i);
        emit(&c->img, OP_FETCH, i, udt ? udt : type_num(t.type.type->type_id), t.type.mod);
        if (t.rec >= 0) emit(&c->img, OP_SET_OBJ_MEMBER, t.field);
        else emit_store(c, t.type);
    }
}

void compile_close(Compiler* c, CloseCursorStmt* s) {
    const int32_t slot = s->name ? cursor_slot_of(c, s->name) : -1;
    if (slot < 0) return add_parse_error(ERR_VAR_UNDEF, s->name ? s->name : "");
    emit(&c->img, OP_CLOSE_CURSOR, slot);
}

void compile_cursor_for(Compiler* c, ForStmt* f) {
    ImageBuf* b = &c->img;
    const CursorInfo* info = nullptr;
    const char* name = nullptr;
    if (f->query) {
        const AnalysedSql a = analyse_sql(c, node_of(f->query), nullptr, true);
        if (!a.ok) return;
        const int32_t off = pool_add_sql(b, a.text.c_str(), static_cast<int32_t>(a.text.size()));
        info = make_info(a, {}, off);
        if (!info) return;
    } else {
        CursorDef* d = f->cursor ? find_cursor(c, f->cursor) : nullptr;
        info = d ? static_cast<const CursorInfo*>(d->compiled) : nullptr;
        if (!info) return add_parse_error(ERR_VAR_UNDEF, f->cursor ? f->cursor : "");
        name = d->name;
    }
    // The loop's own slot: the declared cursor stays as it is; one the
    // package opens is opened where the package keeps it.
    const int32_t slot = info->off < 0 ? info->slot : c->slots++;
    if (!open_into(c, info, name, f->cursor_args, slot)) return;
    ScopeGuard guard(c);
    const size_t at = c->scopes.size();
    Scope& s = open_scope(c, node_of(f), f->stmts);
    s.loop = true;
    s.label = f->label;
    s.row_var = f->var;
    s.row_cursor = info;
    s.row_slot = slot;
    s.head = emit(b, OP_CURSOR_NEXT, slot);
    add_pos(c, s.head, node_of(f));
    const int32_t jz = emit(b, OP_JZ, 0);
    compile_stmts(c, f->stmts);
    Scope& loop = c->scopes[at];
    for (int32_t w : loop.conts) patch(c, w, b->count);
    emit(b, OP_REP, loop.head);
    patch(c, jz + 1, b->count);
    for (int32_t w : loop.exits) patch(c, w, b->count);
    emit(b, OP_CLOSE_CURSOR, slot);
}

bool row_field_type(Compiler* c, const Ident* id, PlDType* out) {
    const Scope* s = id->kind == IDENT_NAME ? row_scope(c, id->name) : nullptr;
    if (!s || !id->next || id->next->next || id->next->kind != IDENT_NAME) return false;
    const auto* info = static_cast<const CursorInfo*>(s->row_cursor);
    const int32_t col = column_of(info, id->next->name);
    if (col < 0 || !info->cols[col].type) return false;
    out->type = info->cols[col].type;
    out->mod = info->cols[col].mod;
    out->read_only = true;
    return true;
}

PlDType compile_row_field(Compiler* c, Ident* id, bool* found) {
    const Scope* s = id->kind == IDENT_NAME ? row_scope(c, id->name) : nullptr;
    *found = s != nullptr;
    if (!s) return {};
    const auto* info = static_cast<const CursorInfo*>(s->row_cursor);
    const int32_t col = id->next && !id->next->next && id->next->kind == IDENT_NAME ? column_of(info, id->next->name) : -1;
    if (col < 0 || !info->cols[col].type) {
        set_pos(node_of(id));
        add_parse_error(EXPR_ERR, text_of(node_of(id)));
        return {};
    }
    PlDType d;
    d.type = info->cols[col].type;
    d.mod = info->cols[col].mod;
    d.read_only = true;
    emit(&c->img, OP_LOAD_VAR, s->row_slot);
    emit(&c->img, OP_FETCH, col, type_num(d.type->type_id), d.mod);
    return d;
}

}  // namespace zv::pl
