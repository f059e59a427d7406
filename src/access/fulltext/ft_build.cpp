// Filling a new full-text index from its table's rows in bulk. Every
// stored version of every row is cut into its words (each distinct word of
// a row's versions once), and the (word, row position) pairs go through
// the server's sort, which spills to temporary files past its memory. The
// sorted pairs become leaf rows of up to FT_ITEMS_MAX items, written into
// lets left to right: the partition's head let first, reset, then one new
// gstore appended to the chain per further let, each filled to 3/5 of its
// store and closed where a word ends (inside a word's rows only when they
// alone would overfill it). Every let but the first starts with a fence,
// its first word without items, from which its descriptor is made; a word
// equal to a let's lowest word routes to the let before it and a search
// reads both, as after a split. Each page is written and logged whole, so
// the log carries the index's pages once, not a record per posting.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "access/btree/bt_int.h"
#include "access/btree/bt_let_split.h"
#include "access/fulltext/ft_int.h"
#include "access/fulltext/ftidx.h"
#include "access/gstore/gstore.h"
#include "access/heap/heap_src.h"
#include "access/sort/sort.h"
#include "access/store/store.h"
#include "access/table/table.h"
#include "access/table/table_int.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "txn/trans/trans.h"

namespace zv::access {

void (*ft_bulk_let_hook)(int let) = nullptr;
uint64_t ft_bulk_let_bytes = 0;

namespace {

// A sort item: the word's bytes, then the row position and the print of
// its text (8 bytes each, host order). Words order as unsigned bytes, a
// proper prefix first; then positions ascend.
constexpr size_t FT_PAIR_TAIL = 16;

int cmp_ft_pairs(const void* a, int alen, const void* b, int blen) {
    const auto* x = static_cast<const uint8_t*>(a);
    const auto* y = static_cast<const uint8_t*>(b);
    const size_t wx = static_cast<size_t>(alen) - FT_PAIR_TAIL, wy = static_cast<size_t>(blen) - FT_PAIR_TAIL;
    if (const int c = std::memcmp(x, y, std::min(wx, wy))) return c;
    if (wx != wy) return wx < wy ? -1 : 1;
    uint64_t px, py;
    std::memcpy(&px, x + wx, 8);
    std::memcpy(&py, y + wy, 8);
    return (px > py) - (px < py);
}

// The word's first 7 bytes (zero-padded), then its length, then the
// position, for a word of at most 7 bytes: such items order by their bits
// alone. A longer word gives its first 7 bytes, 0xFF and no position, so
// that it follows the shorter words it begins with and the full compare
// orders it among the words sharing those bytes. Most of a build's items
// are postings of one word, which the position alone orders.
bool ft_pair_prefix(const uint8_t* item, int len, unsigned __int128* out) {
    const size_t w = static_cast<size_t>(len) - FT_PAIR_TAIL;
    unsigned __int128 x = 0;
    for (size_t i = 0; i < 7; ++i) x = x << 8 | (i < w ? item[i] : 0);
    x = x << 8 | (w <= 7 ? w : 0xFF);
    uint64_t pos = 0;
    if (w <= 7) std::memcpy(&pos, item + w, 8);
    *out = x << 64 | pos;
    return true;
}

struct FtPairSort {
    CmpItem key{nullptr, -1, 1, 0, cmp_ft_pairs};
    ItemPrefix prefix{ft_pair_prefix, false};
    MemCtx* m;
    Sort* s;
    std::vector<uint8_t> item;

    FtPairSort() : m(as_ctx(create_link_mem(curr_mem(), false))), s(create_sort(m, SORT_DATA | SORT_ONCE)) {
        s->keys = &key;
        s->item_prefix = &prefix;
    }
    ~FtPairSort() {
        delete_sort(s);
        destroy_mem(m);
    }
    FtPairSort(const FtPairSort&) = delete;
    FtPairSort& operator=(const FtPairSort&) = delete;

    void add(const std::string& word, uint64_t pos, uint64_t print) {
        item.assign(word.begin(), word.end());
        item.resize(word.size() + FT_PAIR_TAIL);
        std::memcpy(item.data() + word.size(), &pos, 8);
        std::memcpy(item.data() + word.size() + 8, &print, 8);
        insert_data_to_sort(s, static_cast<uint16_t>(item.size()), item.data());
    }
};

// Every (word, position) of the table's rows into the sort; how many.
int64_t read_ft_pairs(const Index* idx, const Table* t, FtPairSort& out) {
    MemCtx* m = as_ctx(create_link_mem(curr_mem(), false));
    struct Free {
        MemCtx* m;
        ~Free() { destroy_mem(m); }
    } free_m{m};
    const Thd* th = curr_thd();
    const CharSet* cs = th ? th->charset : nullptr;
    int64_t pairs = 0;
    // The versions of one row come together: each distinct word of them
    // once.
    uint64_t last = ~uint64_t{0};
    std::vector<std::string> seen;
    scan_chain_versions(t->first_gstores[0], [&](HeapSrcScan& sc) {
        std::vector<std::string> words;
        uint64_t print;
        {
            MemSwitch in(m);
            Record* r = new_record(m, static_cast<int16_t>(t->field_num));
            fill_from_image(r, sc.row.data());
            words = ftidx_row_words(idx, r, cs, &print);
            mem_reset_but(m, nullptr);
        }
        if (sc.pos != last) seen.clear();
        last = sc.pos;
        for (const std::string& w : words) {
            if (w.empty() || std::binary_search(seen.begin(), seen.end(), w)) continue;
            out.add(w, sc.pos, print);
            ++pairs;
        }
        if (seen.empty()) {
            seen = std::move(words);
        } else {
            seen.insert(seen.end(), words.begin(), words.end());
            std::sort(seen.begin(), seen.end());
            seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
        }
        return true;
    });
    return pairs;
}

// Writes the leaf rows into the lets of the chain from head, as the file's
// opening says.
class FtLetFill {
public:
    explicit FtLetFill(BtIndex* bi)
        : head_(bi->partis[0].first_gstore),
          last_g_(head_),
          let_bytes_(ft_bulk_let_bytes ? ft_bulk_let_bytes : static_cast<uint64_t>(bi->chunk_size) * 3 / 5),
          run_bytes_(let_bytes_ * 7 / 6) {
        open(head_);
        const std::vector<uint8_t> sentinel = ft_make_lrow("", {});
        let_->add(sentinel.data());
    }

    // The next posting, in (word, position) order.
    void add(std::string_view word, const FtPosting& p) {
        if (word != word_) {
            flush();
            word_.assign(word);
        } else if (!items_.empty() && items_.back().pos == p.pos) {
            return;
        }
        items_.push_back(p);
        if (items_.size() == static_cast<size_t>(FT_ITEMS_MAX)) flush();
    }

    void finish() {
        flush();
        close();
    }

private:
    void open(uint32_t g) {
        GStore rec;
        if (!get_gstore(g, &rec)) rk_throw(LV_ERROR, ERR_STORE_CREATE);
        let_.emplace(ft_let_kinds, let_copy_store(rec));
    }
    void close() {
        let_->close();
        let_.reset();
        if (ft_bulk_let_hook) ft_bulk_let_hook(++lets_);
    }
    // The pending items as one row of the current word, in the current let
    // or, when that let is full enough, in the next one behind a fence.
    void flush() {
        if (items_.empty()) return;
        check_log_held();
        const uint64_t used = (uint64_t{let_->blk} + 1) * blk_size() - blk_free_bytes(let_->page.data());
        if (used >= let_bytes_ && (word_ != last_word_ || used >= run_bytes_)) {
            close();
            GStore rec;
            const uint32_t g = append_gstore(head_, last_g_, &rec);
            if (g == 0 || g == last_g_) rk_throw(LV_ERROR, ERR_STORE_CREATE);
            last_g_ = g;
            open(g);
            const std::vector<uint8_t> fence = ft_make_lrow(word_, {});
            let_->add(fence.data());
        }
        const std::vector<uint8_t> row = ft_make_lrow(word_, items_);
        let_->add(row.data());
        items_.clear();
        last_word_ = word_;
    }

    uint32_t head_;
    uint32_t last_g_;
    uint64_t let_bytes_, run_bytes_;
    std::optional<LetBuild> let_;
    int lets_ = 0;
    std::string word_, last_word_;
    std::vector<FtPosting> items_;
};

}  // namespace

void build_fullt_index(const Index* idx, const Table* t) {
    BtIndex* bi = static_cast<BtIndex*>(idx->obj);
    if (bi->parti_num * bi->subparti_num != 1) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    if (!t->first_gstores || (t->parti_type && t->parti_num > 1)) {
        if (t->first_gstores) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
        return;
    }
    const uint32_t head = bi->partis[0].first_gstore;
    if (head == 0) return;
    FtPairSort pairs;
    if (read_ft_pairs(idx, t, pairs) == 0) return;
    do_sort(pairs.s);
    sort_begin(pairs.s);
    if (get_next_gstore(head, nullptr) != 0) truncate_gstores(head);
    try {
        FtLetFill fill(bi);
        int len = 0;
        while (const uint8_t* item = sort_next_data(pairs.s, &len)) {
            const size_t w = static_cast<size_t>(len) - FT_PAIR_TAIL;
            FtPosting p;
            std::memcpy(&p.pos, item + w, 8);
            std::memcpy(&p.print, item + w + 8, 8);
            fill.add({reinterpret_cast<const char*>(item), w}, p);
        }
        fill.finish();
    } catch (const RkError&) {
        // A failed build leaves the index empty, as it was made.
        ex_run([&] {
            truncate_gstores(head);
            open_ftidx_parti(bi, 0, head);
        });
        throw;
    }
    open_ftidx_parti(bi, 0, head);
}

}  // namespace zv::access
