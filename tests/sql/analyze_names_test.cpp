// The name utilities of the analysis and its bound on expression depth.
#include <string>

#include "analyze_util.h"
#include "catalog/registry/ag_registry.h"
#include "sql/analyze/an_func.h"
#include "sql/analyze/an_names.h"
#include "types/type_table.h"

using namespace zv::sql;

namespace an_names {

using an_test::AnalyzeTest;

class AnalyzeNames : public AnalyzeTest {};

TEST_F(AnalyzeNames, DottedTextAndIdentChainsConvertBothWays) {
    StatementMem mem;
    Ident* chain = names2ident("s.t.c");
    int parts = 0;
    for (Ident* p = chain; p; p = p->next, ++parts) EXPECT_EQ(p->kind, IDENT_NAME);
    EXPECT_EQ(parts, 3);
    EXPECT_STREQ(chain->next->name, "t");
    EXPECT_STREQ(ident2names(chain), "s.t.c");
    // A call part ends the dotted text: pkg.f(x).y gives pkg.f.
    Ident* pkg = names2ident("pkg.f");
    Ident* call = make_node<Ident>();
    call->kind = IDENT_CALL;
    pkg->next->next = call;
    call->next = names2ident("y");
    EXPECT_STREQ(ident2names(pkg), "pkg.f");
    EXPECT_EQ(ident2names(nullptr), nullptr);
}

TEST_F(AnalyzeNames, ExpressionNamesFollowColumnsThroughSubQueries) {
    StatementMem mem;
    Query* q = make_query(QUERY_SELECT, nullptr, ANALYSE_STATEMENT, nullptr, 0, 0);
    // A table column T.A, and a sub-select column standing for it, first
    // without and then with a visible name of its own.
    RTable* t = make_node<RTable>();
    t->name = const_cast<char*>("T");
    alloc_rel_columns(reinterpret_cast<Relation*>(t), 1);
    t->columns[0] = make_rel_column(SysTypeI4, 0, nullptr);
    t->base_names[0] = const_cast<char*>("A");
    ExprAttr* ta = make_expr_attr(q, reinterpret_cast<Relation*>(t), 0, nullptr);
    EXPECT_STREQ(get_expr_name(as_expr(ta)), "A");
    EXPECT_EQ(t->referenced, 1);
    RSubQry* s = make_node<RSubQry>();
    alloc_rel_columns(reinterpret_cast<Relation*>(s), 1);
    s->columns[0] = make_rel_column(SysTypeI4, 0, as_expr(ta));
    ExprAttr* sa = make_expr_attr(q, reinterpret_cast<Relation*>(s), 0, nullptr);
    EXPECT_STREQ(get_expr_name(as_expr(sa)), "A");
    s->names[0] = const_cast<char*>("X");
    EXPECT_STREQ(get_expr_name(as_expr(sa)), "X");
    EXPECT_STREQ(get_expr_name(as_expr(make_expr_attr(q, reinterpret_cast<Relation*>(t), -1, nullptr))), "ROWID");
    ExprRownum* r = make_node<ExprRownum>();
    EXPECT_STREQ(get_expr_name(as_expr(r)), "ROWNUM");
    r->name = const_cast<char*>("R");
    EXPECT_STREQ(get_expr_name(as_expr(r)), "R");
}

TEST_F(AnalyzeNames, TypeNamesResolveOnceAndRemember) {
    StatementMem mem;
    std::string error;
    Node* raw = raw_value("CAST(1 AS NUMERIC(10,2))", false, &error);
    ASSERT_TRUE(raw) << error;
    Typenam* tn = as_a<CastNode>(raw)->type_name;
    Domain dom{};
    DType d = parse_typenam(0, tn, dom);
    EXPECT_EQ(d.type, SysTypeNum);
    EXPECT_EQ(d.mod, make_num_mod(10, 2));
    EXPECT_EQ(tn->kind, type_num(TypeID::Numeric));
    // The second call answers from the Typenam: a changed name is not looked
    // up again.
    tn->name = const_cast<char*>("NOSUCH");
    EXPECT_EQ(parse_typenam(0, tn, dom).type, SysTypeNum);
    // Each unresolved REF CURSOR gets a descriptor of its own.
    Typenam* cur = make_node<Typenam>();
    cur->kind = TYPENAM_REFCUR;
    Typenam* cur2 = make_node<Typenam>();
    cur2->kind = TYPENAM_REFCUR;
    const DType c1 = parse_typenam(0, cur, dom);
    ASSERT_TRUE(c1.type);
    EXPECT_EQ(c1.type->type_id, TypeID::RefCur);
    EXPECT_EQ(c1.mod, -1);
    EXPECT_NE(parse_typenam(0, cur2, dom).type, c1.type);
    EXPECT_EQ(parse_typenam(0, cur, dom).type, c1.type);
}

// A 100,000-term expression is a statement error, never a crash.
TEST_F(AnalyzeNames, DeepExpressionsAreAnErrorNotACrash) {
    StatementMem mem;
    std::string text = "1";
    for (int i = 0; i < 100000; ++i) text += " + 1";
    std::string error;
    Node* raw = raw_value(text, false, &error);
    ASSERT_TRUE(raw) << error;
    Query* q = make_query(QUERY_SELECT, nullptr, ANALYSE_STATEMENT, nullptr, 0, 0);
    EXPECT_EQ(raised_row([&] { parse_expr(q, raw); }), TANTO_NEST_LEVEL);
}

}  // namespace an_names

namespace an_aggr {

using an_test::AnalyzeTest;

class AnalyzeAggregates : public AnalyzeTest {};

// An aggregate goes to the query whose columns it uses; one over columns of
// no query of its chain cannot be placed and is refused, never read as its
// plain argument.
TEST_F(AnalyzeAggregates, AreComputedByTheQueryWhoseColumnsTheyUse) {
    StatementMem mem;
    Query* outer = an_test::fixture_query();
    Query* inner = make_query(QUERY_SELECT, outer, ANALYSE_STATEMENT, nullptr, 0, 0);
    Query* stranger = an_test::fixture_query();
    Relation* t = static_cast<Relation*>(lfirst(outer->from_list));
    const Aggre* max = get_aggregate("MAX", SysTypeI4);
    ASSERT_TRUE(max);
    Expr* outer_col = as_expr(make_expr_attr(outer, t, 0, nullptr));
    Expr* r = parse_aggr(inner, max, outer_col, false, false);
    EXPECT_EQ(length(outer->aggrs), 1);
    EXPECT_EQ(length(inner->aggrs), 0);
    EXPECT_TRUE(is_a<ExprAggrRef>(r));
    // The same aggregate again is the same reference.
    EXPECT_EQ(parse_aggr(inner, max, outer_col, false, false), r);
    Expr* foreign = as_expr(make_expr_attr(stranger, static_cast<Relation*>(lfirst(stranger->from_list)), 0, nullptr));
    EXPECT_EQ(raised_row([&] { parse_aggr(inner, max, foreign, false, false); }), EXPR_ERR);
    // An aggregate over an aggregate of the same query is refused.
    Expr* own = as_expr(make_expr_attr(outer, t, 0, nullptr));
    Expr* inner_max = parse_aggr(outer, max, own, false, false);
    EXPECT_EQ(raised_row([&] { parse_aggr(outer, max, inner_max, false, false); }), ERR_AGGR_IN_AGGR);
}

}  // namespace an_aggr
