// The planner's condition rewriting and B-tree key extraction, over
// conditions analysed by the expression analysis: WHERE texts and what the
// rewriting leaves on each relation, join and join condition, or the keys
// an index gets.
#include <cstring>
#include <vector>

#include "analyze_util.h"
#include "sql/plan/cond/cond.h"
#include "sql/plan/index/ikey.h"
#include "sql/plan/index/ikey_index.h"
#include "types/type_nchar.h"
#include "types/type_table.h"

using namespace zv::sql;

namespace {

using an_test::dump_expr;
using an_test::fixture_table;

class PlanCond : public an_test::AnalyzeTest {
protected:
    StatementMem mem;

    static Relation* table_t() {
        return fixture_table("T", nullptr,
                             {{"A", SysTypeI4, 0},
                              {"B", SysTypeI2, 0},
                              {"C", SysTypeNum, make_num_mod(10, 2)},
                              {"D", SysTypeChar, 10},
                              {"E", SysTypeBool, 0}});
    }
    static Relation* table_x() {
        return fixture_table("U", "X", {{"A", SysTypeI4, 0}, {"F", SysTypeR8, 0}, {"G", SysTypeChar, 20}});
    }
    static Query* query_over(std::initializer_list<Relation*> rels) {
        Query* q = make_query(QUERY_SELECT, nullptr, ANALYSE_STATEMENT, nullptr, 0, 0);
        for (Relation* r : rels) q->from_list = lappend(q->from_list, r);
        return q;
    }

    // The analysed condition of "SELECT 1 WHERE <text>" for q.
    Expr* cond(Query* q, const std::string& text) {
        std::string error;
        Node* raw = raw_value(text, true, &error);
        EXPECT_TRUE(raw) << error;
        Expr* e = raw ? analyse(q, raw, &error) : nullptr;
        EXPECT_TRUE(e) << text << ": " << error;
        return e;
    }

    // WHERE rewritten as the path search's entry does it, then where each
    // part went: "rel: filter" per FROM entry with one, "a~b: cond" per
    // join condition, "where: rest".
    std::string normalise(Query* q, const std::string& text) {
        q->where = as_node(cond(q, text));
        q->where = as_node(rebuild_cond_expr(as_expr(q->where)));
        pretreat_qry(q);
        std::string s;
        auto add = [&](const std::string& part) { s += (s.empty() ? "" : "; ") + part; };
        for (List* l = q->from_list; l; l = l->next) {
            Relation* r = static_cast<Relation*>(lfirst(l));
            if (is_a<RSubJoin>(r) && r->join_cond) add(std::string(r->name) + " on: " + dump_expr(r->join_cond));
            if (r->cons_cond) add(std::string(r->name) + ": " + dump_expr(r->cons_cond));
            if (is_a<RSubJoin>(r))
                for (Relation* m : {as_a<RSubJoin>(as_node(r))->left, as_a<RSubJoin>(as_node(r))->right})
                    if (m->cons_cond) add(std::string(m->name) + ": " + dump_expr(m->cons_cond));
        }
        for (List* l = q->join_conds; l; l = l->next) {
            const JoinCond* j = as_a<JoinCond>(static_cast<Node*>(lfirst(l)));
            add(std::string(j->rel_a->name) + "~" + j->rel_b->name + ": " + dump_expr(j->cond));
        }
        if (q->where) add("where: " + dump_expr(q->where));
        return s;
    }
};

struct Case {
    const char* where;
    const char* expected;
};

TEST_F(PlanCond, OneTable) {
    const Case cases[] = {
        {"a > 1 AND a > 3", "T: (T.A:INTEGER > INTEGER(-1) 3):BOOLEAN"},
        {"a <= 5 AND a >= 5", "T: (T.A:INTEGER = INTEGER(-1) 5):BOOLEAN"},
        {"a < 5 AND a <= 5", "T: (T.A:INTEGER < INTEGER(-1) 5):BOOLEAN"},
        {"a <= 5 AND a < 5", "T: (T.A:INTEGER < INTEGER(-1) 5):BOOLEAN"},
        {"a = 3 AND a > 4", "T: BOOLEAN FALSE"},
        {"a > 5 AND a < 3", "T: BOOLEAN FALSE"},
        {"b = 2 AND a > 5 AND a < 3", "T: BOOLEAN FALSE"},
        // Read through the commutator: 5 > a is a < 5.
        {"5 > a AND a < 7", "T: (INTEGER(-1) 5 > T.A:INTEGER):BOOLEAN"},
        {"a >= 2 AND 2 >= a", "T: (T.A:INTEGER = INTEGER(-1) 2):BOOLEAN"},
        {"a = 1 OR a = 2 OR a = 3", "T: T.A:INTEGER in(INTEGER(-1) 1, INTEGER(-1) 2, INTEGER(-1) 3)"},
        {"a = 1 OR b = 2", "T: OR((T.A:INTEGER = INTEGER(-1) 1):BOOLEAN, (T.B:SMALLINT = SMALLINT(-1) 2):BOOLEAN)"},
        // IS NULL is no equality: the OR stays.
        {"a = 1 OR a IS NULL", "T: OR((T.A:INTEGER = INTEGER(-1) 1):BOOLEAN, isnull(T.A:INTEGER))"},
        {"a IS NULL AND a > 3", "T: AND(isnull(T.A:INTEGER), (T.A:INTEGER > INTEGER(-1) 3):BOOLEAN)"},
        // NOT over an OR: two inequalities, neither merged nor turned into a list.
        {"NOT (a = 1 OR a = 2)", "T: AND((T.A:INTEGER <> INTEGER(-1) 1):BOOLEAN, (T.A:INTEGER <> INTEGER(-1) 2):BOOLEAN)"},
        // Decimals compare by value, not by scale.
        {"c = 1.0 AND c = 1.00", "T: (T.C:NUMERIC(10,2) = NUMERIC(3,1) 1):BOOLEAN"},
        {"c = 1.0 AND c = 1.5", "T: BOOLEAN FALSE"},
        {"d = 'x' AND d = 'y'", "T: BOOLEAN FALSE"},
        {"d = 'x' AND d = 'x '", "T: (T.D:CHAR(10) = CHAR(3) 'x'):BOOLEAN"},
        // a > 2.5 compares a converted value: no merge with a bound on a.
        {"a > 1 AND a > 2.5",
         "T: AND((T.A:INTEGER > INTEGER(-1) 1):BOOLEAN, (cast<NUMERIC(38,1)>(T.A:INTEGER) > NUMERIC(3,1) 2.5):BOOLEAN)"},
        // OR factoring.
        {"(a = 1 AND b = 2) OR (a = 1 AND b = 3)",
         "T: AND((T.A:INTEGER = INTEGER(-1) 1):BOOLEAN, T.B:SMALLINT in(SMALLINT(-1) 2, SMALLINT(-1) 3))"},
        {"a = 1 OR (a = 1 AND b = 2)", "T: (T.A:INTEGER = INTEGER(-1) 1):BOOLEAN"},
        {"(a = 1 AND b = 2) OR e", "T: OR(AND((T.A:INTEGER = INTEGER(-1) 1):BOOLEAN, (T.B:SMALLINT = SMALLINT(-1) 2):BOOLEAN), T.E:BOOLEAN)"},
    };
    for (const Case& c : cases) {
        StatementMem m;
        EXPECT_EQ(normalise(query_over({table_t()}), c.where), c.expected) << c.where;
    }
}

TEST_F(PlanCond, TwoTables) {
    const Case cases[] = {
        // A bound on one side of an equality is derived for the other.
        {"t.a = x.a AND t.a > 10",
         "T: (T.A:INTEGER > INTEGER(-1) 10):BOOLEAN; U: (U.A:INTEGER >= INTEGER(-1) 10):BOOLEAN; "
         "T~U: (T.A:INTEGER = U.A:INTEGER):BOOLEAN"},
        {"t.a < x.a AND t.a >= 3",
         "T: (T.A:INTEGER >= INTEGER(-1) 3):BOOLEAN; U: (U.A:INTEGER >= INTEGER(-1) 3):BOOLEAN; "
         "T~U: (T.A:INTEGER < U.A:INTEGER):BOOLEAN"},
        {"t.a < x.a AND t.a = 3",
         "T: (T.A:INTEGER = INTEGER(-1) 3):BOOLEAN; U: (U.A:INTEGER >= INTEGER(-1) 3):BOOLEAN; "
         "T~U: (T.A:INTEGER < U.A:INTEGER):BOOLEAN"},
        {"t.a IN (1, 2) AND x.a = t.a",
         "T: T.A:INTEGER in(INTEGER 1, INTEGER 2); U: U.A:INTEGER in(INTEGER 1, INTEGER 2); "
         "U~T: (U.A:INTEGER = T.A:INTEGER):BOOLEAN"},
        {"t.a > 5 AND t.a = x.a AND t.a < 3", "where: BOOLEAN FALSE"},
        // Conditions over no column, and over both tables with no equality.
        {"1 = 1 AND t.b + x.a > x.f", "T~U: (cast<DOUBLE(-1)>((cast<INTEGER(-1)>(T.B:SMALLINT) + U.A:INTEGER):BIGINT) > U.F:DOUBLE):BOOLEAN"},
        {"t.a = 1 OR x.a = 2", "T~U: OR((T.A:INTEGER = INTEGER(-1) 1):BOOLEAN, (U.A:INTEGER = INTEGER(-1) 2):BOOLEAN)"},
    };
    for (const Case& c : cases) {
        StatementMem m;
        EXPECT_EQ(normalise(query_over({table_t(), table_x()}), c.where), c.expected) << c.where;
    }
}

// Equalities between columns are regrouped into sets; each set gives back
// its pairwise equalities.
TEST_F(PlanCond, EqualitySets) {
    Query* q = query_over({fixture_table("W", nullptr, {{"P", SysTypeI4, 0}, {"Q", SysTypeI4, 0}, {"R", SysTypeI4, 0}, {"S", SysTypeI4, 0}})});
    Expr* c = cond(q, "p = q AND r = s AND q = r AND p > 0");
    List* sets = nullptr;
    Expr* rest = pretreat_equal(c, &sets);
    std::string text;
    for (List* s = sets; s; s = s->next) {
        text += "[";
        for (List* m = static_cast<List*>(lfirst(s)); m; m = m->next)
            text += std::string(as_a<ExprAttr>(static_cast<Node*>(lfirst(m)))->colname) + (m->next ? " " : "");
        text += "]";
    }
    EXPECT_EQ(text, "[P Q R][R S]");
    EXPECT_EQ(dump_expr(as_node(rest)), "(W.P:INTEGER > INTEGER(-1) 0):BOOLEAN");
    EXPECT_EQ(dump_expr(as_node(pretreat_cond_expr(q, cond(q, "p = q AND r = s AND q = r")))),
              "AND(AND(AND((W.P:INTEGER = W.Q:INTEGER):BOOLEAN, (W.P:INTEGER = W.R:INTEGER):BOOLEAN), "
              "(W.Q:INTEGER = W.R:INTEGER):BOOLEAN), (W.R:INTEGER = W.S:INTEGER):BOOLEAN)");
}

// A WHERE over one join: an inner join takes it into its ON condition, whose
// single-table constraints then go to the tables; an outer join keeps it as
// its filter, never in ON, and the table it pads with NULLs gets nothing.
TEST_F(PlanCond, OneJoin) {
    for (uint32_t jtype : {JOIN_INNER, JOIN_LEFT}) {
        StatementMem m;
        Relation* t = table_t();
        Relation* x = table_x();
        Query* q = query_over({});
        RSubJoin* j = make_node<RSubJoin>();
        j->jtype = jtype;
        j->left = t;
        j->right = x;
        j->name = const_cast<char*>("J");
        Relation* jr = reinterpret_cast<Relation*>(j);
        alloc_rel_columns(jr, 2);
        jr->columns[0] = make_rel_column(SysTypeI4, 0, as_expr(make_expr_attr(q, t, 0, nullptr)));
        jr->columns[1] = make_rel_column(SysTypeI4, 0, as_expr(make_expr_attr(q, x, 0, nullptr)));
        jr->base_names[0] = jr->names[0] = const_cast<char*>("TA");
        jr->base_names[1] = jr->names[1] = const_cast<char*>("XA");
        j->join_cond = as_node(make_expr_op("=", jr->columns[0]->expr, jr->columns[1]->expr, nullptr));
        q->from_list = lappend(nullptr, j);
        const std::string got = normalise(q, "ta > 5 AND xa < ta");
        if (jtype == JOIN_INNER)
            EXPECT_EQ(got, "J on: AND((U.A:INTEGER < T.A:INTEGER):BOOLEAN, (T.A:INTEGER = U.A:INTEGER):BOOLEAN); "
                           "T: (T.A:INTEGER > INTEGER(-1) 5):BOOLEAN; U: (U.A:INTEGER >= INTEGER(-1) 5):BOOLEAN");
        else
            EXPECT_EQ(got, "J on: (T.A:INTEGER = U.A:INTEGER):BOOLEAN; "
                           "J: AND((T.A:INTEGER > INTEGER(-1) 5):BOOLEAN, (U.A:INTEGER < T.A:INTEGER):BOOLEAN)");
    }
}

// The ON condition of an inner join over a left join: a condition on the
// table the left join pads with NULLs stays in ON (moved into that table's
// own filter, it would turn dropped rows into padded ones).
TEST_F(PlanCond, PaddedSideKeepsItsConditions) {
    Relation* t = table_t();
    Relation* x = table_x();
    Relation* w = fixture_table("W", nullptr, {{"P", SysTypeI4, 0}});
    Query* q = query_over({});
    RSubJoin* left = make_node<RSubJoin>();
    left->jtype = JOIN_LEFT;
    left->left = t;
    left->right = x;
    RSubJoin* inner = make_node<RSubJoin>();
    inner->jtype = JOIN_INNER;
    inner->left = reinterpret_cast<Relation*>(left);
    inner->right = w;
    q->from_list = lappend(nullptr, inner);
    Expr* xa = as_expr(make_expr_attr(q, x, 0, nullptr));
    Expr* ta = as_expr(make_expr_attr(q, t, 0, nullptr));
    ExprConst* five = make_expr_const(SysTypeI4, 0);
    var_set<int32_t>(&five->value, 5);
    Expr* on = make_and_expr(as_expr(make_null_test(false, xa)), as_expr(make_expr_op(">", ta, as_expr(five), nullptr)));
    on = make_and_expr(on, as_expr(make_expr_op("=", ta, as_expr(make_expr_attr(q, w, 0, nullptr)), nullptr)));
    inner->join_cond = as_node(on);
    pretreat_join(q, reinterpret_cast<Relation*>(inner));
    EXPECT_EQ(x->cons_cond, nullptr) << dump_expr(x->cons_cond);
    EXPECT_EQ(dump_expr(t->cons_cond), "(T.A:INTEGER > INTEGER 5):BOOLEAN");
    EXPECT_EQ(dump_expr(w->cons_cond), "(W.P:INTEGER >= INTEGER 5):BOOLEAN");
    EXPECT_EQ(dump_expr(inner->join_cond), "AND(isnull(U.A:INTEGER), (T.A:INTEGER = W.P:INTEGER):BOOLEAN)");
}

// Several FROM entries: an inner join's ON is treated also without a WHERE,
// and a conjunct over a table nested in a join and another FROM entry has
// no join condition to go to: it stays.
TEST_F(PlanCond, NestedTableConjunctStays) {
    Relation* t = table_t();
    Relation* x = table_x();
    Relation* w = fixture_table("W", nullptr, {{"P", SysTypeI4, 0}});
    Query* q = query_over({});
    RSubJoin* j = make_node<RSubJoin>();
    j->jtype = JOIN_INNER;
    j->left = t;
    j->right = x;
    q->from_list = lappend(lappend(nullptr, j), w);
    Expr* ta = as_expr(make_expr_attr(q, t, 0, nullptr));
    ExprConst* five = make_expr_const(SysTypeI4, 0);
    var_set<int32_t>(&five->value, 5);
    j->join_cond = as_node(make_and_expr(as_expr(make_expr_op("=", ta, as_expr(make_expr_attr(q, x, 0, nullptr)), nullptr)),
                                         as_expr(make_expr_op("<", ta, as_expr(five), nullptr))));
    pretreat_qry(q);
    EXPECT_EQ(dump_expr(t->cons_cond), "(T.A:INTEGER < INTEGER 5):BOOLEAN");
    EXPECT_EQ(dump_expr(x->cons_cond), "(U.A:INTEGER <= INTEGER 5):BOOLEAN");
    Expr* across = as_expr(make_expr_op("=", ta, as_expr(make_expr_attr(q, w, 0, nullptr)), nullptr));
    q->where = as_node(across);
    pretreat_qry(q);
    EXPECT_EQ(dump_expr(q->where), "(T.A:INTEGER = W.P:INTEGER):BOOLEAN");
    EXPECT_EQ(q->join_conds, nullptr);
}

// A condition of a sub-query over a column of the enclosing query alone is
// not moved to the enclosing query's table.
TEST_F(PlanCond, OuterColumnStaysInSubQuery) {
    Relation* t = table_t();
    Query* outer = query_over({t});
    Query* sub = make_query(QUERY_SELECT, outer, ANALYSE_STATEMENT, nullptr, 0, 0);
    sub->from_list = lappend(lappend(nullptr, table_x()), fixture_table("W", nullptr, {{"P", SysTypeI4, 0}}));
    sub->where = as_node(cond(sub, "t.a > 5 AND p = 1"));
    pretreat_qry(sub);
    EXPECT_EQ(t->cons_cond, nullptr) << dump_expr(t->cons_cond);
    EXPECT_EQ(dump_expr(sub->where), "(T.A:INTEGER > INTEGER(-1) 5):BOOLEAN");
}

}  // namespace

namespace {

using an_test::dump_expr;

// The access layer's index record as this test builds it (the SQL records
// and the access layer's table header cannot share a unit); the accessors
// check that the layout is the one they read.
struct IndexDesc {
    int32_t kind;
    int32_t key_num;
    const int32_t* keys;
    void* obj;
    const void* const* exprs = nullptr;  // no function keys
};

class IndexKeys : public PlanCond {
protected:
    Relation* t = nullptr;
    Query* q = nullptr;
    int32_t cols[2] = {0, 1};
    IndexDesc ab{0, 2, cols, nullptr};        // (A, B)
    int32_t bcol[1] = {1};
    IndexDesc b{0, 1, bcol, nullptr};         // (B)
    int32_t dcol[1] = {3};
    IndexDesc d{0, 1, dcol, nullptr};         // (D)

    static const Index* idx(const IndexDesc& i) { return reinterpret_cast<const Index*>(&i); }
    RTable* rt() { return as_a<RTable>(as_node(t)); }

    // A new query over T and X(XA) in the current context (the analyser
    // keeps the nodes it made in the query for reuse).
    void fresh() {
        t = table_t();
        q = query_over({t, fixture_table("U", "X", {{"XA", SysTypeI4, 0}})});
    }
    void SetUp() override { fresh(); }

    static std::string key_text(const BtIKey* k) {
        std::string s = std::to_string(k->bound_cols) + ":";
        for (int i = 0; i < index_key_count(k->index); ++i)
            s += std::string(i ? "," : "") + "[" + (k->bounds[i].lower ? dump_expr(as_node(k->bounds[i].lower)) : "-") +
                 " .. " + (k->bounds[i].upper ? dump_expr(as_node(k->bounds[i].upper)) : "-") + "]";
        return s;
    }
    std::string keys(const IndexDesc& i, const std::string& text) {
        std::string s;
        for (List* l = get_btscan_ikeys(rt(), idx(i), cond(q, text)); l; l = l->next)
            s += (s.empty() ? "" : " | ") + key_text(static_cast<BtIKey*>(lfirst(l)));
        return s.empty() ? "none" : s;
    }
};

TEST_F(IndexKeys, LayoutAsRead) {
    ASSERT_EQ(index_key_count(idx(ab)), 2);
    ASSERT_EQ(index_key_field(idx(ab), 1), 1);
}

TEST_F(IndexKeys, Bounds) {
    const Case cases[] = {
        {"a > 5 AND a < 10 AND a > 7", "1:[INTEGER(-1) 7 .. INTEGER(-1) 10],[- .. -]"},
        {"a = 5 AND a > 7", "1:[INTEGER(-1) 7 .. INTEGER(-1) 5],[- .. -]"},
        {"10 > a", "1:[- .. INTEGER(-1) 10],[- .. -]"},
        {"10 < a", "1:[INTEGER(-1) 10 .. -],[- .. -]"},
        {"a = 1 AND b >= 2", "2:[INTEGER(-1) 1 .. INTEGER(-1) 1],[SMALLINT(-1) 2 .. -]"},
        // Only leading columns count: b alone bounds nothing of (a, b).
        {"b = 2", "none"},
        {"a + 1 > 5", "1:[(BIGINT(-1) 5 - BIGINT(-1) 1):BIGINT .. -],[- .. -]"},
        {"5 < a + 1", "1:[(BIGINT(-1) 5 - BIGINT(-1) 1):BIGINT .. -],[- .. -]"},
        {"a - 2 <= 5", "1:[- .. (INTEGER(-1) 5 + INTEGER(-1) 2):BIGINT],[- .. -]"},
        {"a = 1 OR a = 2", "1:[INTEGER(-1) 1 .. INTEGER(-1) 1],[- .. -] | 1:[INTEGER(-1) 2 .. INTEGER(-1) 2],[- .. -]"},
        // Alternatives are cut to one depth.
        {"(a = 1 AND b = 2) OR a = 3",
         "1:[INTEGER(-1) 1 .. INTEGER(-1) 1],[- .. -] | 1:[INTEGER(-1) 3 .. INTEGER(-1) 3],[- .. -]"},
        {"a = 1 OR b = 2", "none"},
        {"a IN (1, 2, 3)", "1:[INTEGER 1 .. INTEGER 1],[- .. -] | 1:[INTEGER 2 .. INTEGER 2],[- .. -] | "
                           "1:[INTEGER 3 .. INTEGER 3],[- .. -]"},
        {"a NOT IN (1, 2)", "none"},
        // A value over the same query's columns cannot bound a scan.
        {"a = x.xa", "none"},
        {"a > b", "none"},
        // The first AND operand that bounds a column wins over the OR.
        {"(a = 1 OR a = 2) AND b = 3", "1:[INTEGER(-1) 1 .. INTEGER(-1) 1],[- .. -] | 1:[INTEGER(-1) 2 .. INTEGER(-1) 2],[- .. -]"},
    };
    for (const Case& c : cases) {
        StatementMem m;
        fresh();
        EXPECT_EQ(keys(ab, c.where), c.expected) << c.where;
    }
    fresh();
    EXPECT_EQ(keys(b, "a IN (1, 2, 3)"), "none");
}

// In an index join the value may use the other input's columns.
TEST_F(IndexKeys, JoinValues) {
    BtIKey* k = make_bt_ikey(idx(ab));
    get_btscan_ikey(rt(), idx(ab), cond(q, "a = x.xa AND b = t.a"), k, false);
    EXPECT_EQ(key_text(k), "1:[U.XA:INTEGER .. U.XA:INTEGER],[- .. -]");
}

TEST_F(IndexKeys, NullConstantLoses) {
    Expr* n = as_expr(make_expr_const(SysTypeI4, 0));
    ExprConst* three = make_expr_const(SysTypeI4, 0);
    var_set<int32_t>(&three->value, 3);
    EXPECT_EQ(get_max_const(SysTypeI4->cmp, n, as_expr(three)), as_expr(three));
    EXPECT_EQ(get_min_const(SysTypeI4->cmp, as_expr(three), n), as_expr(three));
}

// A LIKE prefix bounds the column between the smallest and the largest text
// the pattern matches; texts with the prefix lie inside, others outside.
TEST_F(IndexKeys, LikeRange) {
    struct LikeCase {
        const char* where;
        std::vector<std::string> inside;
        std::vector<std::string> outside;
    };
    const LikeCase cases[] = {
        {"d LIKE 'ab%'", {"ab", "abc", "abzzz"}, {"aa", "ac", "b"}},
        {"d LIKE 'ab_d'", {"abcd", "abxd"}, {"aa", "ac"}},
        // Without ESCAPE a backslash is an ordinary character and % a wildcard.
        {"d LIKE 'a\\%'", {"a\\", "a\\xyz"}, {"a%", "b"}},
        {"d LIKE 'a!%%' ESCAPE '!'", {"a%", "a%x"}, {"a!", "ab"}},
    };
    for (const LikeCase& c : cases) {
        StatementMem m;
        fresh();
        List* l = get_btscan_ikeys(rt(), idx(d), cond(q, c.where));
        ASSERT_EQ(length(l), 1) << c.where;
        const BtIKey* k = static_cast<BtIKey*>(lfirst(l));
        ASSERT_TRUE(k->bounds[0].lower && k->bounds[0].upper) << c.where;
        const ZVVar* lo = &as_a<ExprConst>(as_node(k->bounds[0].lower))->value;
        const ZVVar* hi = &as_a<ExprConst>(as_node(k->bounds[0].upper))->value;
        auto cmp = [](const std::string& s, const ZVVar* v) {
            return str_cmp(s.data(), static_cast<int>(s.size()), var_data(v), static_cast<int>(var_len(v)));
        };
        for (const std::string& s : c.inside) EXPECT_TRUE(cmp(s, lo) >= 0 && cmp(s, hi) <= 0) << c.where << " " << s;
        for (const std::string& s : c.outside) EXPECT_TRUE(cmp(s, lo) < 0 || cmp(s, hi) > 0) << c.where << " " << s;
    }
    for (const char* none : {"d LIKE '%ab'", "d LIKE '_b'", "d LIKE ''", "d NOT LIKE 'ab%'"}) {
        StatementMem m;
        fresh();
        EXPECT_EQ(keys(d, none), "none") << none;
    }
}

}  // namespace
