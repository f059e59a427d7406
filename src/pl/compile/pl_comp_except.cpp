// Exceptions: declarations of user exceptions, RAISE (THROW) and the
// EXCEPTION section. An exception is known by an id: the error code of an
// error-table row its name names, or above 50000 for one the compilation
// declares. A section is a table {count, count pairs of (id, handler)},
// OTHERS (id -1) last so that every named handler is tried first, and the
// handlers after it; each handler jumps to the common end, where the
// FINALLY statements run and CLR_EX finishes with the error.
#include <algorithm>

#include "pl/compile/pl_comp.h"
#include "pl/pl_routine.h"
#include "runtime/error.h"
#include "sql/nodes/node_base.h"
#include "types/type_table.h"

namespace zv::pl {

namespace {

constexpr int32_t USER_EXCEPTION_BASE = 50000;

// The id of an exception name: a system row's code, else a declared
// exception's id; -1 when it names none.
int32_t except_id(const Compiler* c, const char* name) {
    if (const int code = get_sys_err_code(name)) return code;
    for (const auto& e : c->exceptions)
        if (same_name(e.first->name, name)) return e.second;
    return g_pl_routines.resolve_pack_exception ? g_pl_routines.resolve_pack_exception(name) : -1;
}

// One handler's statements in a scope of their own, then the jump to the
// section's end (its target word appended to ends).
void compile_handler(Compiler* c, const ExceptionItem* h, std::vector<int32_t>* ends) {
    {
        ScopeGuard guard(c);
        open_scope(c, node_of(h), h->stmts);
        compile_stmts(c, h->stmts);
    }
    ends->push_back(emit(&c->img, OP_GOTO, 0, 0) + 1);
}

}  // namespace

void compile_exception_def(Compiler* c, ExceptionDef* e) {
    set_pos(node_of(e));
    if (e->code >= 0 && e->code <= USER_EXCEPTION_BASE) return add_parse_error(ERR_EXC_NO_LOW, USER_EXCEPTION_BASE);
    if (get_sys_err_info(e->name)) return add_parse_error(ERR_EXC_SYSTEM, e->name);
    int32_t top = USER_EXCEPTION_BASE;
    for (const auto& o : c->exceptions) {
        if (same_name(o.first->name, e->name)) return add_parse_error(ERR_EXC_DUP, e->name);
        if (e->code >= 0 && o.second == e->code) return add_parse_error(ERR_EXC_NO_DUP, e->code);
        top = std::max(top, o.second);
    }
    c->exceptions.emplace_back(e, e->code >= 0 ? e->code : top + 1);
}

void compile_throw(Compiler* c, ThrowStmt* t) {
    ImageBuf* b = &c->img;
    if (!t->name) {
        // Raises the error being handled again; outside a handler nothing.
        emit(b, OP_CONST_NULL);
        emit(b, OP_THROW, 0);
        return;
    }
    const int32_t id = except_id(c, t->name);
    if (id < 0) return add_parse_error(ERR_EXC_UNDEF, t->name);
    if (t->message) {
        const PlDType m = compile_expr(c, t->message);
        if (!m) return;
        PlDType text;
        text.type = SysTypeChar;
        if (!compile_convert(c, m, text)) {
            set_pos(t->message);
            return add_parse_error(ERR_TYPE_CONVER, m.type->name, text.type->name);
        }
    } else {
        emit(b, OP_CONST_NULL);
    }
    emit(b, OP_THROW, id);
}

void compile_handlers(Compiler* c, List* handlers) {
    ImageBuf* b = &c->img;
    const int32_t xp = b->count;
    const int32_t n = static_cast<int32_t>(length(handlers));
    for (int32_t i = 0; i <= 2 * n; ++i) emit_word(b, 0);
    int32_t entries = 0;
    const ExceptionItem* others = nullptr;
    const ExceptionItem* finally = nullptr;
    std::vector<int32_t> ends;
    auto enter = [&](int32_t id) {
        b->words[xp + 1 + 2 * entries] = static_cast<uint32_t>(id);
        b->words[xp + 2 + 2 * entries] = static_cast<uint32_t>(b->count);
        ++entries;
    };
    for (List* l = handlers; l; l = lnext(l)) {
        const ExceptionItem* h = as_a<ExceptionItem>(node_of(lfirst(l)));
        set_pos(node_of(h));
        if (h->code > 0) {
            enter(static_cast<int32_t>(h->code));
            compile_handler(c, h, &ends);
        } else if (!h->name) {
            finally = h;
        } else if (same_name(h->name, "OTHERS")) {
            others = h;  // a later OTHERS replaces an earlier one
        } else {
            const int32_t id = except_id(c, h->name);
            if (id < 0) {
                add_parse_error(ERR_EXC_UNDEF, h->name);
                break;
            }
            enter(id);
            compile_handler(c, h, &ends);
        }
    }
    if (others) {
        enter(-1);
        compile_handler(c, others, &ends);
    }
    b->words[xp] = static_cast<uint32_t>(entries);
    for (int32_t at : ends) patch(c, at, b->count);
    if (finally) {
        ScopeGuard guard(c);
        open_scope(c, node_of(finally), finally->stmts);
        compile_stmts(c, finally->stmts);
    }
    emit(b, OP_CLR_EX);
}

}  // namespace zv::pl
