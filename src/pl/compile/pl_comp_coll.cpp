// Records and collections in routines: TYPE declarations and the type
// names of records, nested tables, varrays and index-by tables; the
// initialisation of their variables; constructors; and the identifier
// chains that reach a field, an element or a method.
//
// A chain starts with a variable of such a type (or a constructor) whose
// value is pushed; each later part works on the value on the stack: a
// field name reads the field, an argument list reads the element, a method
// name (with the argument list after it) runs the method. For an
// assignment the last part becomes the store (SET_OBJ_MEMBER and the
// SET_..._MEMBER instructions), and the parts before it read records
// through the instructions that make a missing record on the way, so that
// t(k).f := x and r.f.g := x find their record. Methods that return
// nothing (DELETE, EXTEND, TRIM) stand only as statements.
#include <cstring>
#include <string>

#include "pl/compile/pl_comp.h"
#include "pl/pl_routine.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/analyze/an_names.h"
#include "sql/nodes/node_base.h"
#include "types/type_table.h"
#include "types/type_udt.h"

namespace zv::pl {

namespace {

constexpr int KIND_OBJECT = 1001, KIND_RECORD = 1003, KIND_VARRAY = 1004, KIND_TABLE = 1005, KIND_ITAB = 1006;

int kind_of(const CompType* ct) { return type_num(ct->t.type_id); }

// Records and object values share their form: fields by number.
bool has_fields(const CompType* ct) { return kind_of(ct) == KIND_RECORD || kind_of(ct) == KIND_OBJECT; }

int32_t tid_of(const PlDType& d) { return type_num(d.type->type_id); }

// Key types whose values the index-by routines can order.
bool orderable_key(int id) { return (id >= 3 && id <= 11) || id == 13 || id == 24 || id == 30; }

TypeDef* find_typedef(Compiler* c, const char* name) {
    if (!name) return nullptr;
    for (auto s = c->scopes.rbegin(); s != c->scopes.rend(); ++s)
        for (TypeDef* t : s->types)
            if (same_name(t->name, name)) return t;
    return nullptr;
}

CompType* new_comp_type(Compiler* c, int kind, const char* name) {
    CompType& ct = c->comp_types.emplace_back();
    ct.t.name = name ? name : "";
    ct.t.type_id = static_cast<TypeID>(kind);
    ct.t.fix_len = -1;
    return &ct;
}

PlDType dtype_of(const CompType* ct) {
    PlDType d;
    d.type = ct->shared ? ct->shared : &ct->t;
    return d;
}

// A record type's field count, or -1 for other types: EXTEND of a
// collection of records fills the new members with empty records.
int32_t record_fields(const Compiler* c, const PlDType& d) {
    const CompType* ct = comp_type(c, d.type);
    return ct && has_fields(ct) ? static_cast<int32_t>(ct->fields.size()) : -1;
}

// One argument compiled and converted; false (error recorded) when it
// does not convert. err_row 0 records ERR_TYPE_CONVER, else the subscript
// error with the text of part.
bool compile_arg(Compiler* c, Node* arg, const PlDType& to, const Ident* part, bool subscript_err) {
    const PlDType e = compile_expr(c, arg);
    if (!e) return false;
    if (compile_convert(c, e, to)) {
        check_modifier(c, to);
        return true;
    }
    set_pos(arg);
    if (subscript_err) add_parse_error(ERR_SUBSCRIPT_TYPE, text_of(node_of(part)));
    else add_parse_error(ERR_TYPE_CONVER, e.type->name, to.type->name);
    return false;
}

int arg_count(const Ident* call) { return call ? length(call->args) : 0; }
Node* arg_at(const Ident* call, int i) { return node_of(nth(i, call->args)); }

// What a chain's last part does in an assignment.
enum class Store { NONE, FIELD, TAB, ITAB, VARRAY };
struct Target {
    Store store = Store::NONE;
    int32_t fno = 0;
    PlDType type;  // of the field or element
};

enum class Mode { VALUE, STMT, TARGET };

// A method part (name, optional argument list) of a collection on the
// stack. Returns the result type (a null type for a method that returns
// nothing) and advances *next past the parts used; ok false after an
// error.
PlDType compile_method(Compiler* c, const CompType* ct, Ident* part, Ident** next, bool* ok) {
    *ok = false;
    Ident* call = part->next && part->next->kind == IDENT_CALL ? part->next : nullptr;
    *next = call ? call->next : part->next;
    const int n = arg_count(call);
    const char* m = part->name;
    const int kind = kind_of(ct);
    const PlDType integer = PlDType{0, type_of(TypeID::Integer)};
    const PlDType& index = kind == KIND_ITAB ? ct->key : integer;
    const auto bad = [&]() {
        add_parse_error(EXPR_ERR, text_of(node_of(part)));
        return PlDType{};
    };
    const auto args = [&](int want, bool subscript_err) {
        if (n != want) return false;
        for (int i = 0; i < n; ++i)
            if (!compile_arg(c, arg_at(call, i), index, part, subscript_err)) return false;
        return true;
    };
    const auto op = [&](Op tab, Op itab, Op varray) { return kind == KIND_TABLE ? tab : kind == KIND_ITAB ? itab : varray; };
    PlDType r = integer;
    if (same_name(m, "COUNT") || same_name(m, "LIMIT")) {
        if (n != 0) return bad();
        emit(&c->img, same_name(m, "COUNT") ? op(OP_TAB_COUNT, OP_ITAB_COUNT, OP_VARRAY_COUNT)
                                            : op(OP_TAB_LIMIT, OP_ITAB_LIMIT, OP_VARRAY_LIMIT));
    } else if (same_name(m, "FIRST") || same_name(m, "LAST")) {
        if (n != 0) return bad();
        emit(&c->img, same_name(m, "FIRST") ? op(OP_TAB_FIRST, OP_ITAB_FIRST, OP_VARRAY_FIRST)
                                            : op(OP_TAB_LAST, OP_ITAB_LAST, OP_VARRAY_LAST));
        r = index;
    } else if (same_name(m, "NEXT") || same_name(m, "PRIOR")) {
        if (n != 1) return bad();
        if (!args(1, true)) return {};
        emit(&c->img, same_name(m, "NEXT") ? op(OP_TAB_NEXT, OP_ITAB_NEXT, OP_VARRAY_NEXT)
                                           : op(OP_TAB_PREV, OP_ITAB_PREV, OP_VARRAY_PREV));
        r = index;
    } else if (same_name(m, "EXIST")) {
        if (n != 1) return bad();
        if (!args(1, kind == KIND_ITAB)) return {};
        emit(&c->img, op(OP_TAB_MEMBER_EXIST, OP_ITAB_MEMBER_EXIST, OP_VARRAY_MEMBER_EXIST));
        r = PlDType{0, type_of(TypeID::Bool)};
    } else if (same_name(m, "DELETE")) {
        if (n > 2 || (kind == KIND_VARRAY && n > 0)) return bad();
        if (!args(n, kind == KIND_ITAB)) return {};
        static const Op tab[] = {OP_DEL_TAB_MEMBER, OP_DEL_TAB_MEMBER1, OP_DEL_TAB_MEMBER2};
        static const Op itab[] = {OP_DEL_ITAB_MEMBER, OP_DEL_ITAB_MEMBER1, OP_DEL_ITAB_MEMBER2};
        emit(&c->img, kind == KIND_TABLE ? tab[n] : kind == KIND_ITAB ? itab[n] : OP_DEL_VARRAY_MEMBER);
        r = PlDType{};
    } else if ((same_name(m, "EXTEND") || same_name(m, "TRIM")) && kind != KIND_ITAB) {
        if (n > 1) return bad();
        if (!args(n, false)) return {};
        const bool tab = kind == KIND_TABLE;
        if (same_name(m, "TRIM")) {
            emit(&c->img, tab ? (n ? OP_TRIM_TAB_N : OP_TRIM_TAB) : (n ? OP_TRIM_VARRAY_N : OP_TRIM_VARRAY));
        } else if (const int32_t fn = record_fields(c, ct->elem); fn >= 0) {
            emit(&c->img, tab ? (n ? OP_APPEND_TAB_NR : OP_APPEND_TAB_R) : (n ? OP_APPEND_VARRAY_NR : OP_APPEND_VARRAY_R), fn);
        } else {
            emit(&c->img, tab ? (n ? OP_APPEND_TAB_N : OP_APPEND_TAB) : (n ? OP_APPEND_VARRAY_N : OP_APPEND_VARRAY));
        }
        r = PlDType{};
    } else {
        return bad();
    }
    *ok = true;
    return r;
}

// The parts from part on, against the value of type cur on the stack. In
// TARGET mode the last part is left for the store (its index pushed) and
// described in *target.
PlDType compile_parts(Compiler* c, PlDType cur, Ident* part, Mode mode, Target* target) {
    const Ident* first = part;
    while (part) {
        const CompType* ct = comp_type(c, cur.type);
        if (!ct) {
            add_parse_error(EXPR_ERR, text_of(node_of(part)));
            return {};
        }
        const bool last = !part->next;
        if (kind_of(ct) == KIND_OBJECT && !(last && mode == Mode::TARGET)) {
            // A method before an attribute of the same name.
            Ident* next = nullptr;
            bool found = false;
            const PlDType r = compile_obj_method(c, ct, part, &next, &found);
            if (found) {
                if (!r) return {};
                if (type_num(r.type->type_id) == type_num(TypeID::Null)) {
                    // A procedure ends a statement.
                    if (next || mode != Mode::STMT) {
                        add_parse_error(EXPR_ERR, text_of(node_of(part)));
                        return {};
                    }
                    return r;
                }
                cur = r;
                part = next;
                continue;
            }
        }
        if (has_fields(ct)) {
            int32_t fno = -1;
            if (part->kind == IDENT_NAME)
                for (size_t i = 0; i < ct->fields.size() && fno < 0; ++i)
                    if (same_name(ct->fields[i].name, part->name)) fno = static_cast<int32_t>(i);
            if (fno < 0) {
                add_parse_error(ERR_TYPE_NO_MEMBER, ct->t.name, part->name ? part->name : text_of(node_of(part)));
                return {};
            }
            const PlDType& f = ct->fields[static_cast<size_t>(fno)].type;
            if (last && mode == Mode::TARGET) {
                *target = Target{Store::FIELD, fno, f};
                return f;
            }
            const int32_t fn = record_fields(c, f);
            if (mode == Mode::TARGET && fn >= 0) emit(&c->img, OP_GET_OBJ_REC_MEMBER, fno, fn);
            else emit(&c->img, OP_GET_OBJ_MEMBER, fno);
            cur = f;
            part = part->next;
            continue;
        }
        if (part->kind == IDENT_CALL) {
            // An element: one subscript or key.
            const int kind = kind_of(ct);
            const PlDType index = kind == KIND_ITAB ? ct->key : PlDType{0, type_of(TypeID::Integer)};
            if (arg_count(part) != 1) {
                add_parse_error(EXPR_ERR, text_of(node_of(part)));
                return {};
            }
            if (!compile_arg(c, arg_at(part, 0), index, part, kind == KIND_VARRAY)) return {};
            if (last && mode == Mode::TARGET) {
                *target = Target{kind == KIND_TABLE ? Store::TAB : kind == KIND_ITAB ? Store::ITAB : Store::VARRAY, 0, ct->elem};
                return ct->elem;
            }
            const int32_t fn = record_fields(c, ct->elem);
            if (kind == KIND_ITAB && mode == Mode::TARGET && fn >= 0) emit(&c->img, OP_GET_ITAB_OBJ_MEMBER, fn);
            else emit(&c->img, kind == KIND_TABLE ? OP_GET_TAB_MEMBER : kind == KIND_ITAB ? OP_GET_ITAB_MEMBER : OP_GET_VARRAY_MEMBER);
            cur = ct->elem;
            part = part->next;
            continue;
        }
        if (mode == Mode::TARGET && last) {
            add_parse_error(EXPR_ERR, text_of(node_of(part)));
            return {};
        }
        Ident* next = nullptr;
        bool ok = false;
        const PlDType r = compile_method(c, ct, part, &next, &ok);
        if (!ok) return {};
        if (!r) {
            // A method that returns nothing ends a statement.
            if (next || mode != Mode::STMT) {
                add_parse_error(EXPR_ERR, text_of(node_of(part)));
                return {};
            }
            return PlDType{0, type_of(TypeID::Null)};
        }
        cur = r;
        part = next;
    }
    if (mode == Mode::STMT) {
        // A chain that ends in a value is no statement.
        add_parse_error(EXPR_ERR, text_of(node_of(first)));
        return {};
    }
    return cur;
}

// A constructor: a declared record or collection type's name with its
// argument list, leaving the new value on the stack.
PlDType compile_constructor(Compiler* c, const CompType* ct, Ident* call) {
    const int n = arg_count(call);
    const int kind = kind_of(ct);
    if (kind == KIND_RECORD) {
        if (n != static_cast<int>(ct->fields.size())) {
            add_parse_error(EXPR_ERR, text_of(node_of(call)));
            return {};
        }
        for (int i = 0; i < n; ++i)
            if (!compile_arg(c, arg_at(call, i), ct->fields[static_cast<size_t>(i)].type, call, false)) return {};
        emit(&c->img, OP_BUILD_REC, n);
        return dtype_of(ct);
    }
    if (kind == KIND_VARRAY && n > ct->limit) {
        add_parse_error(ERR_VARRAY_FULL);
        return {};
    }
    if (kind == KIND_ITAB && type_num(ct->key.type->type_id) != type_num(TypeID::Integer)) {
        add_parse_error(EXPR_ERR, text_of(node_of(call)));
        return {};
    }
    for (int i = 0; i < n; ++i)
        if (!compile_arg(c, arg_at(call, i), ct->elem, call, false)) return {};
    const int32_t tid = tid_of(ct->elem);
    if (kind == KIND_TABLE) emit(&c->img, OP_BUILD_TAB, n, tid);
    else if (kind == KIND_ITAB) emit(&c->img, OP_BUILD_ITAB, n, tid, tid_of(ct->key));
    else emit(&c->img, OP_BUILD_VARRAY, ct->limit, n, tid);
    return dtype_of(ct);
}

// The stored type a name stands for, or null. One whose parts are being
// resolved is not found again: a type made of itself never completes.
const CompType* stored_comp_type(Compiler* c, const char* name) {
    StoredTypeInfo info{};
    if (!name || !g_pl_routines.resolve_type || !g_pl_routines.resolve_type(name, &info)) return nullptr;
    for (const CompType& o : c->comp_types)
        if (o.stored_id == info.id) return o.building ? nullptr : &o;
    CompType* ct = new_comp_type(c, info.kind, info.name);
    ct->stored_id = info.id;
    bool ok = true;
    if (info.kind == KIND_OBJECT) {
        ok = build_object_type(c, ct, info);
    } else if (info.elem_name) {
        ct->building = true;
        const CompType* e = stored_comp_type(c, info.elem_name);
        ct->building = false;
        ok = e != nullptr;
        if (ok) ct->elem = dtype_of(e);
    } else {
        ct->elem = PlDType{0, info.elem, info.elem_mod};
    }
    ct->limit = info.limit;
    if (!ok) {
        // Not found by a later lookup either.
        ct->stored_id = 0;
        ct->building = false;
        return nullptr;
    }
    return ct;
}

// The variable of a record or collection type that a chain starts with: a
// variable of the routine (one name), inside a method SELF when the chain
// starts with one of its attributes (the whole chain then the part after
// it), else a package's (one name inside the package, package.name or
// schema.package.name); its type and the part after it.
bool comp_root(Compiler* c, Ident* id, PlDType* d, Ident** rest) {
    if (!id || id->kind != IDENT_NAME || !id->name) return false;
    if (const VarDef* v = find_var(c, id->name)) {
        if (!comp_type(c, var_dtype(v).type)) return false;
        *d = var_dtype(v);
        *rest = id->next;
        return true;
    }
    if (self_attr_root(c, id->name, d)) {
        *rest = id;
        return true;
    }
    return find_pack_root(c, id, d, rest);
}

}  // namespace

// A value about to go into a member or field of a type with a length or
// a precision is checked as a store into a variable of that type would
// check it (a hidden slot of the routine, read back), so that nothing is
// cut or kept beyond its declaration.
void check_modifier(Compiler* c, const PlDType& to) {
    const TypeID id = to.type->type_id;
    if (!((id == TypeID::Char && to.mod > 0) || (id == TypeID::Numeric && to.mod != -1))) return;
    PlDType tmp = to;
    tmp.addr = c->slots++;
    tmp.store = 0;
    emit_store(c, tmp);
    emit(&c->img, OP_LOAD_VAR, tmp.addr);
}

const CompType* comp_type(const Compiler* c, const TType* t) {
    if (!t) return nullptr;
    const int id = type_num(t->type_id);
    if (id < KIND_OBJECT || id > KIND_ITAB) return nullptr;
    for (const CompType& ct : c->comp_types)
        if (&ct.t == t || ct.shared == t) return &ct;
    return nullptr;
}

const CompType* record_type(const Compiler* c, const TType* t) {
    const CompType* ct = comp_type(c, t);
    return ct && has_fields(ct) ? ct : nullptr;
}

PlDType resolve_comp_typenam(Compiler* c, Typenam* t, bool* handled) {
    *handled = true;
    PlDType d;
    switch (t->kind) {
    case TYPENAM_NAMED: {
        // A record or collection type left by an earlier compile of the
        // same tree is not this compile's.
        if (t->ttype && type_num(t->ttype->type_id) >= KIND_OBJECT && type_num(t->ttype->type_id) <= KIND_ITAB) t->ttype = nullptr;
        TypeDef* td = std::strchr(t->name ? t->name : ".", '.') ? nullptr : find_typedef(c, t->name);
        if (!td || !td->type_name || !td->type_name->ttype) {
            *handled = false;
            return d;
        }
        d.type = td->type_name->ttype;
        d.mod = comp_type(c, d.type) ? -1 : td->type_name->typmod;
        t->ttype = const_cast<TType*>(d.type);
        t->typmod = d.mod;
        return d;
    }
    case TYPENAM_RECORD: {
        CompType* ct = new_comp_type(c, KIND_RECORD, t->name);
        for (List* l = t->members; l; l = lnext(l)) {
            VarDef* m = as_a<VarDef>(node_of(lfirst(l)));
            for (const CompType::Field& f : ct->fields)
                if (same_name(f.name, m->name)) {
                    add_parse_error(ERR_VAR_DUP, m->name);
                    return d;
                }
            const PlDType f = m->type_name ? resolve_typenam(c, m->type_name) : PlDType{};
            if (!f) {
                add_parse_error(ERR_VAR_TYPE, m->name);
                return d;
            }
            ct->fields.push_back(CompType::Field{m->name, f, m->init});
        }
        if (ct->fields.empty() || ct->fields.size() > static_cast<size_t>(zv::types::UDT_MAX_MEMBERS)) {
            add_parse_error(EXPR_ERR, text_of(node_of(t)));
            return d;
        }
        d = dtype_of(ct);
        break;
    }
    case TYPENAM_ROWTYPE: {
        // A cursor's (the block's, or a package's: package.cursor) or a
        // table's row: a record with a field per column, of its type.
        bool cursor = false;
        d = cursor_row_type(c, t->name, &cursor);
        if (!cursor) d = table_row_type(c, t->name);
        if (!d) return d;
        break;
    }
    case TYPENAM_TABLE:
    case TYPENAM_INDEX_BY:
    case TYPENAM_VARRAY: {
        const int kind = t->kind == TYPENAM_TABLE ? KIND_TABLE : t->kind == TYPENAM_INDEX_BY ? KIND_ITAB : KIND_VARRAY;
        const PlDType elem = t->elem ? resolve_typenam(c, t->elem) : PlDType{};
        if (!elem) return d;
        CompType* ct = new_comp_type(c, kind, t->name);
        ct->elem = elem;
        ct->elem.read_only = false;
        if (kind == KIND_ITAB) {
            ct->key = t->index ? resolve_typenam(c, t->index) : PlDType{};
            // Keys must have an order the table can be searched by.
            if (!ct->key || !orderable_key(type_num(ct->key.type->type_id))) {
                add_parse_error(ERR_SUBSCRIPT_TYPE, text_of(node_of(t)));
                return d;
            }
        }
        if (kind == KIND_VARRAY) {
            if (t->bound < 1 || t->bound > zv::types::UDT_MAX_SLOTS) {
                add_parse_error(ERR_VARRAY_FULL);
                return d;
            }
            ct->limit = t->bound;
        }
        d = dtype_of(ct);
        break;
    }
    default: *handled = false; return d;
    }
    t->ttype = const_cast<TType*>(d.type);
    t->typmod = -1;
    return d;
}

PlDType cursor_row_type(Compiler* c, const char* name, bool* found) {
    std::vector<SqlCol> cols;
    const void* cursor = nullptr;
    PlDType row;
    *found = name && cursor_row(c, name, &cols, &cursor, &row);
    if (!*found) return {};
    // A cursor declared with its row type has that type's rows.
    if (row) return row;
    for (const SqlCol& col : cols)
        if (!col.name || !col.type) return {};
    for (const CompType& o : c->comp_types)
        if (o.row_cursor == cursor) return dtype_of(&o);
    if (cols.empty() || cols.size() > static_cast<size_t>(zv::types::UDT_MAX_MEMBERS)) return {};
    CompType* ct = new_comp_type(c, KIND_RECORD, name);
    ct->row_cursor = cursor;
    for (const SqlCol& col : cols) ct->fields.push_back(CompType::Field{col.name, PlDType{0, col.type, col.mod}, nullptr});
    return dtype_of(ct);
}

PlDType table_row_type(Compiler* c, const char* table) {
    std::vector<AnColumn> cols;
    int32_t id = 0;
    if (!row_type_columns(static_cast<int32_t>(curr_thd()->db_id), table, &cols, &id)) return {};
    for (const CompType& ct : c->comp_types)
        if (ct.row_table == id) return dtype_of(&ct);
    if (cols.empty() || cols.size() > static_cast<size_t>(zv::types::UDT_MAX_MEMBERS)) return {};
    CompType* ct = new_comp_type(c, KIND_RECORD, table);
    ct->row_table = id;
    for (const AnColumn& col : cols)
        ct->fields.push_back(CompType::Field{mc_strdup(curr_mem(), col.name), PlDType{0, col.type, col.mod > 0 ? col.mod : -1}, nullptr});
    return dtype_of(ct);
}

PlDType formal_type(Compiler* c, const TType* t, int32_t mod) {
    if (t && type_num(t->type_id) == TABLE_ROW_TYPE) {
        // SCHEMA.TABLE, or a package cursor's SCHEMA.PACKAGE.CURSOR.
        const char* dot = std::strchr(t->name, '.');
        bool cursor = false;
        if (dot && std::strchr(dot + 1, '.')) return cursor_row_type(c, t->name, &cursor);
        return table_row_type(c, t->name);
    }
    if (t && type_num(t->type_id) == STORED_TYPE_REF) {
        // SCHEMA.TYPE: this compile's descriptor of the stored type.
        const CompType* ct = stored_comp_type(c, t->name);
        return ct ? dtype_of(ct) : PlDType{};
    }
    PlDType d;
    d.type = t;
    d.mod = t ? mod : -1;
    return d;
}

PlDType resolve_stored_comp_typenam(Compiler* c, Typenam* t) {
    bool in_pack = false;
    const PlDType p = resolve_pack_typenam(c, t->name, &in_pack);
    if (in_pack) {
        t->ttype = const_cast<TType*>(p.type);
        t->typmod = p.type ? p.mod : -1;
        return p;
    }
    const CompType* ct = stored_comp_type(c, t->name);
    if (!ct) return {};
    t->ttype = const_cast<TType*>(&ct->t);
    t->typmod = -1;
    return dtype_of(ct);
}

bool compile_stored_constructor(Compiler* c, Ident* id, PlDType* out) {
    if (id->kind != IDENT_NAME || !id->next) return false;
    if (id->next->kind != IDENT_CALL && id->next->kind != IDENT_NAME) return false;
    if (const CompType* pt = id->next->kind == IDENT_CALL ? pack_comp_type(c, id->name) : nullptr) {
        const PlDType d = compile_constructor(c, pt, id->next);
        *out = d ? compile_parts(c, d, id->next->next, Mode::VALUE, nullptr) : PlDType{};
        return true;
    }
    if (id->next->next && id->next->kind == IDENT_NAME && id->next->next->kind == IDENT_CALL) {
        // package.type(...)
        const std::string name = std::string(id->name) + "." + id->next->name;
        if (const CompType* pt = pack_comp_type(c, name.c_str())) {
            const PlDType d = compile_constructor(c, pt, id->next->next);
            *out = d ? compile_parts(c, d, id->next->next->next, Mode::VALUE, nullptr) : PlDType{};
            return true;
        }
    }
    const CompType* ct = stored_comp_type(c, id->name);
    if (!ct) return false;
    if (kind_of(ct) == KIND_OBJECT) {
        // A constructor, or a method called through the type.
        Ident* next = nullptr;
        const PlDType d = compile_type_call(c, ct, id, &next);
        *out = d && d.type->type_id != TypeID::Null ? compile_parts(c, d, next, Mode::VALUE, nullptr) : PlDType{};
        if (d && d.type->type_id == TypeID::Null) add_parse_error(EXPR_ERR, text_of(node_of(id)));
        return true;
    }
    if (id->next->kind != IDENT_CALL) return false;
    const PlDType made = compile_constructor(c, ct, id->next);
    *out = made ? compile_parts(c, made, id->next->next, Mode::VALUE, nullptr) : PlDType{};
    return true;
}

void compile_typedef(Compiler* c, TypeDef* t) {
    Scope& s = c->scopes.back();
    for (const TypeDef* o : s.types)
        if (same_name(o->name, t->name)) return add_parse_error(ERR_VAR_DUP, t->name);
    if (!t->type_name) return add_parse_error(ERR_VAR_TYPE, t->name);
    t->type_name->ttype = nullptr;
    const PlDType d = resolve_typenam(c, t->type_name);
    if (!d) {
        t->type_name->ttype = nullptr;
        return add_parse_error(ERR_VAR_TYPE, t->name);
    }
    if (CompType* ct = const_cast<CompType*>(comp_type(c, d.type))) ct->t.name = t->name;
    t->type_name->ttype = const_cast<TType*>(d.type);
    t->type_name->typmod = d.mod;
    s.types.push_back(t);
}

void init_comp_var(Compiler* c, int32_t slot, const CompType* ct) {
    switch (kind_of(ct)) {
    case KIND_OBJECT:
    case KIND_RECORD: {
        emit(&c->img, OP_INIT_REC, slot, static_cast<int32_t>(ct->fields.size()));
        // Fields with a default get it now, the others stay NULL.
        for (size_t i = 0; i < ct->fields.size(); ++i) {
            const CompType::Field& f = ct->fields[i];
            if (!f.init) continue;
            emit(&c->img, OP_LOAD_VAR, slot);
            if (!compile_arg(c, f.init, f.type, nullptr, false)) return;
            emit(&c->img, OP_SET_OBJ_MEMBER, static_cast<int32_t>(i));
        }
        return;
    }
    case KIND_TABLE: emit(&c->img, OP_INIT_TAB, slot, tid_of(ct->elem)); return;
    case KIND_ITAB: emit(&c->img, OP_INIT_ITAB, slot, tid_of(ct->elem), tid_of(ct->key)); return;
    default: emit(&c->img, OP_INIT_VARRAY, slot, ct->limit, tid_of(ct->elem)); return;
    }
}

bool compile_comp_ident(Compiler* c, Ident* id, PlDType* out) {
    if (!id->next || id->kind != IDENT_NAME) return false;
    PlDType d;
    Ident* rest = nullptr;
    if (comp_root(c, id, &d, &rest)) {
        emit(&c->img, OP_LOAD_VAR, d.addr);
        *out = compile_parts(c, d, rest, Mode::VALUE, nullptr);
        if (out->type && type_num(out->type->type_id) == type_num(TypeID::Null)) *out = PlDType{};
        return true;
    }
    if (find_var(c, id->name) || id->next->kind != IDENT_CALL) return false;
    const TypeDef* td = find_typedef(c, id->name);
    const CompType* ct = td && td->type_name ? comp_type(c, td->type_name->ttype) : nullptr;
    if (!ct) return false;
    const PlDType made = compile_constructor(c, ct, id->next);
    *out = made ? compile_parts(c, made, id->next->next, Mode::VALUE, nullptr) : PlDType{};
    return true;
}

PlDType compile_value_parts(Compiler* c, PlDType d, Ident* part) {
    const PlDType out = compile_parts(c, d, part, Mode::VALUE, nullptr);
    // A method that gives nothing gives no value.
    if (out.type && type_num(out.type->type_id) == type_num(TypeID::Null)) return {};
    return out;
}

bool compile_comp_assign(Compiler* c, VarAssign* a) {
    Ident* id = a->target;
    PlDType d;
    Ident* rest = nullptr;
    // A plain name is a variable's, unless it is an attribute of SELF.
    if (!comp_root(c, id, &d, &rest) || !rest) return false;
    if (d.read_only) {
        add_parse_error(ERR_VAR_READONLY, id->name);
        return true;
    }
    emit(&c->img, OP_LOAD_VAR, d.addr);
    Target t;
    if (!compile_parts(c, d, rest, Mode::TARGET, &t) || t.store == Store::NONE) return true;
    if (is_a<ConstNode>(a->value)) {
        if (!compile_const_as(c, as_a<ConstNode>(a->value), t.type)) return true;
    } else {
        const PlDType e = compile_expr(c, a->value);
        if (!e) return true;
        if (!compile_convert(c, e, t.type)) {
            set_pos(node_of(a));
            add_parse_error(ERR_ASSIGN_TYPE);
            return true;
        }
    }
    check_modifier(c, t.type);
    switch (t.store) {
    case Store::FIELD: emit(&c->img, OP_SET_OBJ_MEMBER, t.fno); break;
    case Store::TAB: emit(&c->img, OP_SET_TAB_MEMBER); break;
    case Store::ITAB: emit(&c->img, OP_SET_ITAB_MEMBER); break;
    default: emit(&c->img, OP_SET_VARRAY_MEMBER); break;
    }
    return true;
}

bool compile_comp_call_stmt(Compiler* c, ExecuteStmt* e) {
    Ident* id = e->callee;
    PlDType d;
    Ident* rest = nullptr;
    if (!id || !id->next || !comp_root(c, id, &d, &rest) || !rest) return false;
    if (d.read_only) {
        add_parse_error(ERR_VAR_READONLY, id->name);
        return true;
    }
    emit(&c->img, OP_LOAD_VAR, d.addr);
    if (compile_parts(c, d, rest, Mode::STMT, nullptr)) emit(&c->img, OP_POP);
    return true;
}

}  // namespace zv::pl
