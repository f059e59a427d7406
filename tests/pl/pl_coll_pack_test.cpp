// The packed and the general form of nested and index-by tables keep one
// contract. Twin tables start alike, one packed and one turned general
// (coll_unpack); random sequences of the collection instructions run on
// both, and every result (value, NULL, cell length) and every raised error
// must agree. Now and then both are copied, the whole contents are walked
// (COUNT, then FIRST and NEXT with each member read), refilled as a BULK
// COLLECT refills them, and the packed twin may turn general part-way. The
// sequences mostly keep the packed twin packed, which the test checks, so
// the packed paths are the ones driven; the five hot instructions go first
// through the interpreter's inline cases, as the interpreter runs them.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "pl_fixture.h"
#include "pl/code/pl_code.h"
#include "pl/run/pl_cell.h"
#include "pl/run/pl_coll.h"
#include "pl/run/pl_coll_hot.h"
#include "runtime/upcall.h"
#include "types/type_var.h"

using namespace zv::pl;

namespace pl_coll_pack_t {

constexpr int32_t INT_ID = 5;
constexpr int32_t BIGINT_ID = 6;

// An operand: an integer of the given width, or NULL.
struct Arg {
    bool null = false;
    int64_t v = 0;
    int32_t width = 4;
};

ZVVar cell_of(const Arg& a) {
    ZVVar c{};
    if (a.null) return c;
    c.len = VAR_NOTNULL | static_cast<uint32_t>(a.width);
    if (a.width == 8) c.v.i64 = a.v;
    else c.v.i32 = static_cast<int32_t>(a.v);
    return c;
}

// What an instruction gave: the row it raised, or its result cell.
struct Outcome {
    int row = -1;
    bool null = true;
    uint32_t len = 0;
    int64_t v = 0;
    bool operator==(const Outcome&) const = default;
};

std::string show(const Outcome& o) {
    if (o.row >= 0) return "raised " + std::to_string(o.row);
    if (o.null) return "NULL";
    return std::to_string(o.v) + " (length " + std::to_string(o.len) + ")";
}

// A variable cell owning its table.
struct Var {
    ZVVar cell{};
    explicit Var(void* obj) { set(obj); }
    ~Var() { cell_clear(&cell); }
    void set(void* obj) {
        cell_clear(&cell);
        cell.len = VAR_NOTNULL | VAR_PTR | VAR_OBJ | 8;
        cell.cap = CAP_OWNS_OBJ;
        cell.v.ptr = obj;
    }
    void* obj() const { return cell.v.ptr; }
};

// The interpreter's inline case of an instruction; false when it did not
// run (then nothing changed).
bool run_hot(uint32_t op, ZVVar* st, int32_t* sp) {
    switch (op) {
    case OP_GET_TAB_MEMBER: return hot_get_tab(st, sp);
    case OP_SET_TAB_MEMBER: return hot_set_tab(st, sp);
    case OP_GET_ITAB_MEMBER: return hot_get_itab(st, sp);
    case OP_SET_ITAB_MEMBER: return hot_set_itab(st, sp);
    case OP_APPEND_TAB: return hot_append_tab(st, sp);
    default: return false;
    }
}

// Instructions the inline cases ran.
int64_t g_hot_runs = 0;

// Runs op with the table as its first operand and args after it, as the
// interpreter would: a borrowed copy of the variable, then the arguments;
// the inline case first, then the general way.
Outcome run(Var& var, uint32_t op, const std::vector<Arg>& args) {
    ZVVar st[8] = {};
    int32_t sp = 0;
    cell_borrow(&st[sp++], &var.cell);
    for (const Arg& a : args) st[sp++] = cell_of(a);
    const uint32_t code[2] = {0, 0};
    int32_t pc = 0;
    Outcome o;
    int level = 0;
    if (run_hot(op, st, &sp)) ++g_hot_runs;
    else level = raised_level([&] { run_coll_op(op, code, &pc, st, &sp, nullptr); });
    if (level) {
        o.row = curr_thd()->err.row;
    } else if (sp > 0 && !var_is_null(&st[0])) {
        o.null = false;
        o.len = st[0].len;
        if (var_len(&st[0]) == 1) o.v = st[0].v.u8;
        else if (var_len(&st[0]) == 8) o.v = st[0].v.i64;
        else if (var_len(&st[0]) == 2) o.v = st[0].v.i16;
        else o.v = st[0].v.i32;
    }
    for (ZVVar& c : st) cell_clear(&c);
    return o;
}

struct Kind {
    const char* name;
    bool itab;
    int32_t elem;
    int32_t key;  // index-by tables
};

// The instructions of a kind with their operand counts.
struct Step {
    uint32_t op;
    int args;
};

const std::vector<Step> TAB_STEPS = {
    {OP_SET_TAB_MEMBER, 2}, {OP_SET_TAB_MEMBER, 2}, {OP_SET_TAB_MEMBER, 2}, {OP_GET_TAB_MEMBER, 1},
    {OP_GET_TAB_MEMBER, 1}, {OP_TAB_COUNT, 0},      {OP_TAB_FIRST, 0},      {OP_TAB_LAST, 0},
    {OP_TAB_NEXT, 1},       {OP_TAB_PREV, 1},       {OP_TAB_FIRST_AT, 1},   {OP_TAB_MEMBER_EXIST, 1},
    {OP_DEL_TAB_MEMBER1, 1}, {OP_DEL_TAB_MEMBER2, 2}, {OP_APPEND_TAB, 0},   {OP_APPEND_TAB_N, 1},
    {OP_APPEND_TAB_N, 1},   {OP_TRIM_TAB, 0},       {OP_TRIM_TAB_N, 1},     {OP_TAB_LIMIT, 0},
};

const std::vector<Step> ITAB_STEPS = {
    {OP_SET_ITAB_MEMBER, 2}, {OP_SET_ITAB_MEMBER, 2}, {OP_SET_ITAB_MEMBER, 2}, {OP_SET_ITAB_MEMBER, 2},
    {OP_GET_ITAB_MEMBER, 1}, {OP_GET_ITAB_MEMBER, 1}, {OP_ITAB_COUNT, 0},      {OP_ITAB_FIRST, 0},
    {OP_ITAB_LAST, 0},       {OP_ITAB_NEXT, 1},       {OP_ITAB_PREV, 1},       {OP_ITAB_FIRST_AT, 1},
    {OP_ITAB_MEMBER_EXIST, 1}, {OP_DEL_ITAB_MEMBER1, 1}, {OP_DEL_ITAB_MEMBER2, 2}, {OP_ITAB_LIMIT, 0},
};

struct Twins {
    const Kind& k;
    std::mt19937_64& rnd;
    Var packed;
    Var general;
    int64_t span;  // indexes or keys are drawn around 1..span
    // Now and then a value of the other width, which no packed table holds.
    bool odd_widths = false;

    Twins(const Kind& kind, std::mt19937_64& r, void* a, void* b, int64_t s)
        : k(kind), rnd(r), packed(a), general(b), span(s) {}

    int64_t pick(int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rnd); }

    Arg value() {
        Arg a;
        a.null = pick(0, 9) == 0;
        a.width = k.elem == BIGINT_ID ? 8 : 4;
        a.v = k.elem == BIGINT_ID ? pick(INT64_MIN / 2, INT64_MAX / 2) : pick(INT32_MIN, INT32_MAX);
        if (odd_widths && pick(0, 99) == 0) {
            a.width = 12 - a.width;
            a.v = pick(INT32_MIN, INT32_MAX);
        }
        return a;
    }

    Arg index() {
        Arg a;
        a.null = pick(0, 49) == 0;
        a.width = k.itab && k.key == BIGINT_ID ? 8 : 4;
        a.v = pick(-3, span + 3);
        if (k.itab && k.key == BIGINT_ID && pick(0, 3) == 0) a.v = pick(-span, span) - (int64_t{1} << 40);
        return a;
    }

    // Both run the same instruction; the outcomes must agree.
    void both(uint32_t op, const std::vector<Arg>& args, const std::string& where, int step = -1) {
        const Outcome a = run(packed, op, args);
        const Outcome b = run(general, op, args);
        ASSERT_EQ(a, b) << where << " step " << step << ": op " << op << " packed " << show(a) << ", general " << show(b);
    }

    // The whole contents: COUNT, every member from FIRST by NEXT, and LAST.
    void walk(const std::string& where) {
        const uint32_t count = k.itab ? OP_ITAB_COUNT : OP_TAB_COUNT;
        const uint32_t first = k.itab ? OP_ITAB_FIRST : OP_TAB_FIRST;
        const uint32_t last = k.itab ? OP_ITAB_LAST : OP_TAB_LAST;
        const uint32_t next = k.itab ? OP_ITAB_NEXT : OP_TAB_NEXT;
        const uint32_t get = k.itab ? OP_GET_ITAB_MEMBER : OP_GET_TAB_MEMBER;
        both(count, {}, where + " COUNT");
        both(last, {}, where + " LAST");
        const int64_t members = run(packed, count, {}).v;
        Outcome at = run(packed, first, {});
        ASSERT_EQ(at, run(general, first, {})) << where << " FIRST";
        int64_t n = 0;
        for (; !at.null; ++n) {
            ASSERT_LT(n, members) << where;
            const Arg key{false, at.v, static_cast<int32_t>(at.len & VAR_LEN_MASK)};
            const Outcome ma = run(packed, get, {key});
            ASSERT_EQ(ma, run(general, get, {key})) << where << " member " << key.v << ": packed " << show(ma);
            const Outcome nb = run(general, next, {key});
            at = run(packed, next, {key});
            ASSERT_EQ(at, nb) << where << " NEXT of " << key.v;
        }
        // The walk met every member COUNT counts.
        ASSERT_EQ(n, members) << where;
    }

    // A BULK COLLECT's work: both emptied and given the same new values.
    void bulk_both() {
        const int64_t n = pick(0, std::min<int64_t>(2 * span, 1500));
        coll_empty(&packed.cell);
        coll_empty(&general.cell);
        for (int64_t i = 0; i < n; ++i) {
            const Arg a = value();
            ZVVar x = cell_of(a), y = cell_of(a);
            coll_append_value(&packed.cell, &x);
            coll_append_value(&general.cell, &y);
        }
    }

    void copy_both() {
        packed.set(clone_pl_obj(curr_mem(), packed.obj()));
        general.set(clone_pl_obj(curr_mem(), general.obj()));
    }

    bool is_packed() const {
        return k.itab ? static_cast<PlsITab*>(packed.obj())->pack != nullptr : static_cast<PlsTab*>(packed.obj())->pack != nullptr;
    }

    void random_steps(int n, const std::string& where) {
        const std::vector<Step>& steps = k.itab ? ITAB_STEPS : TAB_STEPS;
        for (int i = 0; i < n; ++i) {
            const Step s = steps[static_cast<size_t>(pick(0, static_cast<int64_t>(steps.size()) - 1))];
            std::vector<Arg> args;
            if (s.op == OP_SET_TAB_MEMBER || s.op == OP_SET_ITAB_MEMBER) {
                args = {index(), value()};
            } else if (s.op == OP_APPEND_TAB_N || s.op == OP_TRIM_TAB_N) {
                args = {Arg{pick(0, 20) == 0, pick(0, 300), 4}};
            } else {
                for (int a = 0; a < s.args; ++a) args.push_back(index());
            }
            both(s.op, args, where, i);
            if (::testing::Test::HasFatalFailure()) return;
            if (pick(0, 99) == 0) copy_both();
            // A BULK COLLECT keys an index-by table's members with INTEGER
            // cells, which a table of BIGINT keys holds only in cells.
            if (pick(0, 149) == 0 && !(k.itab && k.key == BIGINT_ID)) bulk_both();
            if (i % 64 == 63) walk(where + " step " + std::to_string(i));
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
};

struct PlCollPack : ::testing::Test {
    PlThd t;
    FreeObjFn saved = g_pl_up.free_obj;
    PlCollPack() { g_pl_up.free_obj = free_pl_obj; }
    ~PlCollPack() override { g_pl_up.free_obj = saved; }
};

TEST_F(PlCollPack, PackedAndGeneralTablesAgreeOnRandomSequences) {
    const Kind kinds[] = {
        {"nested table of INTEGER", false, INT_ID, 0},
        {"nested table of BIGINT", false, BIGINT_ID, 0},
        {"index-by table of INTEGER by INTEGER", true, INT_ID, INT_ID},
        {"index-by table of BIGINT by BIGINT", true, BIGINT_ID, BIGINT_ID},
    };
    std::mt19937_64 rnd(20261218);
    for (const Kind& k : kinds) {
        int stayed_packed = 0;
        for (int seq = 0; seq < 24; ++seq) {
            const std::string where = std::string(k.name) + " sequence " + std::to_string(seq);
            // Mostly dense (a few pages), sometimes spread wide enough for
            // an index-by table to turn general on its own.
            const int64_t span = seq % 6 == 5 ? (k.itab ? 100000 : 3000) : 40 + 200 * (seq % 4);
            void* a = k.itab ? static_cast<void*>(make_pls_itab(curr_mem(), k.key, k.elem, true))
                             : static_cast<void*>(make_pls_tab(curr_mem(), k.elem, true));
            void* b = clone_pl_obj(curr_mem(), a);
            coll_unpack(b);
            Twins tw(k, rnd, a, b, span);
            tw.odd_widths = seq % 3 == 2;
            ASSERT_TRUE(tw.is_packed()) << where;
            ASSERT_EQ(static_cast<PlsTab*>(b)->tag == OBJ_TAB ? static_cast<PlsTab*>(b)->pack : static_cast<PlsITab*>(b)->pack,
                      nullptr);
            // A nested table starts with members to address.
            if (!k.itab) tw.both(OP_APPEND_TAB_N, {Arg{false, span, 4}}, where + " EXTEND");
            tw.random_steps(300, where);
            if (HasFatalFailure()) return;
            // Part-way, the packed twin may turn general for good.
            if (seq % 3 == 2) coll_unpack(tw.packed.obj());
            tw.random_steps(300, where + " again");
            if (HasFatalFailure()) return;
            tw.walk(where + " end");
            if (HasFatalFailure()) return;
            stayed_packed += tw.is_packed() ? 1 : 0;
        }
        // The dense sequences that were not turned general on purpose
        // stayed packed: the packed paths were the ones compared.
        EXPECT_GE(stayed_packed, 10) << k.name;
    }
    // The interpreter's inline cases were among them.
    EXPECT_GE(g_hot_runs, 5000);
}

}  // namespace pl_coll_pack_t
