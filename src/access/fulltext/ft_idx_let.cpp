// The let lists of full-text index partitions: building a partition's list
// from its gstore chain, routing a word to its let and picking the lets a
// search reads.
#include <cstring>

#include "access/btree/bt_int.h"
#include "access/fulltext/ftidx.h"
#include "access/fulltext/ftlet.h"
#include "access/gstore/gstore.h"
#include "access/store/store.h"
#include "access/store/store_lsn.h"
#include "runtime/error.h"
#include "txn/trans/trans.h"

namespace zv::access {

namespace {

constexpr uint32_t FTLET_HDR = 6;

BtParti* ft_parti_of(BtIndex* idx, int parti) {
    if (parti < 0 || parti >= idx->parti_num * idx->subparti_num) rk_throw(LV_ERROR, ERR_NO_PARTI);
    return &idx->partis[parti];
}

BtLetLoc ft_locate(const uint8_t* let) {
    BtLetLoc loc{0, 0, 0, 0};
    std::memcpy(&loc.gstore, let, 4);
    get_major_info(loc.gstore, &loc.node, &loc.store, &loc.split);
    return loc;
}

std::string_view let_word(const uint8_t* let) {
    uint16_t l;
    std::memcpy(&l, let + 4, 2);
    return {reinterpret_cast<const char*>(let + FTLET_HDR), l};
}

// The last let whose lowest word lies strictly below word, else 0.
int32_t ft_route(const BtParti* p, std::string_view word) {
    int32_t lo = 0, hi = p->count - 1;
    while (lo < hi) {
        const int32_t mid = (lo + hi + 1) / 2;
        if (let_word(p->lets[mid]) < word) lo = mid;
        else hi = mid - 1;
    }
    return lo;
}

}  // namespace

std::vector<uint8_t> make_ftlet(std::string_view word, uint32_t gstore) {
    std::vector<uint8_t> out(FTLET_HDR + word.size());
    std::memcpy(out.data(), &gstore, 4);
    const auto l = static_cast<uint16_t>(word.size());
    std::memcpy(out.data() + 4, &l, 2);
    std::memcpy(out.data() + FTLET_HDR, word.data(), word.size());
    return out;
}

void open_ftidx_parti(BtIndex* idx, int parti, uint32_t first_gstore) {
    open_let_list(idx, ft_parti_of(idx, parti), first_gstore,
                  [](Store* s) { return make_ftlet(ftlet_first_word(s), s->gsto_no); });
}

BtLetLoc get_ftlet(BtIndex* idx, int parti, std::string_view word) {
    BtParti* p = ft_parti_of(idx, parti);
    TransLockGuard ll(bt_list_lock_id(p), LOCK_S, -1, true);
    if (p->count == 0) rk_throw(LV_ERROR, ERR_STORE_CREATE);
    return ft_locate(p->lets[ft_route(p, word)]);
}

BtLetLocs pick_ftlets(BtIndex* idx, int parti, std::string_view word) {
    BtParti* p = ft_parti_of(idx, parti);
    TransLockGuard ll(bt_list_lock_id(p), LOCK_S, -1, true);
    BtLetLocs out;
    if (p->count == 0) return out;
    // A let starting at the word itself, or at a longer word beginning with
    // it, may hold the word's postings or its longer words'.
    for (int32_t i = ft_route(p, word); i < p->count; ++i) {
        const std::string_view low = let_word(p->lets[i]);
        if (out.size() > 0 && low > word && low.substr(0, word.size()) != word) break;
        out.push(ft_locate(p->lets[i]));
    }
    return out;
}

}  // namespace zv::access
