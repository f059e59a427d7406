// The work of one split of a store's pages.
#include "access/store/store_split.h"

#include <cstring>
#include <utility>

#include "access/store/store_blk.h"
#include "runtime/error.h"
#include "txn/log/xlog_image.h"

namespace zv::access {

uint8_t* SplitWork::hold_new(Store* s, uint16_t blk) {
    pages.emplace_back();
    lock_store_page(pages.back(), s, blk, BUF_LOCK_X, true);
    if (!pages.back().b) rk_throw(LV_ERROR, ERR_STORE_CREATE);
    // The null image makes restore pass over this page, which has no earlier content to go back
    // to.
    pre.emplace_back();
    return pages.back().page();
}

uint8_t* SplitWork::adopt(BuffGuard& g) {
    pages.emplace_back();
    // The swap takes the hold out of g, and keep has to follow it by hand.
    std::swap(pages.back().b, g.b);
    pages.back().keep = g.keep;
    // The image is copied before the caller gets the page pointer, so it shows the page unchanged.
    pre.emplace_back(new uint8_t[blk_size()]);
    std::memcpy(pre.back().get(), pages.back().page(), blk_size());
    return pages.back().page();
}

// The pages stay held afterwards, until the SplitWork itself goes away.
void SplitWork::restore() {
    for (size_t i = 0; i < pages.size(); ++i)
        if (pre[i]) std::memcpy(pages[i].page(), pre[i].get(), blk_size());
}

void SplitWork::log() {
    std::vector<Buffer*> bs;
    std::vector<const uint8_t*> images, rs;
    // Page and image share an index, and a new page passes a null image.
    for (size_t i = 0; i < pages.size(); ++i) {
        bs.push_back(pages[i].b);
        images.push_back(pre[i].get());
    }
    for (const auto& r : recs) rs.push_back(r.data());
    reg_buffs_xgroup(bs, images.data(), rs.data(), static_cast<int>(rs.size()));
}

}  // namespace zv::access
