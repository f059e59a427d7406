// Copy and equality of every record kind, driven by the descriptor table,
// and the expression walkers on an analysed tree.
#include <cstring>
#include <string>

#include "runtime/setup.h"
#include "sql/nodes/node_info.h"
#include "sql/nodes/node_text.h"
#include "sql_util.h"
#include "types/type_table.h"
#include "types_once.h"

using namespace zv::sql;

namespace {

// Objects referenced (never owned) by the records under test.
int ref_a, ref_b;

// Going through uint32_t keeps the upper half of the wider value field zero: -1 is stored as
// 0xFFFFFFFF and not sign-extended.
Node* int_const(int v) {
    ConstNode* c = make_node<ConstNode>();
    c->val.type = static_cast<NodeTag>(TAG_INTEGER);
    c->val.val = static_cast<uint32_t>(v);
    return reinterpret_cast<Node*>(c);
}

// Records keep bare character pointers, so the text has to be copied into the current memory
// context; the std::string passed in is often a temporary that is gone after the call.
char* text(const std::string& s) { return mc_strdup(curr_mem(), s.c_str()); }

// Fills a field with a value of its kind that no zeroed record has; seed
// makes different records differ.
void fill(char* rec, const FieldInfo& f, int seed) {
    char* p = rec + f.offset;
    // Copies the pointer itself into the field, not what it points to. An earlier value is
    // replaced and never written through, so filling a field of a shallow copy leaves the children
    // it shares with the original untouched.
    auto set_ptr = [p](void* v) { std::memcpy(p, &v, sizeof v); };
    switch (f.kind) {
    case FK_TEXT:
    case FK_NAME: set_ptr(text("t" + std::to_string(seed))); break;
    case FK_NODE: set_ptr(int_const(seed)); break;
    // Two elements, so that copying and comparing have to go past the first cell: seed 3 gives 3,
    // 4 and seed 4 gives 4, 5.
    case FK_NODES: set_ptr(lappend(lappend(nullptr, int_const(seed)), int_const(seed + 1))); break;
    case FK_TEXTS:
    case FK_NAMES: set_ptr(lappend(lappend(nullptr, text("a" + std::to_string(seed))), text("b"))); break;
    case FK_INTS: set_ptr(lappendi(lappendi(nullptr, seed), 2)); break;
    case FK_REF:
    // Only the address matters for a reference. An odd seed picks ref_a and an even one ref_b, so
    // two seeds used to tell records apart must differ in parity, as 3 and 4 do.
    case FK_PTR: set_ptr(seed % 2 ? &ref_a : &ref_b); break;
    case FK_REFS: set_ptr(lappend(nullptr, seed % 2 ? &ref_a : &ref_b)); break;
    case FK_VALUE: {
        Value v{static_cast<NodeTag>(TAG_INTEGER), static_cast<uint32_t>(seed)};
        std::memcpy(p, &v, sizeof v);
        break;
    }
    case FK_ZVVAR: {
        ZVVar c{};
        var_set<int32_t>(&c, seed);
        std::memcpy(p, &c, sizeof c);
        break;
    }
    case FK_F64: {
        const double d = seed;
        std::memcpy(p, &d, sizeof d);
        break;
    }
    case FK_CONSTS: {
        // One integer cell that follows the seed and one string cell that is the same for every
        // seed, so both ways of holding a value are exercised. The count is set by hand after the
        // block is created for two cells.
        RowConsts* b = new_row_consts(curr_mem(), 2);
        b->count = 2;
        b->items()[0] = RowConst{Value{static_cast<NodeTag>(TAG_INTEGER), static_cast<uint32_t>(seed)}, 1, 0};
        b->items()[1] = RowConst{Value{static_cast<NodeTag>(TAG_STRING), reinterpret_cast<uintptr_t>(text("s"))}, 0, 0};
        set_ptr(b);
        break;
    }
    // Plain fields of any width get the same byte throughout: seed 3 makes a four-byte field
    // 0x03030303. The mask keeps the top bit clear; a seed that is a multiple of 128 would give
    // zeros and so look like an unfilled field.
    default: std::memset(p, seed & 0x7F, field_width(f.kind)); break;
    }
}

// Builds a record from its descriptor alone, so a new kind is covered as soon as it is in the
// table. Raw records have their source location directly after the tag; it gets a nonzero pattern
// so that a test can see the copy reset it.
Node* filled(const NodeInfo& info, int seed) {
    char* rec = reinterpret_cast<char*>(newNode(static_cast<int>(info.size), static_cast<NodeTag>(info.tag)));
    if (info.family == FAM_RAW) std::memset(rec + sizeof(NodeTag), 0x5A, sizeof(SrcLoc));
    for (int i = 0; i < info.field_count; ++i) fill(rec, info.fields[i], seed);
    return reinterpret_cast<Node*>(rec);
}

// A copy as the family is copied: deep for raw records, one node for
// expressions, the block for the other analysed records.
Node* copy_of(const NodeInfo& info, Node* n) {
    // Only the raw copy has children of its own. The block copy at the end shares every pointer
    // with the original.
    if (info.family == FAM_RAW) return clone_node(curr_mem(), n);
    if (info.family == FAM_EXPR) return reinterpret_cast<Node*>(dup_expr(curr_mem(), reinterpret_cast<Expr*>(n)));
    Node* c = newNode(static_cast<int>(info.size), static_cast<NodeTag>(info.tag));
    std::memcpy(c, n, info.size);
    return c;
}

class NodeOps : public SqlTest {};

TEST_F(NodeOps, EveryRecordCopiesEqualAndEachFieldCounts) {
    // Guards the loop below, which would pass without checking anything if the table were empty.
    ASSERT_GT(node_info_count, 50);
    for (int k = 0; k < node_info_count; ++k) {
        const NodeInfo& info = node_info_tab[k];
        Node* n = filled(info, 3);
        Node* copy = copy_of(info, n);
        ASSERT_TRUE(copy) << info.name;
        EXPECT_NE(copy, n) << info.name;
        EXPECT_TRUE(equal(n, copy)) << info.name;
        EXPECT_STREQ(dump_node(n), dump_node(copy)) << info.name;
        if (info.family == FAM_RAW) {
            const SrcLoc* loc = reinterpret_cast<const SrcLoc*>(reinterpret_cast<char*>(copy) + sizeof(NodeTag));
            // The four numbers joined with OR are zero only if each of them is, so this shows that
            // a cloned record does not keep the 0x5A pattern of its source.
            EXPECT_EQ(loc->start_off | loc->end_off | loc->start_pos | loc->end_pos, 0u) << info.name;
        } else {
            EXPECT_EQ(clone_node(curr_mem(), n), nullptr) << info.name << ": analysed records are not deep-copied";
        }
        for (int i = 0; i < info.field_count; ++i) {
            const FieldInfo& f = info.fields[i];
            // A fresh copy for every field, so exactly one field differs at a time. The original
            // was filled with seed 3 and this field gets 4, and equal must notice unless the
            // descriptor has FF_NOEQUAL. A field left out of the comparison is thus reported by
            // record and field name.
            Node* other = copy_of(info, n);
            fill(reinterpret_cast<char*>(other), f, 4);
            EXPECT_EQ(equal(n, other), (f.flags & FF_NOEQUAL) ? 1 : 0) << info.name << "." << f.name;
        }
    }
}

TEST_F(NodeOps, CopiedTextsAreNewStrings) {
    ConstNode* c = as_a<ConstNode>(int_const(0));
    // With the string tag the value field holds an address, so a copy of the bare number would
    // leave both records pointing at one text; the address check below rules that out.
    c->val.type = static_cast<NodeTag>(TAG_STRING);
    c->val.val = reinterpret_cast<uintptr_t>(text("abc"));
    c->type_name = text("CHAR");
    ConstNode* copy = clone_as(curr_mem(), c);
    EXPECT_NE(str_value(&copy->val), str_value(&c->val));
    EXPECT_STREQ(str_value(&copy->val), "abc");
    EXPECT_NE(copy->type_name, c->type_name);
}

TEST_F(NodeOps, EqualityRules) {
    EXPECT_EQ(equal(nullptr, nullptr), 1);
    EXPECT_EQ(equal(int_const(1), nullptr), 0);
    EXPECT_EQ(equal(int_const(1), make_node<ParamNode>()), 0);
    // lists of different lengths differ even when their first cells agree
    List* two = lappend(lappend(nullptr, int_const(1)), int_const(2));
    // The longer list starts with the same two cells, so a comparison that stopped at the end of
    // the shorter list would wrongly call them equal.
    List* three = lappend(lappend(lappend(nullptr, int_const(1)), int_const(2)), int_const(3));
    EXPECT_EQ(equal(two, three), 0);
    // names follow the catalog case rule, other texts compare exactly
    Attr* a = make_node<Attr>();
    Attr* b = make_node<Attr>();
    a->name = text("T.A");
    b->name = text("t.a");
    EXPECT_EQ(equal(a, b), 1);
    // A global switch that later tests also depend on. It is turned back on two lines down, and
    // the check between is an EXPECT because a failed ASSERT would leave before that.
    g_cata_fold_case = false;
    EXPECT_EQ(equal(a, b), 0);
    g_cata_fold_case = true;
    Ident* x = make_node<Ident>();
    Ident* y = make_node<Ident>();
    x->name = text("A");
    y->name = text("a");
    // Ident compares its name exactly although Attr does not: which rule applies is decided field
    // by field and not for all names alike.
    EXPECT_EQ(equal(x, y), 0);
}

// An analysed tree: (c1 + 5) > c2, where c1 belongs to q and c2 to its parent.
struct Tree {
    // The initializers create all the records first and the constructor then links them. Five are
    // expressions: gt, plus, c1, five and c2. The owners are what tell a column of q from one of
    // the enclosing query.
    Query* parent = make_node<Query>();
    Query* q = make_node<Query>();
    ExprAttr* c1 = make_node<ExprAttr>();
    ExprAttr* c2 = make_node<ExprAttr>();
    ExprConst* five = make_node<ExprConst>();
    ExprOp* plus = make_node<ExprOp>();
    ExprOp* gt = make_node<ExprOp>();
    Tree() {
        q->parent = parent;
        c1->owner = q;
        c2->owner = parent;
        plus->lexpr = reinterpret_cast<Node*>(c1);
        plus->rexpr = reinterpret_cast<Node*>(five);
        gt->lexpr = reinterpret_cast<Node*>(plus);
        gt->rexpr = reinterpret_cast<Node*>(c2);
    }
    Expr* root() { return reinterpret_cast<Expr*>(gt); }
};

// An alias is written on a copy of its expression: the copy equals the
// expression but for the top record's display name; names below count.
TEST_F(NodeOps, EqualButNameLeavesOutOnlyTheTopDisplayName) {
    for (int k = 0; k < node_info_count; ++k) {
        const NodeInfo& info = node_info_tab[k];
        if (info.family != FAM_EXPR) continue;
        // The expected value below takes field 0 to be the display name, so every expression kind
        // must list it first.
        ASSERT_STREQ(info.fields[0].name, "name") << info.name;
        Node* n = filled(info, 3);
        for (int i = 0; i < info.field_count; ++i) {
            const FieldInfo& f = info.fields[i];
            Node* other = copy_of(info, n);
            fill(reinterpret_cast<char*>(other), f, 4);
            // The conditional applies to the whole OR: the answer is 1 for field 0 or a field that
            // is never compared, and 0 for any other.
            EXPECT_EQ(equal_but_name(n, other), i == 0 || (f.flags & FF_NOEQUAL) ? 1 : 0) << info.name << "." << f.name;
        }
    }
    Tree t;
    auto* named = reinterpret_cast<ExprAttr*>(dup_expr(curr_mem(), reinterpret_cast<Expr*>(t.c1)));
    named->name = text("X");
    auto* over_named = reinterpret_cast<ExprOp*>(dup_expr(curr_mem(), reinterpret_cast<Expr*>(t.plus)));
    // Both operators look alike except that the left operand of this one is the column named X.
    // The name now sits below the top record, so the two must differ.
    over_named->lexpr = reinterpret_cast<Node*>(named);
    EXPECT_EQ(equal_but_name(t.c1, named), 1);
    EXPECT_EQ(equal(t.c1, named), 0);
    EXPECT_EQ(equal_but_name(t.plus, over_named), 0);
}

// Returning 1 lets the walk go on into the children; the first context pointer carries the
// counter.
signed char count_nodes(Expr*, void* n, void*) {
    ++*static_cast<int*>(n);
    return 1;
}

TEST_F(NodeOps, Walks) {
    Tree t;
    int visited = 0;
    traver_expr(t.root(), count_nodes, &visited, nullptr);
    EXPECT_EQ(visited, 5);
    // a callback answering 0 at the root sees nothing else
    visited = 0;
    // The comma expression counts the node first and then yields 0, which keeps the walk out of
    // everything below the root.
    traver_expr(t.root(), [](Expr*, void* n, void*) -> signed char { return ++*static_cast<int*>(n), 0; }, &visited,
                nullptr);
    EXPECT_EQ(visited, 1);
    // the search stops at the first answer
    auto first_column = [](Expr* e, void*, void*) -> signed char { return is_a<ExprAttr>(e) ? 7 : -1; };
    // For this walk -1 means keep looking, and any other answer ends it and becomes the result.
    // The 7 is an arbitrary mark to recognize; -1 comes back when no node matches or there is no
    // tree.
    EXPECT_EQ(traver_check_expr(t.root(), first_column, nullptr, nullptr), 7);
    EXPECT_EQ(traver_check_expr(reinterpret_cast<Expr*>(t.five), first_column, nullptr, nullptr), -1);
    EXPECT_EQ(traver_check_expr(nullptr, first_column, nullptr, nullptr), -1);
    // columns replaced by the constant; the root stays
    auto to_five = [](Expr* e, void* c, void*) -> Expr* { return is_a<ExprAttr>(e) ? static_cast<Expr*>(c) : e; };
    // Whatever the callback returns takes the node's place in its parent, so returning the node
    // itself keeps it. Both columns are replaced, one under plus and one directly under the root,
    // and afterwards the same constant hangs in three places.
    EXPECT_EQ(traver_modify_expr(t.root(), to_five, t.five, nullptr), t.root());
    EXPECT_EQ(t.plus->lexpr, reinterpret_cast<Node*>(t.five));
    EXPECT_EQ(t.gt->rexpr, reinterpret_cast<Node*>(t.five));
}

TEST_F(NodeOps, Relevancy) {
    Tree t;
    EXPECT_EQ(qry_expr_relevancy(t.q, reinterpret_cast<Expr*>(t.c1)), 1);
    EXPECT_EQ(qry_expr_relevancy(t.q, reinterpret_cast<Expr*>(t.c2)), 2);
    EXPECT_EQ(qry_expr_relevancy(t.q, reinterpret_cast<Expr*>(t.five)), 0);
    // The result is a set of bits: 1 for a column of the query itself, 2 for one of the enclosing
    // query. The whole tree has both, hence 1 | 2 = 3, and a constant adds nothing.
    EXPECT_EQ(qry_expr_relevancy(t.q, t.root()), 3);
    // IN counts its tested operand only
    ExprIn* in = make_node<ExprIn>();
    in->expr = reinterpret_cast<Node*>(t.five);
    // c2 alone would give 2, so the 0 expected below shows that the list of items is not looked
    // into.
    in->items = lappend(nullptr, t.c2);
    EXPECT_EQ(qry_expr_relevancy(t.q, reinterpret_cast<Expr*>(in)), 0);
}

TEST_F(NodeOps, TextBuilder) {
    XString s;
    std::string expect;
    for (int i = 0; i < 300; ++i) {
        s += "0123456789";
        expect += "0123456789";
    }
    EXPECT_EQ(s.len, 3000u);
    // The text is 300 * 10 = 3000 characters long, and 3072 is the smallest multiple of 1024 that
    // holds it.
    EXPECT_EQ(s.capacity, 3072u);
    const char* out = s.copy_out();
    EXPECT_EQ(std::string(out), expect);
    // The comparison above already shows the terminator at index 3000; this asks for a second zero
    // byte after it.
    EXPECT_EQ(out[3001], 0);
}

TEST_F(NodeOps, StdName) {
    char buf[64];
    // A dot separates two names, each quoted on its own, and a quote inside a name is doubled. The
    // byte 1, which the lexers put in place of a dot inside a quoted name, is written as a dot
    // again within a single pair of quotes.
    EXPECT_STREQ(std_name("a.b", buf), "\"a\".\"b\"");
    EXPECT_STREQ(std_name("x\"y", buf), "\"x\"\"y\"");
    EXPECT_STREQ(std_name("a\x01" "b", buf), "\"a.b\"");
}

// A record without a text form is refused rather than left out of a text.
TEST_F(NodeOps, RecordWithoutTextRaises) {
    EXPECT_EQ(raised_row([] { strof(reinterpret_cast<Node*>(make_node<LevelClause>())); }), ERR_NODE_TEXT);
}

}  // namespace

namespace {

// Analysed expressions have a text that reads back as the same types: a
// constant whose literal would be read as another type is written as a cast.
TEST_F(NodeOps, AnalysedExpressionText) {
    // Must come before the first type_by_id, since the constants below take their types from that
    // table.
    start_types_once();
    // The setter fills the value after the type is attached. The const_cast is needed because the
    // field is a plain pointer; the type belongs to the shared table and must not be changed
    // through it.
    auto constant = [](TypeID id, auto set) {
        ExprConst* c = make_node<ExprConst>();
        c->ttype = const_cast<TType*>(type_by_id(id));
        set(&c->value);
        return c;
    };
    ExprConst* seven = constant(TypeID::Integer, [](ZVVar* v) { var_set<int32_t>(v, 7); });
    ExprConst* big = constant(TypeID::BigInt, [](ZVVar* v) { var_set<int64_t>(v, -5000000000LL); });
    ExprConst* text = constant(TypeID::Char, [](ZVVar* v) { SetStrVar(v, "it's", 4); });
    // The setter does nothing on purpose: a value never set is written as NULL, and the cast still
    // carries its type.
    ExprConst* null = constant(TypeID::Integer, [](ZVVar*) {});
    ExprOp* plus = make_node<ExprOp>();
    // Points at a string literal, so the name may be read but never written or freed.
    plus->opname = const_cast<char*>("+");
    plus->lexpr = reinterpret_cast<Node*>(seven);
    plus->rexpr = reinterpret_cast<Node*>(big);
    ExprBool* both = make_node<ExprBool>();
    both->lexpr = reinterpret_cast<Node*>(plus);
    both->rexpr = reinterpret_cast<Node*>(text);
    // Both numbers are written as casts, the negative one from a quoted text, while the character
    // constant needs only its quotes, with the inner one doubled.
    EXPECT_STREQ(strof(reinterpret_cast<Node*>(both)),
                 "((CAST(7 AS INTEGER))+(CAST('-5000000000' AS BIGINT)) ) AND ('it''s')");
    EXPECT_STREQ(strof(reinterpret_cast<Node*>(null)), "CAST( NULL  AS INTEGER)");
    // The stored number counts days from 1970-01-01, so 1 is written as 1970-01-02.
    ExprConst* date = constant(TypeID::Date, [](ZVVar* v) { var_set<int32_t>(v, 1); });
    EXPECT_STREQ(strof(reinterpret_cast<Node*>(date)), "CAST('1970-01-02' AS DATE)");
    // a value without a text form is refused
    ExprConst* untyped = constant(TypeID::None, [](ZVVar* v) { var_set<int32_t>(v, 1); });
    EXPECT_EQ(raised_row([&] { strof(reinterpret_cast<Node*>(untyped)); }), ERR_NODE_TEXT);
}

}  // namespace
