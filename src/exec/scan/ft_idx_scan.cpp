// The full-text index scan: the pattern evaluated over the index into a
// position table, then the fetch by groups of one global store, as the
// bitmap scan does.
#include "exec/scan/ft_idx_scan.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "access/fulltext/ftidx.h"
#include "access/fulltext/pattern.h"
#include "access/table/table.h"
#include "exec/eval/expr.h"
#include "exec/exec_unsupported.h"
#include "exec/scan/heap_cursor.h"
#include "exec/scan/pos_fetch.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "txn/trans/trans.h"

namespace zv::exec {

namespace {

bool fulltext_ok(const Index* idx) { return idx && idx->kind == IDX_FULLTEXT && idx->obj; }

using Positions = std::vector<uint64_t>;

Positions word_positions(const Index* idx, const std::string& word) {
    Positions out;
    ftidx_get_rowposs(idx, word, out);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// The rows a pattern node may match, sorted and distinct. Postings name a
// superset of the rows holding their words, so AND NOT takes nothing away
// (a posting of a word a row no longer holds would drop the row): its rows
// are the left operand's, and the filter decides. The right side of AND
// and AND NOT is not looked up when the left is empty.
Positions collect(const Index* idx, const TextPattern* p) {
    switch (p->kind) {
    case PatKind::WORD:
    case PatKind::OPTIONAL: return word_positions(idx, p->word);
    case PatKind::MINUS: return collect(idx, p->left.get());
    case PatKind::AND: {
        Positions l = collect(idx, p->left.get());
        if (l.empty() || p->right->kind == PatKind::OPTIONAL) return l;
        const Positions r = collect(idx, p->right.get());
        Positions out;
        std::set_intersection(l.begin(), l.end(), r.begin(), r.end(), std::back_inserter(out));
        return out;
    }
    case PatKind::OR: {
        const Positions l = collect(idx, p->left.get());
        const Positions r = collect(idx, p->right.get());
        Positions out;
        std::set_union(l.begin(), l.end(), r.begin(), r.end(), std::back_inserter(out));
        return out;
    }
    }
    return {};
}

Positions pattern_positions(const Index* idx, const char* text, uint32_t len) {
    const Thd* t = curr_thd();
    const std::unique_ptr<TextPattern> p = parse_text_pattern(t ? t->charset : nullptr, text, len);
    return p ? collect(idx, p.get()) : Positions{};
}

}  // namespace

struct FtIdxScan::Slice {
    SliceHead h;
    Held<PosRun>* run;
};

FtIdxScan::FtIdxScan(const Table* t, const Index* index_, Eval** targets_, int32_t target_count_, Eval* pattern_,
                     Eval* filter_, Eval* post_filter_, bool update_, uint16_t step_, uint8_t side_)
    : TabScan(SCAN_FTIDX, targets_, target_count_, filter_, step_, side_),
      table_id(t ? t->id : 0),
      table(t),
      index(index_),
      pattern(pattern_),
      post_filter(post_filter_),
      cur(targets_, target_count_, filter_, update_, !update_) {
    update = update_;
    keep_block = !update_;
    reserve_slice(sizeof(Slice));
}

void FtIdxScan::init(char* state) {
    std::memset(state + state_off, 0, sizeof(Slice));
    const TransCtl* tr = curr_trans();
    head(state)->word = tr ? tr->cmd_id : 0;
    cur.keep_block = !update;
    cur.init(state);
    if (!table) need_catalog();
    if (!fulltext_ok(index)) rk_throw(LV_ERROR, ERR_IDX_DROPPED);
}

bool FtIdxScan::begin(char* state) {
    if (begin_blocked(state)) return false;
    Slice* s = slice(state);
    head(state)->eod = 0;
    PosRun& run = restart_pos_run(cur, state, s->run);
    ZVVar text{};
    struct Rel {
        ZVVar* c;
        ~Rel() { var_release(c); }
    } rel{&text};
    compute_expr(pattern, &text, state);
    if (!var_is_null(&text)) run.pos = pattern_positions(index, var_data(&text), var_len(&text));
    return open_pos_fetch(cur, state, run, head(state));
}

bool FtIdxScan::next(char* state) {
    if (next_ended(state)) return false;
    return next_pos_row(cur, state, slice(state)->run, head(state), post_filter);
}

void FtIdxScan::pause(char* state) { cur.pause(state); }

void FtIdxScan::stop(char* state) { stop_pos_fetch(cur, state, slice(state)->run); }

void FtIdxScan::clean(char* state) {
    stop(state);
    cur.clean(state);
    head(state)->cells = nullptr;
}

}  // namespace zv::exec
