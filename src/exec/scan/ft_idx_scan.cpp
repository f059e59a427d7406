// The full-text index scan: the pattern evaluated over the index into a
// position table, then the fetch by groups of one global store, as the
// bitmap scan does, and each fetched row judged from the postings of the
// pattern's words, kept for the execution.
#include "exec/scan/ft_idx_scan.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "access/fulltext/doc_words.h"
#include "access/fulltext/ftidx.h"
#include "access/lob/lob.h"
#include "access/fulltext/pattern.h"
#include "access/table/table.h"
#include "exec/eval/expr.h"
#include "exec/exec_unsupported.h"
#include "exec/scan/heap_cursor.h"
#include "exec/scan/pos_fetch.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "txn/trans/trans.h"
#include "types/type_lob.h"

namespace zv::exec {

std::atomic<uint64_t> ft_rows_decided{0}, ft_rows_read{0};

// An execution's pattern and, per word as written, its postings ascending
// by position (then print), without repeats.
struct FtScanWords {
    std::unique_ptr<TextPattern> tree;
    std::vector<std::pair<std::string, std::vector<FtPosting>>> lists;

    const std::vector<FtPosting>& of(const Index* idx, const std::string& word) {
        for (const auto& [w, l] : lists)
            if (w == word) return l;
        std::vector<FtPosting> ps;
        ftidx_get_rowposs(idx, word, ps);
        const auto lt = [](const FtPosting& a, const FtPosting& b) {
            return a.pos < b.pos || (a.pos == b.pos && a.print < b.print);
        };
        std::sort(ps.begin(), ps.end(), lt);
        ps.erase(std::unique(ps.begin(), ps.end(),
                             [](const FtPosting& a, const FtPosting& b) { return a.pos == b.pos && a.print == b.print; }),
                 ps.end());
        lists.emplace_back(word, std::move(ps));
        return lists.back().second;
    }
};

namespace {

bool fulltext_ok(const Index* idx) { return idx && idx->kind == IDX_FULLTEXT && idx->obj; }

using Positions = std::vector<uint64_t>;

Positions word_positions(FtScanWords& fw, const Index* idx, const std::string& word) {
    Positions out = ft_positions(fw.of(idx, word));
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// The rows a pattern node may match, sorted and distinct. Postings name a
// superset of the rows holding their words, so AND NOT takes nothing away
// (a posting of a word a row no longer holds would drop the row): its rows
// are the left operand's, and each row is judged when fetched. The right
// side of AND and AND NOT is not looked up when the left is empty.
Positions collect(FtScanWords& fw, const Index* idx, const TextPattern* p) {
    switch (p->kind) {
    case PatKind::WORD:
    case PatKind::OPTIONAL: return word_positions(fw, idx, p->word);
    case PatKind::MINUS: return collect(fw, idx, p->left.get());
    case PatKind::AND: {
        Positions l = collect(fw, idx, p->left.get());
        if (l.empty() || p->right->kind == PatKind::OPTIONAL) return l;
        const Positions r = collect(fw, idx, p->right.get());
        Positions out;
        std::set_intersection(l.begin(), l.end(), r.begin(), r.end(), std::back_inserter(out));
        return out;
    }
    case PatKind::OR: {
        const Positions l = collect(fw, idx, p->left.get());
        const Positions r = collect(fw, idx, p->right.get());
        Positions out;
        std::set_union(l.begin(), l.end(), r.begin(), r.end(), std::back_inserter(out));
        return out;
    }
    }
    return {};
}

// What the postings tell of a row: the pattern holds, fails, or only the
// row's text can tell.
enum class Verdict { no, yes, unknown };

// A word on the row at pos whose text has print: no posting of pos, no;
// one made from this text, yes; else unknown.
Verdict judge_word(const std::vector<FtPosting>& ps, uint64_t pos, uint64_t print) {
    auto it = std::lower_bound(ps.begin(), ps.end(), pos, [](const FtPosting& a, uint64_t p) { return a.pos < p; });
    if (it == ps.end() || it->pos != pos) return Verdict::no;
    for (; it != ps.end() && it->pos == pos; ++it)
        if (print >= FT_PRINT_MIN && it->print == print) return Verdict::yes;
    return Verdict::unknown;
}

// The pattern on one row as eval_text_pattern takes it on a row alone
// (x & [w] is x), in three values.
Verdict judge(FtScanWords& fw, const Index* idx, const TextPattern* p, uint64_t pos, uint64_t print) {
    switch (p->kind) {
    case PatKind::WORD:
    case PatKind::OPTIONAL: return judge_word(fw.of(idx, p->word), pos, print);
    case PatKind::AND: {
        const Verdict l = judge(fw, idx, p->left.get(), pos, print);
        if (l == Verdict::no || p->right->kind == PatKind::OPTIONAL) return l;
        const Verdict r = judge(fw, idx, p->right.get(), pos, print);
        return r == Verdict::no ? r : l == Verdict::yes ? r : l;
    }
    case PatKind::MINUS: {
        const Verdict l = judge(fw, idx, p->left.get(), pos, print);
        if (l == Verdict::no) return l;
        const Verdict r = judge(fw, idx, p->right.get(), pos, print);
        if (r == Verdict::yes) return Verdict::no;
        return r == Verdict::no ? l : Verdict::unknown;
    }
    case PatKind::OR: {
        const Verdict l = judge(fw, idx, p->left.get(), pos, print);
        if (l == Verdict::yes) return l;
        const Verdict r = judge(fw, idx, p->right.get(), pos, print);
        return r == Verdict::yes ? r : l == Verdict::no ? r : l;
    }
    }
    return Verdict::unknown;
}

// The print of the current row's text: the indexed column's value, a
// large object read whole.
uint64_t row_print(const Eval* text, const Table* t, const Index* idx, char* state) {
    ZVVar v{};
    struct Rel {
        ZVVar* c;
        ~Rel() { var_release(c); }
    } rel{&v};
    compute_expr(text, &v, state);
    if (var_is_null(&v)) return FT_PRINT_NONE;
    if (t->fields[idx->keys[0]].type_id != static_cast<int32_t>(TypeID::Clob))
        return ft_text_print(var_data(&v), var_len(&v));
    const Blob* h = lob_handle(&v);
    if (!h) return FT_PRINT_NONE;
    ZVVar whole{};
    struct RelWhole {
        ZVVar* c;
        ~RelWhole() { var_release(c); }
    } rel_whole{&whole};
    load_lob_data(h, &whole);
    return var_is_null(&whole) ? FT_PRINT_NONE : ft_text_print(var_data(&whole), var_len(&whole));
}

}  // namespace

struct FtIdxScan::Slice {
    SliceHead h;
    Held<PosRun>* run;
    Held<FtScanWords>* words;
    // Rows decided from the postings and by reading the text since begin,
    // added to the shared counts at stop.
    uint64_t decided, read;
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
    if (s->words) s->words->drop();
    s->words = Held<FtScanWords>::make();
    FtScanWords& fw = s->words->obj;
    ZVVar text_val{};
    struct Rel {
        ZVVar* c;
        ~Rel() { var_release(c); }
    } rel{&text_val};
    compute_expr(pattern, &text_val, state);
    if (!var_is_null(&text_val)) {
        const Thd* t = curr_thd();
        fw.tree = parse_text_pattern(t ? t->charset : nullptr, var_data(&text_val), var_len(&text_val));
        if (fw.tree) run.pos = collect(fw, index, fw.tree.get());
    }
    return open_pos_fetch(cur, state, run, head(state));
}

bool FtIdxScan::next(char* state) {
    if (next_ended(state)) return false;
    Slice* s = slice(state);
    for (;;) {
        if (!next_pos_row(cur, state, s->run, head(state), post_filter)) return false;
        if (!text) return true;
        FtScanWords& fw = s->words->obj;
        const uint64_t pos = s->run->obj.pos[static_cast<size_t>(cur.current(state))];
        switch (judge(fw, index, fw.tree.get(), pos, row_print(text, table, index, state))) {
        case Verdict::yes: ++s->decided; return true;
        case Verdict::no: ++s->decided; continue;
        case Verdict::unknown:
            ++s->read;
            if (filter_passes(recheck, state)) return true;
        }
    }
}

void FtIdxScan::pause(char* state) { cur.pause(state); }

void FtIdxScan::stop(char* state) {
    Slice* s = slice(state);
    if (s->decided) ft_rows_decided.fetch_add(s->decided, std::memory_order_relaxed);
    if (s->read) ft_rows_read.fetch_add(s->read, std::memory_order_relaxed);
    s->decided = s->read = 0;
    stop_pos_fetch(cur, state, s->run);
    if (s->words) s->words->drop();
    s->words = nullptr;
}

void FtIdxScan::clean(char* state) {
    stop(state);
    cur.clean(state);
    head(state)->cells = nullptr;
}

}  // namespace zv::exec
