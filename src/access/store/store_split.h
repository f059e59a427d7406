// The work of one split of a store's pages: the pages it holds X, their
// images from before it and its log records. B-tree, index-organized,
// bitmap and R-tree pages split this way: the pages are changed in place,
// then logged as one group with their images, or put back as they were
// when the split fails before its log.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "access/ns.h"
#include "access/store/store.h"
#include "access/store/store_lsn.h"
#include "storage/buffer/buff_guard.h"

namespace zv::access {

struct SplitWork {
    std::deque<BuffGuard> pages;
    std::vector<std::unique_ptr<uint8_t[]>> pre;  // null for a new page
    std::vector<std::vector<uint8_t>> recs;

    // New page blk of s, held X; ERR_STORE_CREATE when it cannot be had.
    uint8_t* hold_new(Store* s, uint16_t blk);
    // A page already held X by g, whose hold moves here.
    uint8_t* adopt(BuffGuard& g);
    // Every page held before the split as it was then.
    void restore();
    // The pages with their images and the records, as one log group.
    void log();
};

// Runs split(w), which changes pages it holds in w and returns the new
// root block or -1: should it raise, the pages get their images back;
// otherwise its records are logged as one group, and a new root is saved
// in the store's record.
template <class F>
void run_split(Store* s, F split) {
    SplitWork w;
    int root;
    try {
        root = split(w);
    } catch (...) {
        w.restore();
        throw;
    }
    w.log();
    if (root >= 0) {
        set_store_root(s, root);
        save_store_ctl(s, true);
    }
}

}  // namespace zv::access
