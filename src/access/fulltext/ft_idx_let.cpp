// The let lists of full-text index partitions: building a partition's list
// from its gstore chain, routing a word to its let and picking the lets a
// search reads.
#include <cstring>

#include "access/btree/bt_int.h"
#include "access/fulltext/ftidx.h"
#include "access/fulltext/ftlet.h"
#include "access/gstore/gstore.h"
#include "access/gstore/gstore_node.h"
#include "access/store/store.h"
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
    BtParti* p = ft_parti_of(idx, parti);
    TransLockGuard ll(bt_list_lock_id(p), LOCK_X);
    std::vector<uint32_t> chain;
    GStore rec;
    for (uint32_t g = first_gstore; g; g = get_next_gstore(g, &rec)) {
        if (chain.size() > (1u << 24)) rk_throw(LV_ERROR, ERR_STORE_CREATE);
        chain.push_back(g);
    }
    const int32_t cap = static_cast<int32_t>((chain.size() + 127) / 128 * 128);
    uint8_t** lets = cap ? static_cast<uint8_t**>(mc_alloc0(idx->mem, static_cast<uint32_t>(cap * sizeof(uint8_t*))))
                         : nullptr;
    for (size_t i = 0; i < chain.size(); ++i) {
        BtLetLoc loc{0, 0, chain[i], 0};
        get_major_info(chain[i], &loc.node, &loc.store, &loc.split);
        if (loc.node != store_node_id) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
        Store* s = get_store(loc.store);
        if (!s) rk_throw(LV_ERROR, ERR_STORE_CREATE);
        const std::vector<uint8_t> d = make_ftlet(ftlet_first_word(s), s->gsto_no);
        lets[i] = static_cast<uint8_t*>(mc_alloc(idx->mem, static_cast<uint32_t>(d.size())));
        std::memcpy(lets[i], d.data(), d.size());
    }
    // A split that a crash cut short after linking its new let may have
    // left the head's last-member hint behind.
    if (!chain.empty() && gsto_active_master(gsto_group(first_gstore)) == gsto_self())
        fix_btlet_chain_hint(first_gstore, chain.back());
    p->first_gstore = first_gstore;
    p->lets = lets;
    p->cap = cap;
    p->count = static_cast<int32_t>(chain.size());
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
