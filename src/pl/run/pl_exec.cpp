// The interpreter's activation: entry, the dispatch loop, the error path
// and the exit.
//
// The loop keeps the running routine's registers (pc, stack top, local
// base, frame level) in locals and reads each opcode's operands with
// code[pc++]. Every instruction either goes on with the next one, raises,
// or ends the activation. A raise is a C++ exception caught around the
// loop: the activation's own error frame releases what was taken since the
// entry, then the error path offers the error to the exception tables of
// the frames, innermost first (in the TSQL dialect a block's handler is
// its CATCH code, which takes any error). A handler found makes the loop go on at the handler; none
// found pops the activation's frames and passes the error on. Levels of 19
// and above pass on at once.
//
// Invariant of the value stack: cells at or above the top own nothing, so
// a push writes a whole cell and a pop of a value that may own something
// clears it.
#include "pl/run/pl_exec.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "catalog/registry/mt_registry.h"
#include "catalog/registry/op_registry.h"
#include "exec/eval/param.h"
#include "pl/builtin/pl_bldin.h"
#include "pl/debug/pl_debug.h"
#include "pl/run/pl_cell.h"
#include "pl/run/pl_coll.h"
#include "pl/run/pl_coll_hot.h"
#include "pl/run/pl_dyn_exec.h"
#include "pl/run/pl_frame.h"
#include "pl/run/pl_ops.h"
#include "pl/run/pl_raise.h"
#include "pl/run/pl_sql_exec.h"
#include "pl/run/pl_store.h"
#include "pl/pl_routine.h"
#include "runtime/dbc.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "runtime/thd.h"
#include "runtime/zv_assert.h"
#include "sql/stmt/stmt_cursor.h"
#include "txn/trans/trans.h"
#include "txn/trans/trans_auto.h"
#include "txn/trans/undo.h"
#include "types/type_numeric.h"

namespace zv::pl {

int64_t g_max_loop_num = 100000;

namespace {

enum Rel { GT, LT, EQ, NE, GE, LE };

template <Rel R, class T>
inline bool holds(T x, T y) {
    switch (R) {
    case GT: return x > y;
    case LT: return x < y;
    case EQ: return x == y;
    case NE: return x != y;
    case GE: return x >= y;
    case LE: return x <= y;
    }
    return false;
}

inline void set_i4(ZVVar* c, int32_t v) {
    c->len = VAR_NOTNULL | 4;
    c->v.u64 = 0;
    c->v.i32 = v;
}
inline void set_i8(ZVVar* c, int64_t v) {
    c->len = VAR_NOTNULL | 8;
    c->v.i64 = v;
}
inline void set_r4(ZVVar* c, float v) {
    c->len = VAR_NOTNULL | 4;
    c->v.u64 = 0;
    c->v.f32 = v;
}
inline void set_r8(ZVVar* c, double v) {
    c->len = VAR_NOTNULL | 8;
    c->v.f64 = v;
}
inline void set_null(ZVVar* c) {
    c->len = 0;
    c->v.u64 = 0;
}

[[noreturn]] void overflow() { rk_throw(LV_ERROR, ERR_DATA_LEN); }

// The session's cell of a package variable.
ZVVar* pack_cell(uint32_t n) {
    if (!g_pl_routines.pack_var) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    return g_pl_routines.pack_var(n);
}

// A store into a package variable's cell (CAP_GLOBAL): the value is copied
// into the session's package memory, never moved, since a buffer of the
// stack belongs to the running statement; the cell keeps its mark. s is
// cleared unless the store keeps it (STO_NOPOP).
void store_global(ZVVar* t, ZVVar* s, uint32_t op, int32_t arg) {
    struct Done {
        ZVVar* t;
        ZVVar* s;
        bool pop;
        ~Done() {
            t->cap |= CAP_GLOBAL;
            if (pop) cell_clear(s);
        }
    } done{t, s, op != OP_STO_NOPOP};
    MemSwitch in(g_pl_routines.pack_mem());
    if (s->len & VAR_OBJ) {
        // A record or collection: a deep copy of its own, made before the
        // old value goes (s may borrow from it). A cursor handle moves
        // into a handle of the package memory.
        ZVVar v{};
        if (cursor_in(s)) move_cursor_handle(&v, s);
        else copy_pl_cell(curr_mem(), &v, s);
        cell_clear(t);
        *t = v;
        return;
    }
    ZVVar b{};
    cell_borrow(&b, s);
    if (op == OP_STO_N) store_numeric(t, &b, arg);
    else if (op == OP_STO_STR) store_text(t, &b, arg);
    else cell_assign(t, &b);
}
[[noreturn]] void div_zero() { rk_throw(LV_ERROR, ERR_DIV_ZERO); }

template <class T>
inline T checked_add(T x, T y) {
    T r;
    if (__builtin_add_overflow(x, y, &r)) overflow();
    return r;
}
template <class T>
inline T checked_sub(T x, T y) {
    T r;
    if (__builtin_sub_overflow(x, y, &r)) overflow();
    return r;
}
template <class T>
inline T checked_mul(T x, T y) {
    T r;
    if (__builtin_mul_overflow(x, y, &r)) overflow();
    return r;
}
// The most negative value by -1 does not fit: the same overflow error.
template <class T>
inline T checked_div(T x, T y) {
    if (y == 0) div_zero();
    if (y == -1) return checked_sub<T>(0, x);
    return x / y;
}
template <class T>
inline T checked_mod(T x, T y) {
    if (y == 0) div_zero();
    if (y == -1) return 0;
    return x % y;
}

// The value-comparison family: unknown for a NULL side.
template <Rel R, class T>
inline void compare_value(ZVVar* l, const ZVVar* r) {
    if (var_is_null(l) || var_is_null(r)) return cell_set_bool(l, BOOL_UNKNOWN);
    cell_set_bool(l, holds<R>(var_get<T>(l), var_get<T>(r)) ? BOOL_TRUE : BOOL_FALSE);
}

// The comparisons of values that may own what they point to: both cells
// are released whatever the outcome.
template <Rel R, int (*CMP)(const ZVVar*, const ZVVar*)>
inline uint8_t compare_owned(ZVVar* l, ZVVar* r) {
    uint8_t t = BOOL_UNKNOWN;
    if (!var_is_null(l) && !var_is_null(r)) t = holds<R>(CMP(l, r), 0) ? BOOL_TRUE : BOOL_FALSE;
    cell_clear(l);
    cell_clear(r);
    return t;
}

// The compare-and-jump family: a NULL side takes the second target.
template <Rel R, class T>
inline bool jump_test(const ZVVar* l, const ZVVar* r) {
    return !var_is_null(l) && !var_is_null(r) && holds<R>(var_get<T>(l), var_get<T>(r));
}
template <Rel R>
inline bool jump_test_bool(const ZVVar* l, const ZVVar* r) {
    return !var_is_null(l) && !var_is_null(r) && holds<R>(l->v.u8, r->v.u8);
}
template <Rel R, int (*CMP)(const ZVVar*, const ZVVar*)>
inline bool jump_owned(ZVVar* l, ZVVar* r) {
    return compare_owned<R, CMP>(l, r) == BOOL_TRUE;
}

// Three-valued AND and OR on BOOLEAN cells (NULL counts as unknown).
inline uint8_t truth_of(const ZVVar* c) { return var_is_null(c) ? BOOL_UNKNOWN : c->v.u8; }

// The conversions that need no call: widening and the integer and
// floating families among themselves. False leaves the cell alone.
inline bool convert_fast(ZVVar* c, uint32_t from, uint32_t to) {
    if (var_is_null(c)) return from != 7 && from != 30 ? true : false;
    int64_t i;
    switch (from) {
    case 3: i = var_get<int8_t>(c); break;
    case 4: i = var_get<int16_t>(c); break;
    case 5: i = var_get<int32_t>(c); break;
    case 6: i = var_get<int64_t>(c); break;
    default: return false;
    }
    switch (to) {
    case 5:
        if (i < INT32_MIN || i > INT32_MAX) return false;  // the matrix raises its own error
        set_i4(c, static_cast<int32_t>(i));
        return true;
    case 6: set_i8(c, i); return true;
    case 8: set_r4(c, static_cast<float>(i)); return true;
    case 9: set_r8(c, static_cast<double>(i)); return true;
    default: return false;
    }
}

// The exception table at xp: the handler of the first entry whose id is
// code or -1 (any) and whose handler index is not 0; 0 when none.
int32_t find_handler(const uint32_t* code, int32_t code_len, int32_t xp, int32_t err_code) {
    if (xp <= 0 || xp >= code_len) return 0;
    const int32_t n = static_cast<int32_t>(code[xp]);
    for (int32_t i = 0; i < n && xp + 2 + 2 * i < code_len; ++i) {
        const int32_t id = static_cast<int32_t>(code[xp + 1 + 2 * i]);
        const int32_t h = static_cast<int32_t>(code[xp + 2 + 2 * i]);
        if ((id == err_code || id == -1) && h > 0) return h;
    }
    return 0;
}

// The progress message of a long loop, to the session's client.
void send_loop_progress(Thd* thd, int64_t loops) {
    DBC* s = thd->session;
    if (!s) return;
    char text[40];
    const int n = std::snprintf(text, sizeof text, "LOOP_NUM(%lld)", static_cast<long long>(loops));
    dbc_send(s, "M", 1);
    dbc_send_u32(s, static_cast<uint32_t>(n));
    dbc_send(s, text, static_cast<uint32_t>(n));
    dbc_flush(s);
}

const Method* sys_method(uint32_t kind, uint32_t id) { return kind == SYS_CALL_FUNC ? get_method(static_cast<int32_t>(id)) : nullptr; }

OpFn sys_call_fn(uint32_t kind, uint32_t id) {
    if (kind == SYS_CALL_BLDIN) {
        const OpFn fn = bldin_fn(id);
        if (!fn) rk_throw(LV_ERROR, ERR_BLDIN_UNDEF, bldin_name(id) ? bldin_name(id) : "");
        return fn;
    }
    if (const Method* m = sys_method(kind, id)) return m->fn;
    return get_operator(static_cast<int32_t>(id))->fn;
}

// The run mode of a thread without a session.
const int32_t NO_RUN_MODE = 0;

// The routines running on the thread up to frame level, across nested
// activations: the call depth the debugger steps by.
int32_t call_depth(const PlArea* area, int32_t level) {
    int32_t n = 0;
    for (int32_t l = 1; l <= level; ++l) n += area->frames[l].is_call;
    return n;
}

// What the entry saves and the exit puts back.
struct Saved {
    uint8_t in_func;
    Executor ex;
};

// The ids the activation was entered with, the thread's and the session's,
// put back however it is left (an error of any kind included): a
// definer's ids never outlive its call.
struct IdsBack {
    Thd* thd;
    DBC* s;
    uint32_t user, schema, s_user, s_schema;
    explicit IdsBack(Thd* t)
        : thd(t), s(t->session), user(t->user_id), schema(t->schema_id), s_user(s ? s->user_id : 0),
          s_schema(s ? s->schema_id : 0) {}
    ~IdsBack() {
        thd->user_id = user;
        thd->schema_id = schema;
        if (s) set_session_ids(s, s_user, s_schema);
    }
    IdsBack(const IdsBack&) = delete;
    IdsBack& operator=(const IdsBack&) = delete;
};

// The call frame a frame belongs to: itself, or the routine's below its
// blocks.
CallFrame* call_frame_of(PlArea* area, int32_t level) {
    while (!area->frames[level].is_call) --level;
    return &area->frames[level];
}

// Whether code running at level may end a transaction or mark a savepoint:
// not inside a function, whose caller may be a query reading rows under the
// transaction, unless a routine of this run (above entry) holds an
// autonomous transaction of its own.
bool may_end_trans(const Thd* thd, PlArea* area, int32_t entry, int32_t level) {
    if (!thd->in_func) return true;
    for (int32_t l = level; l > entry; --l)
        if (area->frames[l].is_call && area->frames[l].autonomous) return true;
    return false;
}

// The autonomous transaction of a routine left by an error: its work is
// undone, never committed, and the outer transaction is current again.
void drop_autonomous(CallFrame* f) {
    if (!f->autonomous) return;
    f->autonomous = 0;
    rollback_trans();
    free_trans_locks(0);
    pop_autonomous_trans();
}

// A pool text as a zero-ended name.
const char* pool_name(const char* pool, int32_t off) { return pool_bytes_at(pool, off); }

void restore(Thd* thd, const Saved& sv, PlArea* area, int32_t top) {
    thd->in_func = sv.in_func;
    area->ex = sv.ex;
    area->ex.stack_top = top;
}

}  // namespace

int32_t pl_stack_top(const Thd* thd) { return thd->call_frames ? pl_area(thd)->ex.stack_top : 0; }
int32_t pl_frame_level(const Thd* thd) { return thd->call_frames ? pl_area(thd)->ex.frame_level : 0; }

void call_user_func(const Procedure* proc, ZVVar* result, int mode) {
    Thd* thd = curr_thd();
    if (!proc->valid || !proc->code) rk_throw(LV_ERROR, ERR_PROC_INVALID, proc->name ? proc->name : "");
    if (!thd->call_frames || !thd->value_stack) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    if (thd->err.level > LV_NOTICE) {
        thd->err.level = thd->err.row = thd->err.code = 0;
        thd->err.text[0] = '\0';
    }
    PlArea* const area = pl_area(thd);
    ZVVar* const st = pl_stack(thd);
    // No code of the session runs: what it set aside of its package values
    // may go.
    if (area->ex.frame_level == 0 && g_pl_routines.pack_safe_point) g_pl_routines.pack_safe_point();
    const IdsBack ids(thd);
    const Saved sv{thd->in_func, area->ex};
    // The session's rights follow the ids the code runs as from here on.
    if (mode == 1) set_code_ids(thd, proc->owner_id, proc->schema_id);
    else set_code_ids(thd, thd->user_id, thd->schema_id);
    thd->in_func = proc->ret_type ? 1 : 0;

    const int32_t entry_level = area->ex.frame_level;
    if (entry_level >= PL_MAX_FRAMES) rk_throw(LV_ERROR, ERR_FRAME_STACK_OV);
    int32_t level = entry_level + 1;
    int32_t top = area->ex.stack_top;
    int32_t base = top;
    // The routine running now: the activation's, or one it called.
    const Procedure* cur = proc;
    const uint32_t* code = proc->code;
    CallFrame* fr = &area->frames[level];
    *fr = CallFrame{proc, code, proc->pool, thd->user_id, thd->schema_id, proc->entry, base, top,
                    static_cast<int32_t>(code[proc->entry]), 0, 1, 0};
    area->ex = Executor{proc, level, top, base};
    int32_t pc = proc->entry + 1;
    int64_t loops = 0;
    int64_t loops_looked = 100;  // the next count at which the loop guard looks
    int32_t depth = 1;     // call frames of the activation
    bool leave = false;    // the error raised passes every handler by
    bool found = true;     // the last CURSOR_NEXT delivered a row; true before any

    // The session's run mode, 0 unless a debugger steps it or it is to
    // close. It is looked at where control may come back to code already
    // run or leave the routine's straight line: the entry, a loop's jump
    // back, a GOTO, a call and its return, a block's start and end, an
    // embedded statement, a built-in call, a handler taken. Straight-line
    // code between them runs unchecked, so a session nobody debugs pays
    // nothing per instruction; while the mode is not 0 every instruction
    // goes through the debugger's hook, which stops where it always did:
    // trace_bit then marks each opcode read, which sends it to the switch's
    // default, where the hook runs before the instruction is dispatched
    // again as it is written. Unmarked, the check costs one OR of a
    // register per instruction.
    const int32_t* const run_mode = thd->session ? &thd->session->close_reason : &NO_RUN_MODE;
    constexpr uint32_t TRACE_BIT = 1u << 31;
    uint32_t trace_bit = 0;
    const auto look_at_run_mode = [&]() { trace_bit = __atomic_load_n(run_mode, __ATOMIC_RELAXED) != 0 ? TRACE_BIT : 0; };
    look_at_run_mode();

    // A call frame for p, entered at its entry word; the arguments the
    // caller pushed become the callee's first slots (its ADJ_SP).
    const auto enter = [&](const Procedure* p, int32_t entry) {
        fr = &area->frames[++level];
        *fr = CallFrame{p, p->code, p->pool, thd->user_id, thd->schema_id, entry, top, top,
                        static_cast<int32_t>(p->code[entry]), 0, 1, 0};
        area->ex.frame_level = level;
        area->ex.proc = p;
        cur = p;
        code = p->code;
        pc = entry + 1;
        base = top;
        ++depth;
        look_at_run_mode();
    };
    // Before a call: the return address, and the limits.
    const auto before_call = [&]() {
        fr->pc = pc;
        if (depth >= static_cast<int32_t>(g_max_call_level) || level + 1 >= PL_MAX_FRAMES)
            rk_throw(LV_ERROR, ERR_FRAME_STACK_OV);
    };
    // Back in frame f after its callee or its blocks are gone.
    const auto resume = [&](CallFrame* f) {
        fr = f;
        area->ex.frame_level = level;
        area->ex.proc = f->proc;
        cur = f->proc;
        code = f->code;
        base = f->local_base;
        set_code_ids(thd, f->user_id, f->schema_id);
        look_at_run_mode();
    };

    // A record or collection instruction, out of line (a package's record
    // or collection may be made: nested work starts above). It moves copies
    // of pc and the stack top, written back however it ends, so that the
    // loop's own registers never have their address taken and can stay in
    // machine registers.
    const auto run_coll = [&](uint32_t o) {
        area->ex.stack_top = top;
        area->ex.local_base = base;
        struct Regs {
            int32_t& pc;
            int32_t& top;
            int32_t p;
            int32_t t;
            ~Regs() {
                pc = p;
                top = t;
            }
        } r{pc, top, pc, top};
        run_coll_op(o, code, &r.p, st, &r.t, &st[base]);
    };

    // A variable operand: a slot of the running routine, or above 4095 the
    // session's cell of a package variable. The session's first use of a
    // package runs its initialisation, which starts above the values this
    // routine has on the stack.
    const auto var = [&](uint32_t n) {
        if (n > 4095) {
            area->ex.stack_top = top;
            area->ex.local_base = base;
            return pack_cell(n);
        }
        return cell_deref(&st[base + static_cast<int32_t>(n)]);
    };

    ExFrame guard;
    for (;;) {
        try {
            for (;;) {
                uint32_t op = code[pc++] | trace_bit;
            dispatch:
                switch (op) {
                case OP_NULLOP: break;
                case OP_PUSH_FRAME: {
                    const int32_t xp = static_cast<int32_t>(code[pc++]);
                    // Refused before it is pushed, so that the new block's
                    // handlers never take their own overflow.
                    if (level + 1 >= PL_MAX_FRAMES) rk_throw(LV_ERROR, ERR_FRAME_STACK_OV);
                    const CallFrame* below = fr;
                    fr = &area->frames[++level];
                    *fr = CallFrame{below->proc, code, below->pool, thd->user_id, thd->schema_id, pc - 1, base, top, xp,
                                    0, 0, 0};
                    area->ex.frame_level = level;
                    look_at_run_mode();
                    break;
                }
                case OP_POP_FRAME: {
                    while (top > fr->saved_top) cell_clear(&st[--top]);
                    fr = &area->frames[--level];
                    area->ex.frame_level = level;
                    look_at_run_mode();
                    break;
                }
                case OP_CLR_EX:
                    if (thd->err.level > LV_NOTICE) {
                        thd->err.level = thd->err.row = thd->err.code = 0;
                        thd->err.text[0] = '\0';
                    }
                    break;
                case OP_CONST_NULL:
                    st[top++] = ZVVar{};
                    goto pushed;
                case OP_CONST_BOOL: {
                    const int32_t v = static_cast<int32_t>(code[pc++]);
                    cell_set_bool(&st[top++], v > 0 ? BOOL_TRUE : v == 0 ? BOOL_FALSE : BOOL_UNKNOWN);
                    goto pushed;
                }
                case OP_CONST_I1: {
                    ZVVar* c = &st[top++];
                    *c = ZVVar{};
                    c->len = VAR_NOTNULL | 1;
                    c->v.i8 = static_cast<int8_t>(code[pc++]);
                    goto pushed;
                }
                case OP_CONST_I2: {
                    ZVVar* c = &st[top++];
                    *c = ZVVar{};
                    c->len = VAR_NOTNULL | 2;
                    c->v.i16 = static_cast<int16_t>(code[pc++]);
                    goto pushed;
                }
                case OP_CONST_I: {
                    ZVVar* c = &st[top++];
                    *c = ZVVar{};
                    set_i4(c, static_cast<int32_t>(code[pc++]));
                    goto pushed;
                }
                case OP_CONST_L:
                case OP_CONST_D: {
                    ZVVar* c = &st[top++];
                    *c = ZVVar{};
                    c->len = VAR_NOTNULL | 8;
                    c->v.u64 = code[pc] | static_cast<uint64_t>(code[pc + 1]) << 32;
                    pc += 2;
                    goto pushed;
                }
                case OP_CONST_F: {
                    ZVVar* c = &st[top++];
                    *c = ZVVar{};
                    c->len = VAR_NOTNULL | 4;
                    c->v.u64 = code[pc++];
                    goto pushed;
                }
                case OP_CONST_N:
                case OP_CONST_STR:
                case OP_CONST_UTFSTR: {
                    // Pool text is not copied: the cell points into the pool.
                    const int32_t off = static_cast<int32_t>(code[pc++]);
                    ZVVar* c = &st[top++];
                    *c = ZVVar{};
                    const uint32_t n = pool_len_at(fr->pool, off) & VAR_LEN_MASK;
                    if (op == OP_CONST_N && n <= 8) {
                        std::memcpy(c->v.bytes, pool_bytes_at(fr->pool, off), n);
                        c->len = VAR_NOTNULL | n;
                    } else {
                        c->len = VAR_NOTNULL | VAR_PTR | n;
                        c->v.ptr = const_cast<char*>(pool_bytes_at(fr->pool, off));
                    }
                    goto pushed;
                }
                case OP_LOAD_VAR: {
                    const uint32_t n = code[pc++];
                    cell_borrow(&st[top], var(n));
                    ++top;
                    goto pushed;
                }
                case OP_L_REF: {
                    const uint32_t n = code[pc++];
                    ZVVar* t = var(n);
                    ZVVar* c = &st[top++];
                    *c = ZVVar{};
                    c->len = VAR_NOTNULL | VAR_REF | VAR_PTR;
                    c->v.ptr = t;
                    goto pushed;
                }
                case OP_PARA_REF: {
                    const uint32_t n = code[pc++];
                    if (!thd->params || n >= thd->param_count)
                        rk_throw(LV_ERROR, ERR_PARAM_NO_EXIST, static_cast<int32_t>(n) + 1);
                    ZVVar* c = &st[top++];
                    *c = ZVVar{};
                    c->len = VAR_NOTNULL | VAR_REF | VAR_PTR;
                    c->v.ptr = &thd->params[n].value;
                    goto pushed;
                }
                case OP_STO: {
                    ZVVar* t = var(code[pc++]);
                    ZVVar* s = &st[--top];
                    if (t->cap & CAP_GLOBAL) {
                        store_global(t, s, op, 0);
                        break;
                    }
                    if ((s->len & VAR_PTR) && !cell_owns_bytes(s)) {
                        cell_assign(t, s);  // a borrowed long value is copied, never shared
                        break;
                    }
                    cell_clear(t);
                    cell_move(t, s);
                    *s = ZVVar{};
                    break;
                }
                case OP_STO_NOPOP: {
                    ZVVar* t = var(code[pc++]);
                    if (t->cap & CAP_GLOBAL) {
                        store_global(t, &st[top - 1], op, 0);
                        break;
                    }
                    cell_assign_bytes(t, &st[top - 1], var_len(&st[top - 1]));
                    break;
                }
                case OP_STO_N: {
                    const uint32_t n = code[pc];
                    const int32_t mod = static_cast<int32_t>(code[pc + 1]);
                    pc += 2;
                    ZVVar* t = var(n);
                    --top;
                    if (t->cap & CAP_GLOBAL) {
                        store_global(t, &st[top], op, mod);
                        break;
                    }
                    store_numeric(t, &st[top], mod);
                    break;
                }
                case OP_STO_STR: {
                    const uint32_t n = code[pc];
                    const int32_t len = static_cast<int32_t>(code[pc + 1]);
                    pc += 2;
                    ZVVar* t = var(n);
                    --top;
                    if (t->cap & CAP_GLOBAL) {
                        store_global(t, &st[top], op, len);
                        break;
                    }
                    store_text(t, &st[top], len);
                    break;
                }
                case OP_STO_BIN:
                case OP_STO_LOB:
                case OP_STO_OBJ: {
                    ZVVar* t = var(code[pc++]);
                    --top;
                    if (t->cap & CAP_GLOBAL) {
                        store_global(t, &st[top], op, 0);
                        break;
                    }
                    cell_assign(t, &st[top]);
                    break;
                }
                case OP_SET_PARAM: {
                    const uint32_t n = code[pc];
                    pc += 2;
                    if (!thd->params || n >= thd->param_count)
                        rk_throw(LV_ERROR, ERR_PARAM_NO_EXIST, static_cast<int32_t>(n) + 1);
                    --top;
                    cell_assign(&thd->params[n].value, &st[top]);
                    break;
                }
                case OP_TYPE_CONVERT: {
                    const uint32_t from = code[pc], to = code[pc + 2];
                    const int32_t mod = static_cast<int32_t>(code[pc + 3]);
                    pc += 4;
                    ZVVar* c = &st[top - 1];
                    if (from == to && mod == -1) break;
                    if (!convert_fast(c, from, to)) convert_cell(c, static_cast<int32_t>(from), static_cast<int32_t>(to), mod);
                    break;
                }

#define FIXED_MIN_MAX(OPC, T, MAX)                                                      \
    case OPC: {                                                                         \
        ZVVar* r = &st[--top];                                                          \
        ZVVar* l = r - 1;                                                               \
        if (var_is_null(l) || var_is_null(r)) set_null(l);                              \
        else if (MAX ? var_get<T>(r) > var_get<T>(l) : var_get<T>(r) < var_get<T>(l)) \
            *l = *r;                                                                    \
        break;                                                                          \
    }
                FIXED_MIN_MAX(OP_MIN_I1, int8_t, false)
                FIXED_MIN_MAX(OP_MIN_I2, int16_t, false)
                FIXED_MIN_MAX(OP_MIN_I, int32_t, false)
                FIXED_MIN_MAX(OP_MIN_L, int64_t, false)
                FIXED_MIN_MAX(OP_MIN_F, float, false)
                FIXED_MIN_MAX(OP_MIN_D, double, false)
                FIXED_MIN_MAX(OP_MAX_I1, int8_t, true)
                FIXED_MIN_MAX(OP_MAX_I2, int16_t, true)
                FIXED_MIN_MAX(OP_MAX_I, int32_t, true)
                FIXED_MIN_MAX(OP_MAX_L, int64_t, true)
                FIXED_MIN_MAX(OP_MAX_F, float, true)
                FIXED_MIN_MAX(OP_MAX_D, double, true)
#undef FIXED_MIN_MAX
                case OP_MIN_NUM: --top; num_min_max(&st[top - 1], false); break;
                case OP_MAX_NUM: --top; num_min_max(&st[top - 1], true); break;
                case OP_MIN_STR: --top; str_min_max(&st[top - 1], false); break;
                case OP_MAX_STR: --top; str_min_max(&st[top - 1], true); break;

                case OP_RET:
                case OP_RET_SELF:
                case OP_RET_NULL: {
                    // The operand closes the routine's frame and the blocks
                    // open in it.
                    const int32_t frames = static_cast<int32_t>(code[pc++]);
                    ZV_ASSERT(level - frames >= entry_level && area->frames[level - frames + 1].is_call);
                    ZVVar out{};
                    if (op == OP_RET && top > base) {
                        ZVVar* v = &st[top - 1];
                        if (cell_owns_bytes(v) || (v->len & VAR_OBJ && v->cap & CAP_OWNS_OBJ)) {
                            cell_move(&out, v);
                            *v = ZVVar{};
                        } else if (v->len & VAR_OBJ) {
                            copy_pl_cell(curr_mem(), &out, v);  // a variable's record or collection
                        } else if (v->len & VAR_PTR) {
                            SetStrVar(&out, var_data(v), var_len(v));
                        } else {
                            cell_borrow(&out, v);
                        }
                    } else if (op == OP_RET_SELF && top > base) {
                        cell_move(&out, &st[base]);
                        st[base] = ZVVar{};
                    }
                    if (thd->err.level > LV_NOTICE) {
                        thd->err.level = thd->err.row = thd->err.code = 0;
                        thd->err.text[0] = '\0';
                    }
                    if (level - frames > entry_level) {
                        // Back to the caller, whose arguments the value replaces.
                        while (top > base) cell_clear(&st[--top]);
                        level -= frames;
                        --depth;
                        resume(&area->frames[level]);
                        pc = fr->pc;
                        st[top++] = out;
                        break;
                    }
                    while (top > area->frames[entry_level + 1].local_base) cell_clear(&st[--top]);
                    if (thd->err.level > LV_NOTICE) {
                        thd->err.level = thd->err.row = thd->err.code = 0;
                        thd->err.text[0] = '\0';
                    }
                    if (result) {
                        cell_clear(result);
                        *result = out;
                    } else {
                        cell_clear(&out);
                    }
                    restore(thd, sv, area, top);
                    return;
                }

#define INT_ARITH(OPC, T, FN)                                     \
    case OPC: {                                                   \
        ZVVar* r = &st[--top];                                    \
        ZVVar* l = r - 1;                                         \
        if (var_is_null(l) || var_is_null(r)) set_null(l);        \
        else if (sizeof(T) == 4)                                  \
            set_i4(l, static_cast<int32_t>(FN<T>(var_get<T>(l), var_get<T>(r)))); \
        else                                                      \
            set_i8(l, static_cast<int64_t>(FN<T>(var_get<T>(l), var_get<T>(r)))); \
        break;                                                    \
    }
                INT_ARITH(OP_ADD_I, int32_t, checked_add)
                INT_ARITH(OP_ADD_L, int64_t, checked_add)
                INT_ARITH(OP_SUB_I, int32_t, checked_sub)
                INT_ARITH(OP_SUB_L, int64_t, checked_sub)
                INT_ARITH(OP_MUL_I, int32_t, checked_mul)
                INT_ARITH(OP_MUL_L, int64_t, checked_mul)
                INT_ARITH(OP_DIV_I, int32_t, checked_div)
                INT_ARITH(OP_DIV_L, int64_t, checked_div)
                INT_ARITH(OP_MOD_I, int32_t, checked_mod)
                INT_ARITH(OP_MOD_L, int64_t, checked_mod)
#undef INT_ARITH

#define REAL_ARITH(OPC, T, SET, EXPR, DIV)                                   \
    case OPC: {                                                              \
        ZVVar* r = &st[--top];                                               \
        ZVVar* l = r - 1;                                                    \
        if (var_is_null(l) || var_is_null(r)) {                              \
            set_null(l);                                                     \
            break;                                                           \
        }                                                                    \
        const T x = var_get<T>(l), y = var_get<T>(r);                        \
        if (DIV && y == 0) div_zero();                                       \
        SET(l, EXPR);                                                        \
        break;                                                               \
    }
                REAL_ARITH(OP_ADD_F, float, set_r4, x + y, false)
                REAL_ARITH(OP_SUB_F, float, set_r4, x - y, false)
                REAL_ARITH(OP_MUL_F, float, set_r4, x * y, false)
                REAL_ARITH(OP_DIV_F, float, set_r4, x / y, true)
                REAL_ARITH(OP_ADD_D, double, set_r8, x + y, false)
                REAL_ARITH(OP_SUB_D, double, set_r8, x - y, false)
                REAL_ARITH(OP_MUL_D, double, set_r8, x * y, false)
                REAL_ARITH(OP_DIV_D, double, set_r8, x / y, true)
#undef REAL_ARITH
                case OP_ADD_N:
                case OP_SUB_N:
                case OP_MUL_N:
                case OP_DIV_N:
                    --top;
                    num_arith(op, &st[top - 1]);
                    break;
                case OP_ADD_STR:
                    --top;
                    str_concat(&st[top - 1]);
                    break;

                case OP_NEG_I1: {
                    ZVVar* c = &st[top - 1];
                    if (var_is_null(c)) break;
                    const int8_t v = var_get<int8_t>(c);
                    if (v == INT8_MIN) overflow();
                    c->v.u64 = 0;
                    c->v.i8 = static_cast<int8_t>(-v);
                    c->len = VAR_NOTNULL | 1;
                    break;
                }
                case OP_NEG_I2: {
                    ZVVar* c = &st[top - 1];
                    if (var_is_null(c)) break;
                    const int16_t v = var_get<int16_t>(c);
                    if (v == INT16_MIN) overflow();
                    c->v.u64 = 0;
                    c->v.i16 = static_cast<int16_t>(-v);
                    c->len = VAR_NOTNULL | 2;
                    break;
                }
                case OP_NEG_I: {
                    ZVVar* c = &st[top - 1];
                    if (!var_is_null(c)) set_i4(c, checked_sub<int32_t>(0, var_get<int32_t>(c)));
                    break;
                }
                case OP_NEG_L: {
                    ZVVar* c = &st[top - 1];
                    if (!var_is_null(c)) set_i8(c, checked_sub<int64_t>(0, var_get<int64_t>(c)));
                    break;
                }
                case OP_NEG_F: {
                    ZVVar* c = &st[top - 1];
                    if (!var_is_null(c)) set_r4(c, -var_get<float>(c));
                    break;
                }
                case OP_NEG_D: {
                    ZVVar* c = &st[top - 1];
                    if (!var_is_null(c)) set_r8(c, -var_get<double>(c));
                    break;
                }
                case OP_NEG_N: num_negate(&st[top - 1]); break;

                case OP_AND:
                case OP_OR: {
                    ZVVar* r = &st[--top];
                    ZVVar* l = r - 1;
                    const uint8_t a = truth_of(l), b = truth_of(r);
                    uint8_t t;
                    if (op == OP_AND) t = a == BOOL_FALSE || b == BOOL_FALSE ? BOOL_FALSE : a == BOOL_TRUE && b == BOOL_TRUE ? BOOL_TRUE : BOOL_UNKNOWN;
                    else t = a == BOOL_TRUE || b == BOOL_TRUE ? BOOL_TRUE : a == BOOL_FALSE && b == BOOL_FALSE ? BOOL_FALSE : BOOL_UNKNOWN;
                    cell_set_bool(l, t);
                    *r = ZVVar{};
                    break;
                }
                case OP_NOT: {
                    ZVVar* c = &st[top - 1];
                    const uint8_t a = truth_of(c);
                    cell_set_bool(c, a == BOOL_TRUE ? BOOL_FALSE : a == BOOL_FALSE ? BOOL_TRUE : BOOL_UNKNOWN);
                    break;
                }

#define CMP_V(OPC, R, T)                        \
    case OPC: {                                 \
        ZVVar* r = &st[--top];                  \
        compare_value<R, T>(r - 1, r);          \
        break;                                  \
    }
#define CMP_V_OWNED(OPC, R, FN)                                 \
    case OPC: {                                                 \
        ZVVar* r = &st[--top];                                  \
        const uint8_t t = compare_owned<R, FN>(r - 1, r);       \
        cell_set_bool(r - 1, t);                                \
        break;                                                  \
    }
#define CMP_V_ROW(R, GI, GL, GF, GD, GN, GS) \
    CMP_V(GI, R, int32_t)                   \
    CMP_V(GL, R, int64_t)                   \
    CMP_V(GF, R, float)                     \
    CMP_V(GD, R, double)                    \
    CMP_V_OWNED(GN, R, num_compare)         \
    CMP_V_OWNED(GS, R, str_compare)
                CMP_V_ROW(GT, OP_CMPGI, OP_CMPGL, OP_CMPGF, OP_CMPGD, OP_CMPGN, OP_CMPGS)
                CMP_V_ROW(LT, OP_CMPLI, OP_CMPLL, OP_CMPLF, OP_CMPLD, OP_CMPLN, OP_CMPLS)
                CMP_V_ROW(EQ, OP_CMPEI, OP_CMPEL, OP_CMPEF, OP_CMPED, OP_CMPEN, OP_CMPES)
                CMP_V_ROW(NE, OP_CMPNEI, OP_CMPNEL, OP_CMPNEF, OP_CMPNED, OP_CMPNEN, OP_CMPNES)
                CMP_V_ROW(GE, OP_CMPGEI, OP_CMPGEL, OP_CMPGEF, OP_CMPGED, OP_CMPGEN, OP_CMPGES)
                CMP_V_ROW(LE, OP_CMPLEI, OP_CMPLEL, OP_CMPLEF, OP_CMPLED, OP_CMPLEN, OP_CMPLES)
#undef CMP_V_ROW
#undef CMP_V_OWNED
#undef CMP_V

                case OP_JTRUE: {
                    --top;
                    pc = static_cast<int8_t>(st[top].v.u8) > 0 && !var_is_null(&st[top]) ? static_cast<int32_t>(code[pc])
                                                                                          : static_cast<int32_t>(code[pc + 1]);
                    break;
                }
#define CMP_J(OPC, TEST)                                                                     \
    case OPC: {                                                                              \
        top -= 2;                                                                            \
        pc = TEST(&st[top], &st[top + 1]) ? static_cast<int32_t>(code[pc]) : static_cast<int32_t>(code[pc + 1]); \
        break;                                                                               \
    }
#define CMP_J_ROW(R, I1, I2, I, L, F, D, N, S) \
    CMP_J(I1, (jump_test<R, int8_t>))         \
    CMP_J(I2, (jump_test<R, int16_t>))        \
    CMP_J(I, (jump_test<R, int32_t>))         \
    CMP_J(L, (jump_test<R, int64_t>))         \
    CMP_J(F, (jump_test<R, float>))           \
    CMP_J(D, (jump_test<R, double>))          \
    CMP_J(N, (jump_owned<R, num_compare>))    \
    CMP_J(S, (jump_owned<R, str_compare_trimmed>))
                CMP_J_ROW(GT, OP_CMPJGI1, OP_CMPJGI2, OP_CMPJGI, OP_CMPJGL, OP_CMPJGF, OP_CMPJGD, OP_CMPJGN, OP_CMPJGS)
                CMP_J_ROW(LT, OP_CMPJLI1, OP_CMPJLI2, OP_CMPJLI, OP_CMPJLL, OP_CMPJLF, OP_CMPJLD, OP_CMPJLN, OP_CMPJLS)
                CMP_J_ROW(EQ, OP_CMPJEI1, OP_CMPJEI2, OP_CMPJEI, OP_CMPJEL, OP_CMPJEF, OP_CMPJED, OP_CMPJEN, OP_CMPJES)
                CMP_J_ROW(NE, OP_CMPJNEI1, OP_CMPJNEI2, OP_CMPJNEI, OP_CMPJNEL, OP_CMPJNEF, OP_CMPJNED, OP_CMPJNEN,
                          OP_CMPJNES)
                CMP_J_ROW(GE, OP_CMPJGEI1, OP_CMPJGEI2, OP_CMPJGEI, OP_CMPJGEL, OP_CMPJGEF, OP_CMPJGED, OP_CMPJGEN,
                          OP_CMPJGES)
                CMP_J_ROW(LE, OP_CMPJLEI1, OP_CMPJLEI2, OP_CMPJLEI, OP_CMPJLEL, OP_CMPJLEF, OP_CMPJLED, OP_CMPJLEN,
                          OP_CMPJLES)
                CMP_J(OP_CMPJEB, jump_test_bool<EQ>)
                CMP_J(OP_CMPJNEB, jump_test_bool<NE>)
                CMP_J(OP_CMPJELOB, (jump_owned<EQ, lob_compare_cells>))
                CMP_J(OP_CMPJNELOB, (jump_owned<NE, lob_compare_cells>))
                CMP_J(OP_CMPJEGUID, (jump_owned<EQ, guid_compare_cells>))
                CMP_J(OP_CMPJNEGUID, (jump_owned<NE, guid_compare_cells>))
#undef CMP_J_ROW
#undef CMP_J
                case OP_JZ:
                    pc = found ? pc + 1 : static_cast<int32_t>(code[pc]);
                    break;
                case OP_SKIP: pc = static_cast<int32_t>(code[pc]) + 1; break;

                case OP_LCALL: {
                    const int32_t entry = static_cast<int32_t>(code[pc++]);
                    before_call();
                    enter(cur, entry);
                    break;
                }
                case OP_CALL: {
                    auto* ref = reinterpret_cast<RoutineRef*>(code[pc] | static_cast<uintptr_t>(code[pc + 1]) << 32);
                    pc += 2;
                    before_call();
                    // Opening the routine may compile it: nested work starts above.
                    area->ex.stack_top = top;
                    area->ex.local_base = base;
                    // What refuses the call (no unit, one not usable, the
                    // right to run it) leaves the activation past every
                    // handler.
                    leave = true;
                    const Procedure* p = !ref ? nullptr : g_pl_routines.open_routine ? g_pl_routines.open_routine(ref) : ref->unit;
                    if (!p) rk_throw(LV_ERROR, ERR_PROC_PTR);
                    if (!p->valid || !p->code) rk_throw(LV_ERROR, ERR_PROC_UNUSABLE, p->name ? p->name : "");
                    leave = false;
                    if (!p->current_user) set_code_ids(thd, p->owner_id, p->schema_id);
                    enter(p, p->entry);
                    break;
                }
                case OP_CALL_INTO: {
                    auto* ref = reinterpret_cast<RoutineRef*>(code[pc] | static_cast<uintptr_t>(code[pc + 1]) << 32);
                    pc += 2;
                    area->ex.stack_top = top;
                    area->ex.local_base = base;
                    fr->pc = pc;
                    // Refused as CALL is: past every handler.
                    leave = true;
                    const Procedure* p = !ref ? nullptr : g_pl_routines.open_routine ? g_pl_routines.open_routine(ref) : ref->unit;
                    if (!p) rk_throw(LV_ERROR, ERR_PROC_PTR);
                    if (!p->valid || !p->code) rk_throw(LV_ERROR, ERR_PROC_UNUSABLE, p->name ? p->name : "");
                    leave = false;
                    top = run_call_into(p, st, top);
                    look_at_run_mode();
                    break;
                }
                case OP_THROW: {
                    const int32_t id = static_cast<int32_t>(code[pc++]);
                    ZVVar* m = &st[--top];
                    char text[ERR_USER_TEXT_MAX + 1] = "";
                    if (!var_is_null(m)) {
                        const uint32_t n = std::min<uint32_t>(var_len(m), ERR_USER_TEXT_MAX);
                        std::memcpy(text, var_data(m), n);
                        text[n] = '\0';
                    }
                    cell_clear(m);
                    if (id != 0) rk_throw_user(id, text);
                    // Again the error being handled; none: nothing.
                    if (thd->err.level >= LV_ERROR && thd->err.code != 0) rk_throw(LV_RERAISE, NO_ERR);
                    break;
                }
                case OP_RAISE_T:
                case OP_RAISE_S: {
                    const int32_t n = static_cast<int32_t>(code[pc++]);
                    top = run_raise(op, n, st, top);
                    break;
                }
                case OP_LOAD_GVAR:
                    load_gvar(code[pc++], &st[top++]);
                    goto pushed;
                case OP_STO_GVAR:
                    set_gvar(code[pc++], &st[--top]);
                    break;
                case OP_TRANS_BEGIN: begin_trans(false); break;
                case OP_TRANS_COMMIT:
                case OP_TRANS_ABORT:
                    if (!may_end_trans(thd, area, entry_level, level)) rk_throw(LV_ERROR, ERR_DML_IN_FUNC);
                    // The session's cursors end with the transaction (those
                    // the code holds become invalid); an autonomous one has
                    // none of its own.
                    if (!call_frame_of(area, level)->autonomous && thd->session) close_all_cursor(thd->session);
                    // Routine code always runs in a transaction: the next
                    // one begins at once.
                    if (op == OP_TRANS_COMMIT) commit_trans();
                    else rollback_trans();
                    free_trans_locks(0);
                    begin_trans(false);
                    break;
                case OP_TRANS_SAVEPOINT:
                    if (!may_end_trans(thd, area, entry_level, level)) rk_throw(LV_ERROR, ERR_DML_IN_FUNC);
                    begin_trans(false);
                    create_savepoint(pool_name(fr->pool, static_cast<int32_t>(code[pc++])));
                    break;
                case OP_TRANS_RB_TO:
                    if (!may_end_trans(thd, area, entry_level, level)) rk_throw(LV_ERROR, ERR_DML_IN_FUNC);
                    rollback_trans_to(pool_name(fr->pool, static_cast<int32_t>(code[pc++])));
                    break;
                case OP_ATRANS_BEGIN: {
                    CallFrame* f = call_frame_of(area, level);
                    begin_autonomous_trans();
                    f->autonomous = 1;
                    break;
                }
                case OP_ATRANS_POP: {
                    CallFrame* f = call_frame_of(area, level);
                    f->autonomous = 0;
                    pop_autonomous_trans();
                    break;
                }
                case OP_SYS_CALL: {
                    const uint32_t kind = code[pc], id = code[pc + 1];
                    const int32_t n = static_cast<int32_t>(code[pc + 2]);
                    pc += 4;
                    area->ex.stack_top = top;
                    area->ex.local_base = base;
                    fr->pc = pc;
                    ZVVar* args = &st[top - n];
                    ZVVar out{};
                    sys_call_fn(kind, id)(args, &out);
                    cell_adopt_shared(&out, args, n);
                    for (int32_t i = 0; i < n; ++i) cell_clear(&args[i]);
                    top -= n;
                    st[top++] = out;
                    look_at_run_mode();
                    goto pushed;
                }
                case OP_DYNA_SQL:
                case OP_DYNSQL_INTO:
                case OP_DYNA_EXEC:
                case OP_DYNA_TSQL:
                case OP_DYNA_CURSOR:
                case OP_DYNSQL_BULK:
                case OP_DYNSQL_BULK_REC:
                case OP_DYNSQL_INSERT: {
                    const int32_t words = static_cast<int32_t>(op_info(op).words);
                    area->ex.stack_top = top;
                    area->ex.local_base = base;
                    fr->pc = pc + words;
                    top = run_dynamic(cur, op, code + pc, st, top);
                    pc += words;
                    look_at_run_mode();
                    break;
                }
                case OP_POP: cell_clear(&st[--top]); break;
                case OP_GOTO: {
                    const int32_t target = static_cast<int32_t>(code[pc]);
                    const int32_t k = static_cast<int32_t>(code[pc + 1]);
                    pc = target;
                    if (k > 0) {
                        level -= k;
                        const int32_t reset = area->frames[level + 1].saved_top;
                        while (top > reset) cell_clear(&st[--top]);
                        fr = &area->frames[level];
                        area->ex.frame_level = level;
                    }
                    look_at_run_mode();
                    break;
                }
                case OP_REP: {
                    pc = static_cast<int32_t>(code[pc]);
                    look_at_run_mode();
                    // Every 100 passes: a compare per pass, no division.
                    if (++loops != loops_looked) break;
                    loops_looked += 100;
                    __atomic_store_n(&thd->loop_count, static_cast<uint64_t>(loops), __ATOMIC_RELAXED);
                    if (thd_cancelled(thd) || (g_max_loop_num > 0 && loops >= g_max_loop_num)) {
                        // The whole request stops: nothing of the routine may
                        // take it.
                        rk_throw(LV_ABORT, ERR_ABORT);
                    }
                    if (loops % 10000 == 0) send_loop_progress(thd, loops);
                    break;
                }
                case OP_IF_NULL:
                case OP_IF_NOTNULL: {
                    ZVVar* c = &st[--top];
                    const bool is_null = var_is_null(c);
                    cell_clear(c);
                    pc = is_null == (op == OP_IF_NULL) ? static_cast<int32_t>(code[pc]) : static_cast<int32_t>(code[pc + 1]);
                    break;
                }
                case OP_IF_NULL_KEEP:
                    pc = var_is_null(&st[top - 1]) ? static_cast<int32_t>(code[pc]) : static_cast<int32_t>(code[pc + 1]);
                    break;
                case OP_ADJ_SP: {
                    const int32_t locals = static_cast<int32_t>(code[pc]);
                    const int32_t args = static_cast<int32_t>(code[pc + 1]);
                    pc += 2;
                    if (top + locals >= PL_STACK_CELLS - 1) rk_throw(LV_ERROR, ERR_FUNC_STACK_OV);
                    base = top - args;
                    fr->local_base = base;
                    area->ex.local_base = base;
                    for (int32_t i = 0; i < locals; ++i) st[top++] = ZVVar{};
                    break;
                }
                case OP_INC_I:
                case OP_DEC_I: {
                    ZVVar* c = var(code[pc++]);
                    set_i4(c, checked_add<int32_t>(var_get<int32_t>(c), op == OP_INC_I ? 1 : -1));
                    break;
                }
                case OP_INC_L:
                case OP_DEC_L: {
                    ZVVar* c = var(code[pc++]);
                    set_i8(c, checked_add<int64_t>(var_get<int64_t>(c), op == OP_INC_L ? 1 : -1));
                    break;
                }
                case OP_TEST_IN: {
                    const int32_t tid = static_cast<int32_t>(code[pc]);
                    const int32_t n = static_cast<int32_t>(code[pc + 1]);
                    pc += 2;
                    top -= n;
                    test_in(&st[top - 1], n, tid);
                    break;
                }
                // Members of packed tables on the page last used at once;
                // anything else as every collection instruction goes.
                case OP_GET_TAB_MEMBER:
                    if (hot_get_tab(st, &top)) break;
                    goto packed;
                case OP_SET_TAB_MEMBER:
                    if (hot_set_tab(st, &top)) break;
                    goto packed;
                case OP_GET_ITAB_MEMBER:
                    if (hot_get_itab(st, &top)) break;
                    goto packed;
                case OP_SET_ITAB_MEMBER:
                    if (hot_set_itab(st, &top)) break;
                    goto packed;
                case OP_APPEND_TAB:
                    if (hot_append_tab(st, &top)) break;
                packed:
                    run_coll(op);
                    break;
                default:
                    if (op != code[pc - 1]) {
                        // Marked: the debugger's hook, then the instruction.
                        op = code[--pc];
                        tracer_ctl(thd->session, cur, call_depth(area, level), pc, st + base);
                        ++pc;
                        look_at_run_mode();
                        goto dispatch;
                    }
                    if (!op_info(op).mnemonic) {
                        // A code without a meaning ends the routine with no
                        // value.
                        while (top > area->frames[entry_level + 1].local_base) cell_clear(&st[--top]);
                        restore(thd, sv, area, top);
                        return;
                    }
                    if (is_coll_op(op)) {
                        run_coll(op);
                        if (top >= PL_STACK_CELLS - 1) rk_throw(LV_ERROR, ERR_FUNC_STACK_OV);
                        break;
                    }
                    if (is_sql_op(op)) {
                        // Statements may run procedural code: nested work starts above.
                        area->ex.stack_top = top;
                        area->ex.local_base = base;
                        fr->pc = pc;
                        SqlRegs r{cur, code, pc, st, top, base, found};
                        run_sql_op(op, r);
                        pc = r.pc;
                        top = r.top;
                        found = r.found;
                        look_at_run_mode();
                        goto pushed;
                    }
                    // An op that no compiler emits.
                    rk_throw(LV_ERROR, ERR_NO_SUPPORT);
                }
                continue;
            pushed:
                if (top >= PL_STACK_CELLS - 1) rk_throw(LV_ERROR, ERR_FUNC_STACK_OV);
            }
        } catch (const RkError& e) {
            guard.caught(e);
            thd->mem = guard.saved;
            fr->pc = pc;
            bool taken = false;
            const bool search = e.level < LV_ABORT && !leave;
            leave = false;
            const int32_t err_code = thd->err.code;
            const Procedure* failed = cur;
            const int32_t failed_pc = pc;
            // The frames from the innermost out: the first not yet in one
            // of its handlers whose table takes the error runs the handler
            // (and is then in it, so an error there goes further out);
            // the others are left. A TSQL frame's table index is its
            // CATCH code.
            for (;;) {
                if (search && !fr->in_handler && fr->extab) {
                    const int32_t h = fr->proc->tsql ? fr->extab : find_handler(fr->code, fr->proc->code_len, fr->extab, err_code);
                    if (h) {
                        pc = fr->pc = h;
                        fr->in_handler = 1;
                        taken = true;
                        break;
                    }
                }
                const int32_t reset = fr->is_call ? fr->local_base : fr->saved_top;
                while (top > reset) cell_clear(&st[--top]);
                fr->in_handler = 0;
                drop_autonomous(fr);
                if (level == entry_level + 1) break;
                if (fr->is_call) --depth;
                --level;
                resume(&area->frames[level]);
            }
            look_at_run_mode();
            if (!taken) {
                // The client is told which statement failed.
                if (const CodeSrcPos* at = find_src_pos(failed, failed_pc - 1))
                    thd->pos[2] = static_cast<uint32_t>(at->line) << 16 | static_cast<uint32_t>(at->column);
                while (top > area->frames[entry_level + 1].local_base) cell_clear(&st[--top]);
                restore(thd, sv, area, top);
                throw;
            }
        }
    }
}

}  // namespace zv::pl
