// Three-valued logic: AND, OR, NOT, IN, NOT IN and CASE over TRUE, FALSE,
// UNKNOWN and a NULL boolean, checked against a small reference of SQL's
// rules written here; and the short-circuits.
#include "exec_util.h"

using namespace zv::exec;

namespace {

// The reference. A NULL boolean is unknown.
enum class R { F, T, U };
R ref_and(R a, R b) {
    // False is tested before unknown because it decides alone: F AND U is F, while T AND U is U.
    if (a == R::F || b == R::F) return R::F;
    return a == R::T && b == R::T ? R::T : R::U;
}
R ref_or(R a, R b) {
    // The mirror of ref_and: one true operand decides, so U OR T is T, while U OR F is U.
    if (a == R::T || b == R::T) return R::T;
    return a == R::F && b == R::F ? R::F : R::U;
}
R ref_not(R a) { return a == R::T ? R::F : a == R::F ? R::T : R::U; }
// x IN list: a NULL x is unknown; a match is true; no match is unknown when
// the list holds a NULL, else false.
R ref_in(std::optional<int> x, const std::vector<std::optional<int>>& list) {
    if (!x) return R::U;
    bool has_null = false;
    for (const auto& m : list) {
        // A NULL member is only remembered, because a later match still wins: 1 IN (NULL, 1) is T,
        // while 3 IN (NULL, 1) reaches the end and is U.
        if (!m) has_null = true;
        else if (*m == *x) return R::T;
    }
    return has_null ? R::U : R::F;
}

Truth as_truth(R r) { return r == R::T ? Truth::True : r == R::F ? Truth::False : Truth::Unknown; }
const char* name(R r) { return r == R::T ? "T" : r == R::F ? "F" : "U"; }

// An operand: a truth value, or a NULL boolean standing for unknown.
struct Operand {
    R r;
    bool as_null;
};
// Unknown appears twice, as a truth value and as a NULL boolean, since the operators must treat
// both alike. The pairs below therefore number 16.
const Operand operands[] = {{R::T, false}, {R::F, false}, {R::U, false}, {R::U, true}};

class LogicTest : public ExprTest {
protected:
    Eval* operand(const Operand& o) { return o.as_null ? Ev::null(TypeID::Bool) : Ev::truth(as_truth(o.r)); }
    // Evaluates a condition that must not raise (-1 means no error) and maps its cell back to the
    // reference's values. An unknown result must arrive as a truth value and not as a NULL cell,
    // even when an operand was NULL.
    R value(const Eval* e) {
        Cell v;
        EXPECT_EQ(eval(e, v), -1);
        EXPECT_FALSE(v.null()) << "a condition's value is never NULL";
        return v.truth() == Truth::True ? R::T : v.truth() == Truth::False ? R::F : R::U;
    }
    Eval* in_list(std::optional<int> x, const std::vector<std::optional<int>>& list, bool not_in) {
        // The members start out zeroed, and one whose list entry is empty is left that way to
        // stand for NULL.
        std::vector<ZVVar> members(list.size());
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i]) var_set<int32_t>(&members[i], *list[i]);
        Eval* tested = x ? Ev::i32(*x) : Ev::null(TypeID::Integer);
        return make_in(Ev::ctx(), tested, TypeID::Integer, type_by_id(TypeID::Integer)->cmp, members.data(),
                       static_cast<uint32_t>(members.size()), not_in);
    }
};

}  // namespace

TEST_F(LogicTest, AndOrNotFollowTheReferenceOverEveryPair) {
    for (const Operand& a : operands) {
        EXPECT_EQ(value(make_bool_not(Ev::ctx(), operand(a))), ref_not(a.r)) << "NOT " << name(a.r) << a.as_null;
        for (const Operand& b : operands) {
            EXPECT_EQ(value(make_bool_and(Ev::ctx(), operand(a), operand(b))), ref_and(a.r, b.r))
                << name(a.r) << a.as_null << " AND " << name(b.r) << b.as_null;
            EXPECT_EQ(value(make_bool_or(Ev::ctx(), operand(a), operand(b))), ref_or(a.r, b.r))
                << name(a.r) << a.as_null << " OR " << name(b.r) << b.as_null;
        }
    }
}

TEST_F(LogicTest, InAndNotInFollowTheReference) {
    const std::vector<std::vector<std::optional<int>>> lists = {
        {1, 2}, {1, std::nullopt}, {std::nullopt}, {std::nullopt, std::nullopt}, {3, 3, 4}, {1}};
    const std::optional<int> xs[] = {1, 2, 3, std::nullopt};
    for (const auto& list : lists)
        for (const auto& x : xs) {
            const R want = ref_in(x, list);
            // The -1 printed here stands for a NULL x; no list or x uses it as a value.
            EXPECT_EQ(value(in_list(x, list, false)), want) << (x ? *x : -1) << " IN, list of " << list.size();
            EXPECT_EQ(value(in_list(x, list, true)), ref_not(want)) << (x ? *x : -1) << " NOT IN";
        }
    // The cases the rules name.
    EXPECT_EQ(value(in_list(3, {1, std::nullopt}, false)), R::U);
    EXPECT_EQ(value(in_list(3, {1, std::nullopt}, true)), R::U) << "never true with a NULL member";
    // The match decides despite the NULL: IN is true, so NOT IN is false and not unknown.
    EXPECT_EQ(value(in_list(1, {1, std::nullopt}, true)), R::F);
}

TEST_F(LogicTest, CaseTakesOnlyATrueBranch) {
    for (const Operand& a : operands)
        for (const Operand& b : operands) {
            // CASE WHEN a THEN 1 WHEN b THEN 2 ELSE 3 END
            WhenNode* w = make_when(Ev::ctx(), nullptr, operand(a), Ev::i32(1));
            // The result is not needed: this call adds the second branch to the chain that starts
            // at w, and w is what the CASE node gets.
            make_when(Ev::ctx(), w, operand(b), Ev::i32(2));
            Cell v;
            ASSERT_EQ(eval(make_case_node(Ev::ctx(), w, Ev::i32(3)), v), -1);
            // The first true branch wins, so T, T gives 1. False and unknown both fall through: U,
            // T gives 2 and U, F gives 3.
            const int want = a.r == R::T ? 1 : b.r == R::T ? 2 : 3;
            EXPECT_EQ(v.i32(), want) << name(a.r) << a.as_null << " " << name(b.r) << b.as_null;
        }
    Cell v;
    WhenNode* w = make_when(Ev::ctx(), nullptr, Ev::truth(Truth::Unknown), Ev::i32(1));
    ASSERT_EQ(eval(make_case_node(Ev::ctx(), w, nullptr), v), -1);
    EXPECT_TRUE(v.null()) << "no branch and no ELSE";
}

TEST_F(LogicTest, AndAndOrStopAtTheDecidingLeftOperand) {
    // The right operand would raise: division by zero.
    Eval* raises = Ev::op("=", "BIGINT", Ev::op("%", "BIGINT", Ev::i64(1), Ev::i64(0)), Ev::i64(0));
    EXPECT_EQ(value(make_bool_and(Ev::ctx(), Ev::truth(Truth::False), raises)), R::F);
    EXPECT_EQ(value(make_bool_or(Ev::ctx(), Ev::truth(Truth::True), raises)), R::T);
    Cell v;
    // The counterpart: a true left operand does not decide an AND, so the right one runs and its
    // error comes out. This also shows that the node really raises, without which the two checks
    // above would prove nothing.
    EXPECT_EQ(eval(make_bool_and(Ev::ctx(), Ev::truth(Truth::True), raises), v), ERR_DIV_ZERO);
}

TEST_F(LogicTest, ComparisonsWithNullAreUnknownAndFilterOnlyTrue) {
    Eval* cmp = Ev::op(">", "INTEGER", Ev::i32(1), Ev::null(TypeID::Integer));
    EXPECT_EQ(value(cmp), R::U);
    // A filter has two outcomes, so unknown must be folded into rejection; the NULL boolean on the
    // next line is rejected the same way.
    EXPECT_FALSE(filter_passes(cmp, nullptr));
    EXPECT_FALSE(filter_passes(Ev::null(TypeID::Bool), nullptr));
    EXPECT_FALSE(filter_passes(Ev::truth(Truth::False), nullptr));
    EXPECT_TRUE(filter_passes(Ev::truth(Truth::True), nullptr));
    // Negation leaves unknown as it is, so a row that the comparison rejects because of a NULL is
    // not let in by putting NOT before it.
    EXPECT_EQ(value(make_bool_not(Ev::ctx(), cmp)), R::U);
}
