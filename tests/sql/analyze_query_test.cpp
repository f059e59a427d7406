// Whole statements analysed against real tables: the case files of
// tests/sql/cases/analyze/query/ hold
//
//   # a comment
//   query: <statement>  a SELECT, INSERT, UPDATE or DELETE
//   view: <SELECT>      a SELECT analysed as a view definition; the dump
//                       ends with the select list it leaves in the raw
//                       statement ('*' expanded)
//   <expected>          the dump of the Query (below), or "! <code> <message>"
//
// over the catalog of analyze_query_cata.h (the system tables are there
// too: SYS_USERS has a secret column).
//
// Every case that analyses is written back as SQL text, parsed and
// analysed again: the two dumps must be equal. With ZV_UPDATE_CASES set the
// files are rewritten with what the analysis gives (review the difference
// before committing it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "analyze_fixture.h"
#include "analyze_query_cata.h"
#include "sql/analyze/an_dml.h"
#include "sql/analyze/an_select.h"
#include "sql/grammar/parse_entry.h"
#include "sql/nodes/node_text.h"
#include "test_thd.h"
#include "types/charset/cs_sets.h"

using namespace zv::sql;

namespace {

using an_test::dump_expr;

// A null entry stands for DEFAULT in a VALUES row or a SET item. The name of a constant is left
// out, that of another expression follows as AS.
std::string expr_text(const void* e) {
    if (!e) return "DEFAULT";
    const Expr* x = static_cast<const Expr*>(e);
    std::string s = dump_expr(static_cast<const Node*>(e));
    if (x->name && !is_a<ExprConst>(x)) s += " AS " + std::string(x->name);
    return s;
}

std::string rel_text(const Relation* r);

// Marks after a name: '+' for a merged column, '=' with the expression where a CASE computes it. A
// name whose first byte is 1 belongs to a dropped column, and a column without a name shows as
// '?'.
std::string column_list(const Relation* r) {
    std::string s = "(";
    for (int32_t i = 0; i < r->ncols; ++i) {
        if (i) s += ",";
        const char* n = r->names[i];
        s += n ? (n[0] == 1 ? std::string("~dropped~") : std::string(n)) : "?";
        const RelColumn* c = r->columns[i];
        if (c->merged) s += "+";
        if (is_a<ExprCase>(c->expr)) s += "=" + dump_expr(as_node(c->expr));
    }
    return s + ")";
}

std::string rel_text(const Relation* r) {
    std::string s;
    if (is_a<RTable>(r)) {
        s = r->name;
        if (r->alias) s += " " + std::string(r->alias);
        // A table shows its columns only when one was renamed. The test compares pointers, not
        // text: it relies on an unrenamed column sharing one string between names and base_names.
        for (int32_t i = 0; i < r->ncols; ++i)
            if (r->names[i] != r->base_names[i]) return s + column_list(r);
        return s;
    }
    if (is_a<RSubJoin>(r)) {
        // Indexed by jtype, so the order must follow the values of the join kinds.
        static const char* const kinds[] = {"JOIN", "LEFT JOIN", "FULL JOIN", "RIGHT JOIN", "UNION JOIN"};
        const RSubJoin* j = as_a<RSubJoin>(r);
        s = std::string(kinds[j->jtype]) + "(" + rel_text(j->left) + ", " + rel_text(j->right) + " ON " +
            (j->join_cond ? dump_expr(j->join_cond) : "-") + ")";
    } else if (is_a<RSetOp>(r)) {
        static const char* const ops[] = {"?", "UNION", "INTERSECT", "EXCEPT"};
        const RSetOp* o = as_a<RSetOp>(r);
        // A branch by its targets: its own column names are not the
        // result's, and SQL text cannot give them.
        auto input = [](const Relation* in) {
            // Only a sub-select branch is shown by its targets. A nested set operation goes back
            // through rel_text and keeps its own operator and types.
            if (!is_a<RSubQry>(in)) return rel_text(in);
            std::string b = "(SUB";
            for (List* l = as_a<RSubQry>(in)->query->targets; l; l = l->next) b += " " + dump_expr(static_cast<const Node*>(lfirst(l)));
            return b + ")";
        };
        s = std::string(ops[o->op <= 3 ? o->op : 0]) + (o->all ? " ALL" : "") + "(" + input(o->left) + ", " +
            input(o->right) + ")";
        // The result types stand between angle brackets, the first opened by '<' and the others
        // parted by commas.
        for (int32_t i = 0; i < r->ncols; ++i) s += (i ? "," : "<") + an_test::type_text(o->types[i].type, o->types[i].mod);
        s += ">";
    } else if (is_a<RSubQry>(r)) {
        s = "(SUB";
        for (List* l = as_a<RSubQry>(r)->query->targets; l; l = l->next) s += " " + expr_text(lfirst(l));
        s += ")";
    }
    // Plain tables have returned above. The other kinds end with alias and column list, and a kind
    // without a branch of its own shows just these two.
    if (r->alias) s += " " + std::string(r->alias);
    return s + column_list(r);
}

// f is a plain function pointer, so a lambda passed here cannot capture anything.
std::string list_text(List* l, std::string (*f)(const void*)) {
    std::string s;
    for (; l; l = l->next) s += (s.empty() ? "" : ", ") + f(lfirst(l));
    return s;
}

// Declared ahead because the two dumps call each other: dump_dml shows the query of an INSERT
// through dump_query, which hands statements other than SELECT to dump_dml.
std::string dump_query(const Query* q);

// A VALUES row, or each row of a run of rows of literals, as " (a, b)".
std::string values_text(const void* row) {
    std::string s;
    if (is_a<ConstRowVals>(row)) {
        const ConstRowVals* r = as_a<ConstRowVals>(row);
        // The run keeps its constants in one flat array, and a new row starts wherever i is a
        // multiple of width. With width 2 and count 4 the text is " (a, b) (c, d)".
        for (int32_t i = 0; i < r->count; ++i)
            s += (i % r->width ? ", " : i ? ") (" : " (") + expr_text(&r->consts[i]);
        return s + ")";
    }
    // The row is itself the head of its list, so comparing l with row finds the first value.
    for (const List* l = static_cast<const List*>(row); l; l = l->next)
        s += (l == row ? " (" : ", ") + expr_text(lfirst(l));
    return s + ")";
}

// What INSERT, UPDATE and DELETE add: the target, the columns and rows or
// the query of an INSERT, the SET items, RETURNING.
std::string dump_dml(const Query* q) {
    std::string s;
    if (q->kind == QUERY_INSERT) {
        s = "INSERT " + rel_text(q->target_rel);
        if (q->insert_cols) s += " (" + list_text(q->insert_cols, [](const void* c) { return std::string(static_cast<const char*>(c)); }) + ")";
        if (q->insert_query) s += " QUERY [" + dump_query(q->insert_query) + "]";
        for (List* l = q->values_rows; l; l = l->next) s += values_text(lfirst(l));
    } else if (q->kind == QUERY_UPDATE) {
        s = "UPDATE " + list_text(q->update_rels, [](const void* r) { return rel_text(static_cast<const Relation*>(r)); });
        s += " SET " + list_text(q->set_items, [](const void* i) {
                 const SetItem* si = static_cast<const SetItem*>(i);
                 // The target is dumped without a name, while the value goes through expr_text, so
                 // that a null value reads as DEFAULT.
                 return dump_expr(as_node(si->target)) + " = " + expr_text(si->value);
             });
    } else {
        s = "DELETE " + rel_text(q->target_rel);
    }
    if (q->returning) s += " RETURNING " + list_text(q->returning, expr_text);
    return s;
}

// FROM and the targets of a SELECT are always written, the other clauses only when present, so a
// case's expected text changes only with the clauses it uses. Sub-links come back here through
// g_dump_subquery.
std::string dump_query(const Query* q) {
    if (q->kind != QUERY_SELECT) {
        std::string s = dump_dml(q);
        if (q->from_list) s += " | FROM " + list_text(q->from_list, [](const void* r) { return rel_text(static_cast<const Relation*>(r)); });
        if (q->where) s += " | WHERE " + dump_expr(q->where);
        return s;
    }
    std::string s = "FROM " + list_text(q->from_list, [](const void* r) { return rel_text(static_cast<const Relation*>(r)); });
    s += " | " + list_text(q->targets, expr_text);
    if (q->where) s += " | WHERE " + dump_expr(q->where);
    if (q->group_keys) s += " | GROUP BY " + list_text(q->group_keys, expr_text);
    // Only the number of grouping entries is dumped; a change inside one of them does not show
    // here.
    if (q->grouping) s += " | GROUPING " + std::to_string(length(q->grouping));
    if (q->having) s += " | HAVING " + dump_expr(q->having);
    if (q->order_items)
        s += " | ORDER BY " + list_text(q->order_items, [](const void* o) {
                 const OrderItem* i = static_cast<const OrderItem*>(o);
                 return dump_expr(i->expr) + (i->direction < 0 ? " DESC" : "");
             });
    if (q->distinct) s += " | DISTINCT";
    // A negative limit means none, so LIMIT 0 is still written. An offset without a limit prints
    // the negative value beside it.
    if (q->limit >= 0 || q->offset) s += " | LIMIT " + std::to_string(q->limit) + " OFFSET " + std::to_string(q->offset);
    std::string locked;
    std::vector<const Relation*> rels;
    for (List* l = q->from_list; l; l = l->next) rels.push_back(static_cast<const Relation*>(lfirst(l)));
    // Joins append their two sides to rels while it is being read, so the loop goes by index:
    // push_back may move the elements and would invalidate iterators. This way locked tables
    // inside nested joins are found too.
    for (size_t i = 0; i < rels.size(); ++i) {
        if (rels[i]->is_target) locked += " " + std::string(rels[i]->alias ? rels[i]->alias : rels[i]->name);
        if (is_a<RSubJoin>(rels[i])) {
            rels.push_back(as_a<RSubJoin>(rels[i])->left);
            rels.push_back(as_a<RSubJoin>(rels[i])->right);
        }
    }
    if (!locked.empty()) s += " | LOCKED" + locked;
    // Outer references as levels up: 1 the parent.
    for (List* l = q->outer_refs; l; l = l->next) {
        // Counts the steps from the parent to the referenced query: the parent gives 1, its parent
        // 2. A query outside the chain would give one more than the number of ancestors.
        int up = 1;
        for (const Query* p = q->parent; p && p != lfirst(l); p = p->parent) ++up;
        s += (l == q->outer_refs ? " | OUTER " : ",") + std::to_string(up);
    }
    return s;
}

// The modifiers SQL text cannot spell cleared in every expression of q
// (an_test::clear_text_mods), for comparing a query with its text analysed
// again.
void clear_text_mods(Query* q) {
    // Collects the expression roots first and walks them at the end. The trees are changed in
    // place, so a dump that must show the modifiers has to be taken before this call.
    std::vector<Node*> roots{q->where, q->having};
    for (List* l : {q->targets, q->group_keys, q->returning})
        for (List* c = l; c; c = c->next) roots.push_back(static_cast<Node*>(lfirst(c)));
    for (List* r = q->values_rows; r; r = r->next) {
        // A run of literal rows holds its constants in an array, not in a list, and needs its own
        // loop; the list walk below would misread it.
        if (is_a<ConstRowVals>(lfirst(r))) {
            const ConstRowVals* run = as_a<ConstRowVals>(lfirst(r));
            for (int32_t i = 0; i < run->count; ++i) roots.push_back(as_node(&run->consts[i]));
            continue;
        }
        for (List* c = static_cast<List*>(lfirst(r)); c; c = c->next) roots.push_back(static_cast<Node*>(lfirst(c)));
    }
    for (List* c = q->set_items; c; c = c->next) roots.push_back(as_a<SetItem>(static_cast<Node*>(lfirst(c)))->value);
    // Nested queries are cleared by recursion, here and for sub-links and sub-selects in FROM,
    // since dump_query shows their modifiers as well.
    if (q->insert_query) clear_text_mods(q->insert_query);
    for (List* c = q->sublinks; c; c = c->next) clear_text_mods(as_a<ExprSubLink>(static_cast<Node*>(lfirst(c)))->query);
    for (List* c = q->order_items; c; c = c->next) roots.push_back(as_a<OrderItem>(static_cast<Node*>(lfirst(c)))->expr);
    std::vector<Relation*> rels;
    for (List* c = q->from_list; c; c = c->next) rels.push_back(static_cast<Relation*>(lfirst(c)));
    // By index again, because joins and set operations add their inputs to rels during the loop.
    // Sub-selects among those inputs are then reached by the same test.
    for (size_t i = 0; i < rels.size(); ++i) {
        roots.push_back(rels[i]->join_cond);
        if (is_a<RSubJoin>(rels[i])) {
            rels.push_back(as_a<RSubJoin>(rels[i])->left);
            rels.push_back(as_a<RSubJoin>(rels[i])->right);
        }
        if (is_a<RSubQry>(rels[i])) clear_text_mods(as_a<RSubQry>(rels[i])->query);
        if (is_a<RSetOp>(rels[i])) {
            rels.push_back(as_a<RSetOp>(rels[i])->left);
            rels.push_back(as_a<RSetOp>(rels[i])->right);
        }
    }
    // A root may be null, as with a missing WHERE, a join without condition or a DEFAULT value.
    for (Node* n : roots)
        if (n) traver_expr(as_expr(n), an_test::clear_text_mods, nullptr, nullptr);
}

// Memory for one case. Members are initialised in the order declared, so mem exists before sw
// makes it current. The destructor frees the whole context at once: no Query or node made under it
// may be used afterwards. Copying is deleted because two copies would destroy the same context.
struct CaseMem {
    LinkMem* mem;
    MemSwitch sw;
    CaseMem() : mem(create_link_mem(curr_mem(), false)), sw(as_ctx(mem)) {}
    ~CaseMem() { destroy_mem(as_ctx(mem)); }
    CaseMem(const CaseMem&) = delete;
    CaseMem& operator=(const CaseMem&) = delete;
};

// line counts from 1 and serves the messages, first is the index from 0 of the first expected
// line. For a case at lines[4] both are 5: the fifth line of the file, and lines[5] just below it.
// count is how many lines the expected text takes.
struct QCase {
    std::string kind;
    std::string text;
    std::string expected;
    int line;
    size_t first;
    size_t count;
};

class AnalyzeQueries : public ::testing::Test {
protected:
    std::unique_ptr<QueryCatalog> cata;
    AnalyzeQueries() {
        // The hook is a global pointer, so it stays set after this object is gone. With it
        // dump_expr writes the query of a sub-link in full and not as node text.
        an_test::g_dump_subquery = dump_query;
        cata = make_query_catalog();
        start_registry_once();
    }

    // Gives the same form as an expected error in a case file, so that both compare as plain
    // strings.
    std::string error_text() const {
        const Thd* t = curr_thd();
        return "! " + std::to_string(t->err.code) + " " + t->err.text;
    }

    // The analysed query of text, or null with *out set to the error.
    Query* analyse(const std::string& text, std::string* out, int mode = ANALYSE_STATEMENT) {
        Query* q = nullptr;
        std::string view_targets;
        // Clears what an earlier statement left on the thread before this one is parsed.
        clear_parse_errors(curr_thd());
        // Parsing, analysis and the view's raw text all run inside the guarded call, so an error
        // raised in any of them becomes the case's result and does not end the test.
        const int level = raised_level([&] {
            List* stmts = parse_str(text, false, DIALECT_DEFAULT);
            Node* raw = static_cast<Node*>(lfirst(stmts));
            // Only the first statement of the text is analysed. The mode argument reaches SELECT
            // alone; the three others always use ANALYSE_STATEMENT.
            if (is_a<InsertStmt>(raw)) q = parse_insert(as_a<InsertStmt>(raw), ANALYSE_STATEMENT, nullptr);
            else if (is_a<UpdateStmt>(raw)) q = parse_update(as_a<UpdateStmt>(raw), ANALYSE_STATEMENT, nullptr);
            else if (is_a<DeleteStmt>(raw)) q = parse_delete(as_a<DeleteStmt>(raw), ANALYSE_STATEMENT, nullptr);
            else q = parse_query_stmt(nullptr, as_a<SelectStmt>(raw), mode, nullptr);
            // The raw targets are read after the analysis, which is what expands '*' in them. The
            // cast to SelectStmt means that a view case must hold a SELECT.
            if (mode == ANALYSE_VIEW_DEF) {
                view_targets = " | RAW";
                for (List* l = as_a<SelectStmt>(raw)->targets; l; l = l->next)
                    view_targets += std::string(l == as_a<SelectStmt>(raw)->targets ? " " : ", ") +
                                    strof(static_cast<Node*>(lfirst(l)));
            }
        });
        if (level) {
            *out = error_text();
            return nullptr;
        }
        *out = dump_query(q) + view_targets;
        return q;
    }
};

// The inner loop moves i over the expected lines, so the outer one goes on at the blank line after
// them. Inside an expected text a line starting with '#' is not a comment but part of it.
std::vector<QCase> read_cases(const std::vector<std::string>& lines) {
    std::vector<QCase> cases;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        if (l.empty() || l[0] == '#') continue;
        // Cuts at the first colon, so the statement may hold others, and skips the colon and the
        // one blank after it: "query: SELECT A" gives kind "query" and text "SELECT A". Expected
        // lines are joined with single blanks, so a long dump may be wrapped.
        QCase c{l.substr(0, l.find(':')), l.substr(l.find(':') + 2), "", static_cast<int>(i + 1), i + 1, 0};
        while (i + 1 < lines.size() && !lines[i + 1].empty()) c.expected += (c.count ? " " : "") + lines[++i], ++c.count;
        cases.push_back(c);
    }
    return cases;
}

// A long statement finds its equal calls through the calls index as a
// short one does through the list: equal operators over equal constants
// and AND of the same operands in either order are one node; a NULL
// constant is equal to nothing but itself.
TEST_F(AnalyzeQueries, LongStatementsReuseEqualCalls) {
    std::string text = "SELECT ";
    for (int k = 1; k <= 30; ++k) text += "B + " + std::to_string(k) + ", ";
    text += "B + 1, B + NULL, B + NULL FROM T WHERE ";
    for (int k = 1; k <= 20; ++k) text += "(B = " + std::to_string(k) + " AND C = 1) OR ";
    text += "(C = 1 AND B = 1)";
    CaseMem mem;
    std::string out;
    Query* q = analyse(text, &out);
    ASSERT_TRUE(q) << out;
    std::vector<Expr*> t;
    for (List* l = q->targets; l; l = l->next) t.push_back(static_cast<Expr*>(lfirst(l)));
    // Thirty sums and the three added after them: t[30] is the second B + 1, t[31] and t[32] are
    // the two B + NULL.
    ASSERT_EQ(t.size(), 33u);
    EXPECT_EQ(t[30], t[0]) << "B + 1 again";
    EXPECT_NE(t[1], t[0]);
    EXPECT_NE(t[32], t[31]) << "B + NULL twice";
    // The last disjunct is the first conjunction with its operands swapped.
    std::vector<Node*> ors;
    Node* w = as_node(q->where);
    // Goes down the left operands and collects the right ones, so the disjuncts come out last to
    // first. What remains in w is the first disjunct: 20 nodes give 20 right operands and this
    // one, 21 in all. Hence front() is the swapped conjunction and back() is B = 1 AND C = 1.
    while (w && tag_of(w) == 226) {
        const ExprBool* b = static_cast<const ExprBool*>(static_cast<const void*>(w));
        ors.push_back(b->rexpr);
        w = b->lexpr;
    }
    ors.push_back(w);
    ASSERT_EQ(ors.size(), 21u) << dump_expr(as_node(q->where));
    EXPECT_EQ(ors.front(), ors.back()) << dump_expr(as_node(q->where));
    cata->rollback();
}

TEST_F(AnalyzeQueries, EveryCaseFile) {
    // The environment variable takes precedence over the source directory compiled in.
    const char* root = std::getenv("ZV_SOURCE_DIR");
    if (!root) root = ZV_SOURCE_DIR;
    const bool update = std::getenv("ZV_UPDATE_CASES") != nullptr;
    int files = 0;
    for (const auto& f :
         std::filesystem::directory_iterator(std::filesystem::path(root) / "tests/sql/cases/analyze/query")) {
        if (f.path().extension() != ".cases") continue;
        ++files;
        std::ifstream in(f.path());
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        const std::vector<QCase> cases = read_cases(lines);
        EXPECT_FALSE(cases.empty()) << f.path();
        // Points into cases, which is const and outlives the results, so the pointers stay valid
        // until the rewrite below.
        std::vector<std::pair<const QCase*, std::string>> results;
        for (const QCase& c : cases) {
            const std::string where = f.path().filename().string() + ":" + std::to_string(c.line);
            // Declared ahead of both queries and living to the end of the iteration, so q and q2
            // can still be compared with each other.
            CaseMem mem;
            std::string actual;
            Query* q = analyse(c.text, &actual, c.kind == "view" ? ANALYSE_VIEW_DEF : ANALYSE_STATEMENT);
            results.emplace_back(&c, actual);
            if (update) continue;
            EXPECT_EQ(actual, c.expected) << where << ": " << c.text;
            if (!q) continue;
            std::string text, again;
            // A failing ASSERT leaves the whole test, so the cases and files after it do not run.
            ASSERT_EQ(raised_level([&] { text = strof(as_node(q)); }), 0) << where << ": no text: " << error_text();
            Query* q2 = analyse(text, &again, c.kind == "view" ? ANALYSE_VIEW_DEF : ANALYSE_STATEMENT);
            // When the second analysis fails, again keeps the error text, and the comparison below
            // fails with that error in its message.
            if (q2) {
                clear_text_mods(q);
                clear_text_mods(q2);
                // Dumped anew because the modifiers have changed. These dumps carry no RAW part,
                // so a view is compared by its query alone.
                again = dump_query(q2);
            }
            // The text leaves FOR UPDATE out: the locked relations aside.
            const std::string first = dump_query(q);
            // Without a LOCKED part find gives npos, and substr then keeps the whole dump.
            EXPECT_EQ(again, first.substr(0, first.find(" | LOCKED"))) << where << ": written back as " << text;
        }
        // Once per file and not per case: table locks taken by its cases are held until here.
        cata->rollback();
        if (!update) continue;
        // From the last case to the first, because each rewrite puts a single line in place of
        // count lines. A case whose three lines become one moves everything after it up by two,
        // which would spoil the later indexes but leaves the earlier ones right. A case without
        // expected lines gets its line inserted.
        for (auto it = results.rbegin(); it != results.rend(); ++it) {
            lines.erase(lines.begin() + static_cast<long>(it->first->first),
                        lines.begin() + static_cast<long>(it->first->first + it->first->count));
            lines.insert(lines.begin() + static_cast<long>(it->first->first), it->second);
        }
        std::ofstream outf(f.path());
        for (const std::string& l : lines) outf << l << "\n";
    }
    // Without this the test would pass when the directory holds no case file.
    EXPECT_GT(files, 0);
}

}  // namespace
