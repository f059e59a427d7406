// The planner's condition rewriting and B-tree key extraction, over
// conditions analysed by the expression analysis: WHERE texts and what the
// rewriting leaves on each relation, join and join condition, or the keys
// an index gets.
#include <cstring>

#include "analyze_util.h"
#include "sql/plan/pl_cond.h"
#include "sql/plan/pl_ikey.h"
#include "types/type_nchar.h"
#include "types/type_table.h"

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
}  // namespace
