// Sub-query links: an executable expression (EV_SUBLINK) that evaluates a
// sub-query inside an expression of an outer operator. EXISTS and NOT
// EXISTS, the quantified comparisons (IN is "=" ANY, NOT IN "<>" ALL), the
// comparison of a row with a single-row sub-query, UNIQUE, the scalar
// sub-query used as a value, and the forms the planner's rewriting makes.
//
// A link runs in one of three modes, fixed by the planner:
// - prepared (reeval clear): the sub-query refers to no outer query; it is
//   read once per execution and reduced to what the test needs (a truth, one
//   row, the least or greatest row, or a hash table on the compared columns);
// - hashed (reeval set, prep PREP_HASH_KEYS): the sub-query's correlation
//   with the enclosing query is a set of equalities pulled out as key
//   expressions; its rows are read once into a hash table on those keys and
//   every evaluation probes it with the outer row's key values;
// - re-evaluated (reeval set, any other prep): the sub-plan runs from the
//   start at every evaluation, in a fresh memory context.
//
// Values compare by their type's compare function, also in the hash tables
// (keys hash by type, hash_tab.h). A link's state lives in its slice of the
// execution's state buffer, reserved at construction like an operator's;
// the rows it keeps live in the memory context current at its first
// evaluation and in work blocks of the pool, which sublk_release returns.
#pragma once

#include <cstdint>

#include "exec/eval/node.h"
#include "exec/exec_scan.h"

namespace zv::exec {

// The link kinds.
enum SubLkT : uint32_t {
    EXISTS_SUBLINK = 0,
    EXISTS_ONE_SUBLINK = 1,  // EXISTS whose sub-query gained the comparison; two rows are an error
    NOT_EXISTS_SUBLINK = 2,
    ALL_SUBLINK = 3,
    ANY_SUBLINK = 4,
    SINGLE_CMP_SUBLINK = 5,  // x op (q) against q's single row
    ROW_CMP_SUBLINK = 6,     // (a, b, ...) op (q)
    EXPR_SUBLINK = 7,        // (q) as a value
    UNIQUE_SUBLINK = 8,
    MATCH_SUBLINK = 9,
};

// The comparison of a link.
enum ROp : uint32_t { ROP_NONE = 0, ROP_EQ = 1, ROP_GT = 2, ROP_LT = 3, ROP_GE = 4, ROP_LE = 5, ROP_NE = 6 };

// What a prepared or hashed link keeps of the sub-query's result.
enum PrepMode : uint32_t {
    PREP_PLAIN = 0,       // kinds 0-2 a truth; other kinds the first row
    PREP_MIN = 1,         // the least row (ANY with > or >=, ALL with < or <=)
    PREP_MAX = 2,         // the greatest row
    PREP_ONE_ROW = 3,     // kind 5: the only row
    PREP_ALL_EQUAL = 4,   // "=" ALL: the first row, or FALSE once two rows differ
    PREP_ANY_DIFFER = 5,  // "<>" ANY: the first row, or TRUE once two rows differ
    PREP_HASH = 6,        // IN, NOT IN: a hash table on every compared column
    PREP_HASH_KEYS = 7,   // correlated: a hash table on the key columns
};

// The link record; its Eval head has tag EV_SUBLINK and link pointing at
// itself, so the record stands in expression trees as it is.
struct SubLk : SubLinkNode {
    uint32_t state_off;
    // The sub-plan's own slices lie in [sub_lo, sub_hi) of the state
    // buffer; a re-evaluated link clears them before each run, so that
    // links nested in the sub-plan never keep rows of an earlier run. The
    // planner lowers sub_lo to the state counter it read before building
    // the sub-plan; make_sublink sets both to the counter it finds.
    uint32_t sub_lo;
    uint32_t sub_hi;
    // Hashed mode: key expressions over the outer row, the type ids they
    // hash by, the compare of each key, and the remaining condition
    // evaluated with the candidate as the link's current row.
    int32_t key_count;
    Eval** keys;
    RawCmpFn* key_cmps;
    Eval* key_filter;
    SubLkT kind;
    uint8_t reeval;
    uint8_t count_flag;  // kind 7 over a COUNT: no row or NULL gives 0
    uint8_t match_unique;
    uint8_t match_type;
    PrepMode prep;
    ROp op;
    Scan* plan;  // null: the targets are evaluated once as the only row
    // For each compared column, its column in the kept rows.
    int32_t col_count;
    int32_t* col_map;
    int32_t cmp_count;
    Eval** lefts;
    int32_t target_count;
    Eval** targets;
    RawCmpFn* cmps;  // one per compared column
    // A re-evaluated link's outer values: the sub-plan reads the outer
    // columns it refers to from this operator's cells, which the link
    // fills before each run (the outer row's own registers move while the
    // sub-plan reads its tables). Null when the sub-plan reads none.
    Scan* params;
    // The sub-query's OFFSET and LIMIT (-1: none), applied as its rows are
    // read.
    int64_t offset;
    int64_t limit;
};

// The outer values of a re-evaluated link: its targets are the outer
// columns' expressions, evaluated on the outer row into its output cells.
// It takes part in no operator tree; its slice must lie outside the
// sub-plan's.
class LinkParams : public Scan {
public:
    LinkParams(Eval** outer_values, int32_t n);
    void init(char* state) override;
    void clean(char* state) override;
};

// Builds a link in ctx and reserves its slice from the thread's state
// counter. The column map starts as the identity; the planner sets the key
// fields, the count flag and sub_lo. A boolean kind's result type is
// BOOLEAN, kind 7's its first target's.
SubLk* make_sublink(MemCtx* ctx, SubLkT kind, ROp op, Eval** lefts, Eval** targets, RawCmpFn* cmps, int32_t cmp_count,
                    int32_t target_count, Scan* plan, bool reeval, int32_t match_word, PrepMode prep);

// Computes the link into result, the thread's evaluation registers kept
// as they were: a truth value (BOOLEAN, UNKNOWN as value
// byte 0xFF, never NULL) or, for kind 7, the value. Raises
// ERR_SUBQ_MANY_VALUES and ERR_SUBQ_MANY_ROWS for more rows than the kind
// allows, ERR_SGA_ALLOC when a large hash table finds no work block.
void sublk_eval(const SubLk* lk, ZVVar* result, char* state);
// Column col of the link's current row (the kept row, or the candidate
// of a hashed probe): NULL when there is none.
void sublk_ref_eval(const SubLinkRef* ref, ZVVar* result, char* state);
// Returns the link's work blocks and rows; the next evaluation reads the
// sub-query again.
void sublk_release(const SubLk* lk, char* state);

// What a prepared link keeps for its kind and comparison over cmp_count
// compared columns: a truth or the first row (PREP_PLAIN), the least or
// greatest row, the early verdicts of "=" ALL and "<>" ANY, or a hash table
// for IN and NOT IN. "=" ALL and "<>" ANY over several columns answer
// PREP_PLAIN, which keeps one row only: such a link must be re-evaluated
// (a NULL left value needs every row).
PrepMode sublk_prep_mode(SubLkT kind, ROp op, int32_t cmp_count);

}  // namespace zv::exec
