// Built-in calls: parse_sys_func analyses the arguments, tries an aggregate
// for one argument, shares an equal call, resolves the method, converts the
// arguments to its parameter types and folds or builds the call.
// parse_aggr places an aggregate in the query whose columns it uses.
#include "sql/analyze/an_func.h"

#include <cstring>
#include <string>
#include <vector>

#include "catalog/cache/cata_name.h"
#include "catalog/registry/ag_registry.h"
#include "catalog/registry/mt_registry.h"
#include "catalog/type/cata_type.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "runtime/upcall.h"
#include "sql/analyze/an_attr.h"
#include "sql/analyze/an_const.h"
#include "sql/analyze/an_expr.h"
#include "sql/analyze/an_names.h"
#include "types/type_udt.h"
#include "sql/analyze/an_tree.h"
#include "sql/nodes/node_ops.h"
#include "types/type_table.h"

namespace zv::sql {

namespace {

// Functions whose result depends on their arguments alone and that change
// nothing: only these are computed during analysis. Everything else (time,
// session, random values, files, messages, sequences, settings-dependent
// formats) runs when the statement does.
const char* const k_foldable[] = {
    "ABS", "ACOS", "ASIN", "ATAN", "ATOF", "ATOL", "BASE64_DECODE", "BASE64_ENCODE", "BIN", "BIT_AND", "BIT_CLR",
    "BIT_NOT", "BIT_OR", "BIT_SET", "BIT_TEST", "BIT_XOR", "BLEN", "BLENGTH", "BTRIM", "CEIL", "CEILING",
    "CHARACTER_LENGTH", "CHAR_LENGTH", "CONCAT", "COS", "COT", "DEGRESS", "EXP", "FLOOR", "HEADING", "HEX", "INSTR",
    "IS_FALSE", "IS_TRUE", "LEFTB", "LEN", "LENGTH", "LENGTHB", "LN", "LOG10", "LOWER", "LPAD", "LTRIM", "MD5",
    "MOD", "PINYIN", "PINYIN1", "POSITION", "POWER", "RADIANS", "REGEXP_INSTR", "REGEXP_LIKE", "REGEXP_REPLACE",
    "REGEXP_SUBSTR", "REPLACE", "REVERSE", "REVERSE_STR", "RIGHTB", "ROUND", "RPAD", "RTRIM", "SHL", "SHR", "SIGN",
    "SIN", "SQRT", "SQUARE", "STUFF", "SUBSTR", "TAILING", "TAN", "TRANSLATE", "TRUNC", "UPPER",
};

bool is_foldable(const char* name) {
    for (const char* f : k_foldable)
        if (cata_name_eq(name, f)) return true;
    return false;
}

// Sequence values are never calls of a name a client writes: they are made
// from the sequence's catalog record.
bool is_sequence_word(const char* name) { return cata_name_eq(name, "NEXTVAL") || cata_name_eq(name, "CURRVAL"); }

std::string full_name(const char* name, List* args) {
    std::string s = std::string(name) + "(";
    for (List* l = args; l; l = l->next) {
        const Expr* e = static_cast<const Expr*>(lfirst(l));
        s += e->ttype ? get_type_full_name(e->ttype) : "";
        if (l->next) s += ",";
    }
    return s + ")";
}

// Whether e holds an aggregate whose argument uses a column of q.
struct AggrOf {
    Query* q;
};
signed char finds_aggr_of(Expr* e, void* arg, void*) {
    if (!is_a<ExprAggrRef>(e)) return -1;
    const AggrItem* item = as_a<ExprAggrRef>(e)->aggr;
    Query* q = static_cast<AggrOf*>(arg)->q;
    return item && item->arg && (qry_expr_relevancy(q, as_expr(item->arg)) & 1) ? 1 : -1;
}
bool holds_aggr_of(Query* q, Expr* e) {
    AggrOf a{q};
    return traver_check_expr(e, finds_aggr_of, &a, nullptr) == 1;
}

// An aggregate of q written the same way. COUNT(*) and COUNT(1) stay two
// aggregates: each is its own item of ORDER BY.
ExprAggrRef* find_aggr(Query* q, const Aggre* a, Expr* arg, bool distinct, bool star) {
    for (List* l = q->aggrs; l; l = l->next) {
        const AggrItem* item = as_a<AggrItem>(as_node(lfirst(l)));
        if (!cata_name_eq(item->aggre->name, a->name) || item->distinct != distinct || item->star != star) continue;
        // The stored argument may be a conversion of the written one.
        const Node* stored = item->arg;
        if (same_operand(stored, as_node(arg)) ||
            (is_a<ExprCast>(stored) && same_operand(as_a<ExprCast>(stored)->arg, as_node(arg))))
            return item->ref_expr;
    }
    return nullptr;
}

Expr* make_aggr(Query* q, const Aggre* a, Expr* arg, bool star, bool distinct) {
    const TType* at = get_type(a->arg);
    if (at && !cata_name_eq(a->name, "COUNT") && arg->ttype != at) arg = cast_expr(arg, at, -1);
    AggrItem* item = make_node<AggrItem>();
    item->arg = as_node(arg);
    item->star = star;
    item->distinct = distinct;
    item->aggre = const_cast<Aggre*>(a);
    item->owner = q->owner;
    ExprAggrRef* ref = make_node<ExprAggrRef>();
    ref->aggr = item;
    ref->ttype = const_cast<TType*>(get_type(a->result));
    ref->typmod = -1;
    item->ref_expr = ref;
    q->aggrs = lappend(q->aggrs, item);
    return as_expr(ref);
}

}  // namespace

Expr* parse_aggr(Query* q, const Aggre* a, Expr* arg, bool star, bool distinct) {
    // The aggregate belongs to the innermost query whose columns its
    // argument reads; an argument without columns (COUNT(*), COUNT(1))
    // belongs to q. The columns of q are those made for its owner.
    Query* home = q;
    Query* checked = q->owner;
    const int uses = qry_expr_relevancy(q->owner, arg);
    if (uses == 2) {
        home = nullptr;
        for (Query* p = q->parent; p && !home; p = p->parent)
            if (qry_expr_relevancy(p, arg) & 1) home = checked = p;
        // Columns of no enclosing query: refused rather than read as a
        // plain value.
        if (!home) rk_throw(LV_ERROR, EXPR_ERR, a->name);
    }
    if (ExprAggrRef* r = find_aggr(home, a, arg, distinct, star)) return as_expr(r);
    if (holds_aggr_of(checked, arg)) rk_throw(LV_ERROR, ERR_AGGR_IN_AGGR, a->name);
    return make_aggr(home, a, arg, star, distinct);
}

ExprCall* find_parsed_func(List* calls, const char* name, List* args, int count) {
    if (!name) return nullptr;
    for (List* l = calls; l; l = l->next) {
        if (!is_a<ExprCall>(lfirst(l))) continue;
        ExprCall* c = as_a<ExprCall>(as_node(lfirst(l)));
        if (c->user_routine || !cata_name_eq(c->routine_name, name) || static_cast<int>(c->count) != count) continue;
        bool same = true;
        for (List *x = c->args, *y = args; same && x && y; x = x->next, y = y->next)
            same = same_operand(as_node(lfirst(x)), as_node(lfirst(y)));
        if (same) return c;
    }
    return nullptr;
}

ExprConst* compute_const_func(const Method* m, List* args) {
    const int n = length(args);
    ZVVar* cells = static_cast<ZVVar*>(mc_alloc0(curr_mem(), static_cast<uint32_t>((n > 0 ? n : 1) * sizeof(ZVVar))));
    int i = 0;
    for (List* l = args; l; l = l->next) var_head_copy(&cells[i++], &as_a<ExprConst>(as_node(lfirst(l)))->value);
    ExprConst* c = make_expr_const(mthd_result_type(m), -1);
    m->fn(cells, &c->value);
    return c;
}

thread_local const void* an_table_call = nullptr;
thread_local const void* an_routine_arg = nullptr;

namespace {

// While it lives, the raw node it was made with is the argument analysed
// (an_routine_arg).
struct RoutineArg {
    const void* outer = an_routine_arg;
    explicit RoutineArg(const void* n) { an_routine_arg = n; }
    ~RoutineArg() { an_routine_arg = outer; }
    RoutineArg(const RoutineArg&) = delete;
    RoutineArg& operator=(const RoutineArg&) = delete;
};

// Type ids of stored code's header types (pl/pl_routine.h): a table's row,
// named "SCHEMA.TABLE", and a stored object or collection type.
constexpr int TABLE_ROW_FORMAL = 1002, STORED_TYPE_FORMAL = 1007;

// Whether e may be given for formal pt, a table's row: a record of that
// row (a variable of stored code, whose type names the same table), or
// NULL (an untyped parameter too, whose value the routine's side checks).
// What an untyped parameter given for a table's row is read as: stored
// code binds the records its own statements pass to row formals with this
// type id (after the compile checked them to be such rows), and a value of
// any other type (dynamic SQL's, a client's) is refused when it is read.
const TType* record_param_type() {
    static const TType t = [] {
        TType r{};
        r.name = const_cast<char*>("ROW");
        r.type_id = static_cast<TypeID>(TABLE_ROW_FORMAL);
        r.fix_len = -1;
        return r;
    }();
    return &t;
}

// Whether e may be given for formal pt, a stored type: a value of that
// stored type as SQL holds it (an object or varray, packed; the routine's
// side builds its object from it), or NULL.
bool stored_arg(const Expr* e, const TType* pt) {
    const TType* t = e->ttype;
    if (!t || t->type_id == TypeID::Null) return true;
    return zv::types::as_stored_udt(t) && t->name && pt->name && std::strcmp(t->name, pt->name) == 0;
}

bool is_row_arg(const Expr* e) { return e->ttype && static_cast<int>(e->ttype->type_id) == TABLE_ROW_FORMAL; }

bool row_arg(const Expr* e, const TType* pt) {
    const TType* t = e->ttype;
    if (!t || t->type_id == TypeID::Null) return true;
    return static_cast<int>(t->type_id) == TABLE_ROW_FORMAL && t->name && pt->name && std::strcmp(t->name, pt->name) == 0;
}

}  // namespace

namespace {

// The statement's parameters as they were when it was made: unless kept,
// those that the analysis added since are dropped again on leaving, so
// that arguments analysed for a built-in that the name turns out not to be
// number their "?" afresh when they are analysed for what it is.
struct ParamsBack {
    Query* top;
    uint32_t count;
    std::vector<void*> listed;
    bool keep = false;
    explicit ParamsBack(Query* q) : top(top_query(q)), count(top->param_count) {
        for (List* l = top->params; l; l = lnext(l)) listed.push_back(lfirst(l));
    }
    ~ParamsBack() {
        if (keep || top->param_count == count) return;
        top->param_count = count;
        top->params = nullptr;
        for (void* e : listed) top->params = lappend(top->params, e);
    }
    ParamsBack(const ParamsBack&) = delete;
    ParamsBack& operator=(const ParamsBack&) = delete;
};

}  // namespace

Expr* parse_sys_func(Query* q, const Ident* chain) {
    clear_soft_error();
    if (!chain->name || is_sequence_word(chain->name)) return nullptr;
    ParamsBack params_back(q);
    const Ident* call = chain->next && chain->next->kind == IDENT_CALL ? chain->next : nullptr;
    List* args = nullptr;
    List* types = nullptr;
    bool all_const = true;
    if (call && call->star) {
        // f(*): one constant argument, COUNT(*) counting rows.
        ExprConst* one = make_expr_const(SysTypeI1, 0);
        var_set<int8_t>(&one->value, 1);
        args = lappend(args, one);
        types = lappend(types, one->ttype);
    } else if (call) {
        for (List* l = call->args; l; l = l->next) {
            Node* raw = as_node(lfirst(l));
            if (is_a<RParam>(raw) && as_a<RParam>(raw)->name) return nullptr;
            if (is_a<RParam>(raw)) raw = as_a<RParam>(raw)->value;
            RoutineArg routine_arg(raw);
            Expr* e = parse_expr(q, raw);
            if (!e) return nullptr;
            // Stored code's record goes to stored functions alone.
            if (is_row_arg(e)) return nullptr;
            all_const = all_const && is_a<ExprConst>(e);
            args = lappend(args, e);
            types = lappend(types, e->ttype);
        }
    }
    const int count = length(args);
    if (count == 1)
        if (const Aggre* a = get_aggregate(chain->name, as_expr(lfirst(args))->ttype)) {
            params_back.keep = true;
            return parse_aggr(q, a, as_expr(lfirst(args)), call && call->star, call && call->distinct);
        }
    if (ExprCall* shared = find_parsed_func(q->calls, chain->name, args, count)) {
        params_back.keep = true;
        return as_expr(shared);
    }
    const Method* m = get_method(chain->name, types);
    if (!m) return nullptr;
    params_back.keep = true;
    int i = 0;
    for (List* l = args; l; l = l->next, ++i) {
        const TType* pt = mthd_param_type(m, i);
        Expr* e = as_expr(lfirst(l));
        if (pt && e->ttype != pt) l->value = reinterpret_cast<uintptr_t>(cast_expr(e, pt, -1));
    }
    if (count > 0 && all_const && is_foldable(chain->name)) return as_expr(compute_const_func(m, args));
    const TType* rt = mthd_result_type(m);
    if (!rt) rk_throw(LV_ERROR, ERR_FUNC_RETURN_TYPE, full_name(chain->name, args).c_str());
    ExprCall* c = make_node<ExprCall>();
    c->routine_name = chain->name;
    c->count = static_cast<uint32_t>(count);
    c->args = args;
    c->routine = const_cast<Method*>(m);
    c->ttype = const_cast<TType*>(rt);
    c->typmod = -1;
    q->calls = lappend(q->calls, c);
    return as_expr(c);
}

Expr* parse_stored_func(Query* q, const Ident* chain) {
    if (!g_pl_up.find_function || !chain->name) return nullptr;
    // name, schema.name or db.schema.name, then the arguments if any.
    const Ident* call = nullptr;
    int parts = 0;
    for (const Ident* p = chain; p; p = p->next) {
        if (p->kind == IDENT_CALL) {
            call = p;
            if (p->next) return nullptr;
        } else if (!p->name || p->kind != IDENT_NAME || ++parts > 3) {
            return nullptr;
        }
    }
    if (call && call->star) return nullptr;
    const int argc = length(call ? call->args : nullptr);
    constexpr int MAX_ARGS = 128;
    if (argc > MAX_ARGS) return nullptr;
    const TType* params[MAX_ARGS] = {};
    const TType* ret = nullptr;
    int32_t mod = -1;
    char* name = ident2names(chain);
    // The routine is found (and its right checked) before the arguments are
    // analysed: a name that is none is left to the caller untouched.
    const void* routine = g_pl_up.find_function(name, argc, nullptr, &ret, &mod, params, MAX_ARGS);
    if (!routine) return nullptr;
    // Records, collections and objects of stored code (type ids 1001 to
    // 1006, and 1007 for a stored type in a routine's header) live in the
    // routine's memory, not as SQL values.
    const int ret_id = static_cast<int>(ret->type_id);
    if (ret_id >= 1001 && ret_id <= 1007 && static_cast<const void*>(chain) != an_table_call) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    List* args = nullptr;
    const TType* arg_types[MAX_ARGS] = {};
    int n = 0;
    for (List* l = call ? call->args : nullptr; l; l = l->next) {
        Node* raw = as_node(lfirst(l));
        if (is_a<RParam>(raw)) {
            if (as_a<RParam>(raw)->name) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
            raw = as_a<RParam>(raw)->value;
        }
        RoutineArg routine_arg(raw);
        Expr* e = parse_expr(q, raw);
        if (!e) return nullptr;
        arg_types[n++] = e->ttype;
        args = lappend(args, e);
    }
    // Overloads of a package function are told apart by the argument types.
    if (argc > 0) routine = g_pl_up.find_function(name, argc, arg_types, &ret, &mod, params, MAX_ARGS);
    if (!routine) return nullptr;
    int i = 0;
    for (List* l = args; l; l = l->next, ++i) {
        Expr* e = as_expr(lfirst(l));
        const TType* pt = params[i];
        if (!pt || e->ttype == pt) continue;
        const int formal_id = static_cast<int>(pt->type_id);
        if ((formal_id == STORED_TYPE_FORMAL && !stored_arg(e, pt)) || (formal_id == TABLE_ROW_FORMAL && !row_arg(e, pt)))
            rk_throw(LV_ERROR, ERR_NO_SUPPORT);
        if (formal_id == STORED_TYPE_FORMAL) continue;
        if (formal_id == TABLE_ROW_FORMAL) {
            if (is_a<ExprParam>(e) && e->ttype && e->ttype->type_id == TypeID::Null)
                e->ttype = const_cast<TType*>(record_param_type());
            continue;
        }
        if (e->ttype && !can_convert(e->ttype, pt)) rk_throw(LV_ERROR, ERR_TYPE_CONVER, e->ttype->name, pt->name);
        l->value = reinterpret_cast<uintptr_t>(cast_expr(e, pt, -1));
    }
    ExprCall* c = make_node<ExprCall>();
    c->routine_name = name;
    c->count = static_cast<uint32_t>(argc);
    c->args = args;
    c->routine = const_cast<void*>(routine);
    c->user_routine = 1;
    c->ttype = const_cast<TType*>(ret);
    c->typmod = mod;
    q->calls = lappend(q->calls, c);
    return as_expr(c);
}

}  // namespace zv::sql
