// The hash link: a sub-query link that the planner took out of a WHERE
// condition, run as a semi-join or anti-join of two inputs. It returns
// each outer row for which the link holds, once, with the outer input's
// columns only; the link kinds and comparisons are those of link.h.
//
// Key pairs tie the inputs: key expressions over the outer row (they give
// the hash types of both sides), each paired with one leading column of the
// sub-query input (the correlation equalities, or for IN and NOT IN the
// compared columns). Keys match by their type's equality; a NULL key
// matches nothing, so an outer row whose key is NULL meets no sub-query row
// and gets its kind's verdict for none (returned for NOT EXISTS, ALL and
// UNIQUE). Matching rows are then judged by the kind, the comparison of the
// left expressions with the mapped sub-query columns (two-valued: a NULL
// makes it false, which is what a WHERE condition needs), and the key
// filter (the head's filter field).
//
// NOT IN whose keys are the compared column (null_aware) follows the SQL
// rule for NULLs: a NULL among the sub-query's values returns no row, and
// an outer row whose value is NULL is returned only over an empty
// sub-query.
//
// Probe mode reads the sub-query input into a hash table and decides each
// outer row at once, in the outer input's order. Mark mode, chosen when
// the sub-query input is estimated at more than 1.5 times the outer rows,
// stores the outer rows, marks them as the sub-query rows stream past and
// returns them by their marks. Past max_hash_mem both inputs go to 8
// partition files each and are processed a partition at a time, with the
// same result.
#pragma once

#include "exec/join/bin.h"

namespace zv::access { struct HashRow; }

namespace zv::exec {

// inner is the sub-query input.
class HashLink : public LinkScan {
public:
    uint8_t outer_build; // mark mode
    uint8_t null_aware;

    HashLink(SubLkT kind, ROp op, Scan* outer, Scan* sub, int32_t cmp_count, Eval** lefts, int32_t* col_map,
             RawCmpFn* cmps, int32_t key_count, Eval** keys, RawCmpFn* key_cmps, Eval* key_filter, int32_t match_word);
    void init(char* state) override;
    bool begin(char* state) override;
    bool next(char* state) override;
    void pause(char* state) override;
    void stop(char* state) override;

private:
    struct State;
    State* st(char* state) const;
    void prepare(char* state);
    bool decide(char* state);
    void mark_one(char* state, uint32_t hash);
    bool selected(char* state, HashRow* r);
    void load_parti(char* state, uint32_t k);
};

}  // namespace zv::exec
