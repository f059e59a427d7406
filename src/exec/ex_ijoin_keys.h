// A batch of index search keys built from the rows of one input, for the
// key-list begin of a B-tree index scan (the index join and link). Each
// key holds n fields, field i the value of expression i on the current
// row, copied so that the row may move on. Values are released with the
// batch, also when a raise unwinds it.
#pragma once

#include <deque>
#include <vector>

#include "access/btree/btree.h"
#include "exec/eval_node.h"

class KeyBatch {
public:
    explicit KeyBatch(int32_t n) : n_(n) {}
    ~KeyBatch();
    KeyBatch(const KeyBatch&) = delete;
    KeyBatch& operator=(const KeyBatch&) = delete;

    // Adds the key of the current row; false, adding nothing, when one of
    // the values is NULL: such a key finds no row equal to it.
    bool add(Eval* const* exprs, char* state);
    std::vector<const Key*>& list() { return list_; }

private:
    int32_t n_;
    std::deque<std::vector<KeyField>> fields_;
    std::deque<Key> keys_;
    std::vector<const Key*> list_;
};
