// A batch of index search keys built from the rows of one input, for the
// key-list (or key-range) begin of a B-tree index scan (the index join and
// link). Each key holds n fields, field i the value of expression i on the
// current row, copied so that the row may move on. Values are released
// with the batch, also when a raise unwinds it.
#pragma once

#include <deque>
#include <vector>

#include "access/btree/btree.h"
#include "exec/eval/node.h"

namespace zv::exec {

class KeyBatch {
public:
    explicit KeyBatch(int32_t n) : n_(n) {}
    ~KeyBatch();
    KeyBatch(const KeyBatch&) = delete;
    KeyBatch& operator=(const KeyBatch&) = delete;

    // Adds the key of the current row; false, adding nothing, when one of
    // the values is NULL: such a key finds no row equal to it.
    bool add(Eval* const* exprs, char* state);
    // Adds the range [lows, highs] of the current row, a null expression
    // leaving its end of that field open; false, adding nothing, when a
    // value is NULL: no key lies beyond a NULL bound.
    bool add_range(Eval* const* lows, Eval* const* highs, char* state);
    // The keys, or the low ends of the ranges.
    std::vector<const Key*>& list() { return list_; }
    const std::vector<const Key*>& highs() const { return highs_; }

private:
    // The fields of one key, or null when a value is NULL.
    const Key* build(Eval* const* exprs, int32_t open, char* state);
    void drop_last();

    int32_t n_;
    std::deque<std::vector<KeyField>> fields_;
    std::deque<Key> keys_;
    std::vector<const Key*> list_;
    std::vector<const Key*> highs_;
};

}  // namespace zv::exec
