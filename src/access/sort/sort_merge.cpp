// Sort runs and the external merge. A spill sorts the rows in memory piece
// by piece and appends each piece as a run to the result file. do_sort
// merges every run at once: a heap over the runs' current records picks
// the next, each run read through its own window of the work blocks. With
// more runs than the blocks give windows, passes between the result file
// and the second file first merge the runs in groups, as many as there are
// windows to a group, until few enough remain. The last merge writes one
// run, which the reads then walk in place both ways, or, for a SORT_ONCE
// sort, hands its records to the forward reads as they come.
//
// Run records are two-sided, [L][row][L] with L a little-endian u16, so
// that the final run reads both ways; an item's own length word is its
// leading L. load_rows packs whole records into a window's blocks (each
// block's used word counting its bytes), and the merge walks them in
// order, loading the next window when one runs dry.
#include <algorithm>
#include <cstring>

#include "access/row/row_fmt.h"
#include "access/sort/sort_int.h"
#include "runtime/error.h"
#include "runtime/zv_assert.h"
#include "storage/temp/vfile.h"

namespace zv::access {

namespace {

// Work blocks a window of the last merge of a SORT_ONCE sort holds at
// most; the rest of the sort's blocks go back to the pool while it is read.
constexpr int32_t SORT_STREAM_WINDOW = 4;

// The run files at the first spill; none made, none kept.
void open_run_files(Sort* s) {
    if (s->files[0]) return;
    s->files[0] = create_vfile(true);
    s->files[1] = s->files[0] ? create_vfile(true) : nullptr;
    if (!s->files[1]) {
        cleanup_sort(s);
        rk_raise(LV_ERROR, ERR_CRE_SORT_FILE);
    }
}

SortRun* new_run(Sort* s, int64_t start, int64_t rows) {
    auto* r = static_cast<SortRun*>(mc_alloc0(s->ctx, sizeof(SortRun)));
    r->start = start;
    r->rows = rows;
    return r;
}

void free_runs(Sort* s, SortRun* r) {
    while (r) {
        SortRun* next = r->next;
        mc_free(s->ctx, r);
        r = next;
    }
}

int32_t count_runs(const SortRun* r) {
    int32_t n = 0;
    for (; r; r = r->next) ++n;
    return n;
}

// Gathers run records into pieces of 32 KB, so that the file is written
// a piece at a time rather than a record at a time.
struct RunWriter {
    VFile* file;
    uint32_t used = 0;
    uint8_t buf[32768];

    explicit RunWriter(VFile* f) : file(f) {}
    void put(const uint8_t* bytes, uint32_t n) {
        if (used + n > sizeof buf) flush();
        if (n > sizeof buf) {
            vf_write(file, bytes, static_cast<int>(n));
            return;
        }
        std::memcpy(buf + used, bytes, n);
        used += n;
    }
    void flush() {
        if (used) vf_write(file, buf, static_cast<int>(used));
        used = 0;
    }
};

// Loads whole records of the run into the window, from its first block
// on, until the run or the window is used up: each block is filled with
// the run's next bytes in one read, and a record cut at its end is read
// again into the next block. Returns the records loaded. A load is where
// a cancelled request stops.
uint32_t load_rows(MergeInput* in) {
    sort_check_cancel();
    SgaBlock* b = in->win;
    b->used = 0;
    uint32_t loaded = 0;
    for (int32_t k = 1; in->left; ++k) {
        const int64_t want = std::min<int64_t>(SGA_BLOCK_SIZE - b->used, in->end - in->pos);
        vf_seek(in->file, in->pos, 0);
        uint8_t* base = sga_space(b) + b->used;
        const auto got = static_cast<uint32_t>(vf_read(in->file, base, static_cast<int>(want)));
        uint32_t at = 0;
        while (in->left && at + 2 <= got) {
            const uint32_t rec = sort_len_word(base + at) + 4;
            if (at + rec > got) break;
            at += rec;
            ++loaded;
            --in->left;
        }
        b->used += at;
        in->pos += at;
        if (!in->left || k == in->win_blocks) break;
        b = b->chain[0];
        b->used = 0;
    }
    vf_release_buff(in->file);
    // A run whose records do not read back is damaged.
    if (!loaded) rk_raise(LV_ERROR, ERR_TUP_DATA);
    return loaded;
}

// What sort_cmp compares: an item from its length word, a row after it.
const uint8_t* rec_key(const Sort* s, const uint8_t* rec) { return sort_kind(s) == SORT_DATA ? rec : rec + 2; }

// Takes the input's next record into rec (null when the run is done), with
// its prefix while the merge uses them.
void next_record(const Sort* s, SortMerge* m, MergeInput* in) {
    if (!in->loaded) {
        in->rec = nullptr;
        if (!in->left) return;
        in->loaded = load_rows(in);
        in->blk = in->win;
        in->off = 0;
    }
    if (in->off >= in->blk->used) {
        in->blk = in->blk->chain[0];
        in->off = 0;
    }
    in->rec = sga_space(in->blk) + in->off;
    in->off += sort_len_word(in->rec) + 4;
    in->loaded -= 1;
    // Prefixes order as the compare does, so a heap built on them stays
    // ordered when the merge goes on without them.
    if (m->use_prefix && !sort_prefix_of(m->prefix, rec_key(s, in->rec), &in->prefix)) m->use_prefix = false;
}

// Whether input a's record goes before input b's: by key, and on equal
// keys the later run's first.
bool goes_before(const Sort* s, const SortMerge* m, int32_t a, int32_t b) {
    const MergeInput& x = m->in[a];
    const MergeInput& y = m->in[b];
    if (m->use_prefix) {
        if (x.prefix != y.prefix) return x.prefix < y.prefix;
        if (m->prefix.complete) return a > b;
    }
    const int r = sort_cmp(s, rec_key(s, x.rec), rec_key(s, y.rec));
    return r ? r < 0 : a > b;
}

void sift_down(const Sort* s, SortMerge* m, int32_t i) {
    const int32_t at = m->heap[i];
    for (;;) {
        int32_t c = 2 * i + 1;
        if (c >= m->live) break;
        if (c + 1 < m->live && goes_before(s, m, m->heap[c + 1], m->heap[c])) ++c;
        if (!goes_before(s, m, m->heap[c], at)) break;
        m->heap[i] = m->heap[c];
        i = c;
    }
    m->heap[i] = at;
}

// A merge with room for cap inputs, on the sort so that clean-up frees it.
SortMerge* new_merge(Sort* s, int32_t cap) {
    sort_end_merge(s);
    auto* m = static_cast<SortMerge*>(mc_alloc0(s->ctx, sizeof(SortMerge)));
    s->merge = m;
    m->cap = cap;
    m->in = static_cast<MergeInput*>(mc_alloc0(s->ctx, static_cast<uint32_t>(cap) * sizeof(MergeInput)));
    m->heap = static_cast<int32_t*>(mc_alloc0(s->ctx, static_cast<uint32_t>(cap) * sizeof(int32_t)));
    return m;
}

// Sets m to merge count runs of src from first on, the k-th read through
// the k-th window of per blocks along the chain, and orders the heap on
// their first records.
void start_merge(Sort* s, SortMerge* m, VFile* src, const SortRun* first, int32_t count, int32_t per) {
    ZV_ASSERT(count <= m->cap && int64_t{count} * per <= s->blocks);
    m->n = count;
    m->live = 0;
    m->taken = false;
    m->prefix = sort_prefix_plan(s);
    m->use_prefix = m->prefix.usable();
    SgaBlock* b = s->first;
    const SortRun* r = first;
    for (int32_t k = 0; k < count; ++k, r = r->next) {
        MergeInput& in = m->in[k];
        in = MergeInput{src, b, per, r->start, r->end, r->rows, 0, nullptr, 0, nullptr, 0};
        for (int32_t j = 0; j < per; ++j) b = b->chain[0];
        next_record(s, m, &in);
        if (in.rec) m->heap[m->live++] = k;
    }
    for (int32_t i = m->live / 2; i-- > 0;) sift_down(s, m, i);
}

// The next record of the merge, or null when every run is done. The
// record stays in its window until the next take.
const uint8_t* merge_take(const Sort* s, SortMerge* m) {
    if (m->taken && m->live) {
        const int32_t top = m->heap[0];
        next_record(s, m, &m->in[top]);
        if (!m->in[top].rec) m->heap[0] = m->heap[--m->live];
        if (m->live) sift_down(s, m, 0);
    }
    m->taken = true;
    return m->live ? m->in[m->heap[0]].rec : nullptr;
}

// Gives back pool blocks, those right after the two own ones first, until
// the sort holds at most n blocks (never fewer than its own two).
void keep_blocks(Sort* s, int32_t n) {
    SgaBlock* second = s->first->chain[0];
    while (s->blocks > std::max(n, 2)) {
        SgaBlock* b = second->chain[0];
        second->chain[0] = b->chain[0];
        if (b->chain[0]) b->chain[0]->chain[1] = second;
        if (s->last == b) s->last = second;
        free_sga_mem(b);
        s->blocks -= 1;
    }
}

// One pass: the runs of src merged into dst in groups of at most fan_in,
// the blocks shared out as windows among a group's runs. Returns the runs
// written.
SortRun* merge_pass(Sort* s, SortMerge* m, VFile* src, VFile* dst, SortRun* runs, int32_t fan_in) {
    SortRun* out = nullptr;
    SortRun** tail = &out;
    vf_seek(dst, 0, 0);
    RunWriter w(dst);
    for (const SortRun* a = runs; a;) {
        sort_check_cancel();
        int32_t count = 0;
        int64_t rows = 0;
        const SortRun* b = a;
        for (; b && count < fan_in; b = b->next) {
            ++count;
            rows += b->rows;
        }
        SortRun* r = new_run(s, dst->position, rows);
        *tail = r;
        tail = &r->next;
        start_merge(s, m, src, a, count, s->blocks / count);
        while (const uint8_t* rec = merge_take(s, m)) w.put(rec, sort_len_word(rec) + 4);
        w.flush();
        r->end = dst->position;
        vf_release_buff(src);
        vf_release_buff(dst);
        a = b;
    }
    return out;
}

// Makes the record at pos current, reading it through the window; the
// window is refilled from pos when the record is not wholly in it.
const uint8_t* read_at(Sort* s, int64_t pos) {
    uint8_t* win = sga_space(s->first);
    const auto in_window = [&](int64_t from, int64_t n) { return from >= s->win_start && from + n <= s->win_end; };
    if (!in_window(pos, 2) || !in_window(pos, 4 + sort_len_word(win + (pos - s->win_start)))) {
        VFile* f = s->files[0];
        vf_seek(f, pos, 0);
        const int n = vf_read(f, win, static_cast<int>(std::min<int64_t>(SGA_BLOCK_SIZE, s->end - pos)));
        vf_release_buff(f);
        s->win_start = pos;
        s->win_end = pos + n;
        if (n < 4 || !in_window(pos, 4 + sort_len_word(win))) rk_raise(LV_ERROR, ERR_TUP_DATA);
    }
    const uint8_t* rec = win + (pos - s->win_start);
    s->file_pos = pos;
    s->cur_len = sort_len_word(rec);
    s->cur = rec + 2;
    return s->cur;
}

// Makes the record that ends at e current; the window is refilled to end
// at e when the record is not wholly in it.
const uint8_t* read_before(Sort* s, int64_t e) {
    uint8_t* win = sga_space(s->first);
    const auto start_in_window = [&]() {
        return e - 2 >= s->win_start && e <= s->win_end &&
               e - 4 - int64_t{sort_len_word(win + (e - 2 - s->win_start))} >= s->win_start;
    };
    if (!start_in_window()) {
        VFile* f = s->files[0];
        const int64_t from = std::max<int64_t>(0, e - SGA_BLOCK_SIZE);
        vf_seek(f, from, 0);
        const int n = vf_read(f, win, static_cast<int>(e - from));
        vf_release_buff(f);
        s->win_start = from;
        s->win_end = from + n;
        if (s->win_end != e || !start_in_window()) rk_raise(LV_ERROR, ERR_TUP_DATA);
    }
    return read_at(s, e - 4 - sort_len_word(win + (e - 2 - s->win_start)));
}

const uint8_t* past_end(Sort* s, int64_t index) {
    s->cur = nullptr;
    s->index = index;
    return nullptr;
}

// Writes the slots [from, to), sorted, as one run at the end of the
// result file.
void write_run(Sort* s, uint32_t from, uint32_t to) {
    VFile* f = s->files[0];
    SortRun* r = new_run(s, f->position, to - from);
    SortRun** tail = &s->runs;
    while (*tail) tail = &(*tail)->next;
    *tail = r;
    const bool data = sort_kind(s) == SORT_DATA;
    RunWriter w(f);
    for (uint32_t i = from; i < to; ++i) {
        const uint8_t* row = sort_slot(s, i);
        if (data) {
            // The item's length word leads; the trailing one closes it.
            w.put(row, sort_len_word(row) + 2);
            w.put(row, 2);
            sort_check_cancel();
        } else {
            const uint32_t n = srow_size(row);
            const uint8_t word[2] = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)};
            w.put(word, 2);
            w.put(row, n);
            w.put(word, 2);
        }
    }
    w.flush();
    r->end = f->position;
    vf_release_buff(f);
}

}  // namespace

void sort_end_merge(Sort* s) {
    SortMerge* m = s->merge;
    if (!m) return;
    s->merge = nullptr;
    mc_free(s->ctx, m->heap);
    mc_free(s->ctx, m->in);
    mc_free(s->ctx, m);
}

void local_sort(Sort* s) {
    sort_check_cancel();
    open_run_files(s);
    for (uint32_t from = 0; from < s->mem_rows; from += SORT_PIECE_ROWS) {
        const uint32_t to = std::min(s->mem_rows, from + SORT_PIECE_ROWS);
        sort_slots(s, from, to);
        sort_check_cancel();
        write_run(s, from, to);
    }
    s->used = 0;
    s->flags |= SORT_SPILLED;
    s->mem_rows = 0;
    s->curr = s->first;
}

void merge_sort_runs(Sort* s) {
    if (s->mem_rows) local_sort(s);
    sort_free_slots(s);
    // Every block a window: as many runs as blocks merge in one go. A sort
    // that spilled holding few blocks (its runs cut short, or the pool
    // drawn on by others then) takes more for windows while the pool has
    // them.
    const int32_t runs = count_runs(s->runs);
    for (const int32_t want = std::min(runs, SORT_MERGE_BLOCKS); s->blocks < want;)
        if (!sort_take_pool_block(s)) break;
    keep_blocks(s, SORT_MERGE_BLOCKS);
    const int32_t fan_in = s->blocks;
    SortMerge* m = new_merge(s, fan_in);
    VFile* src = s->files[0];
    VFile* dst = s->files[1];
    while (count_runs(s->runs) > fan_in) {
        SortRun* out = merge_pass(s, m, src, dst, s->runs, fan_in);
        free_runs(s, s->runs);
        s->runs = out;
        std::swap(src, dst);
    }
    const int32_t n = count_runs(s->runs);
    if (s->flags & SORT_ONCE) {
        // The last merge is read as it goes: its windows stay, the rest of
        // the blocks and the second file go.
        const int32_t per = std::min(s->blocks / std::max(n, 1), SORT_STREAM_WINDOW);
        keep_blocks(s, n * per);
        s->files[0] = src;
        s->files[1] = nullptr;
        delete_vfile(dst);
        start_merge(s, m, src, s->runs, n, per);
        s->cur = nullptr;
        return;
    }
    if (n > 1) {
        SortRun* out = merge_pass(s, m, src, dst, s->runs, fan_in);
        free_runs(s, s->runs);
        s->runs = out;
        std::swap(src, dst);
    }
    sort_end_merge(s);
    // The file of the final run is the result; the other goes.
    s->files[0] = src;
    s->files[1] = nullptr;
    delete_vfile(dst);
    s->end = s->runs ? s->runs->end : 0;
    vf_release_buff(src);
    sort_release_memory(s);
    s->win_start = s->win_end = 0;  // the first block held merge data
    spill_rewind(s, false);
}

const uint8_t* stream_read_next(Sort* s) {
    if (s->index >= s->rows) return past_end(s, s->rows);
    const uint8_t* rec = merge_take(s, s->merge);
    if (!rec) return past_end(s, s->rows);
    s->index += 1;
    s->cur_len = sort_len_word(rec);
    s->cur = rec + 2;
    return s->cur;
}

const uint8_t* spill_read_next(Sort* s) {
    const int64_t next = s->index + 1;
    if (next >= s->rows) return past_end(s, s->rows);
    const int64_t pos = next == 0 ? 0 : s->file_pos + s->cur_len + 4;
    s->index = next;
    return read_at(s, pos);
}

const uint8_t* spill_read_prev(Sort* s) {
    const int64_t prev = s->index - 1;
    if (prev < 0) return past_end(s, -1);
    if (prev >= s->rows) return past_end(s, s->rows);
    // The record before is the one that ends where the current one starts,
    // or at the end of the run when coming from past the last row.
    const int64_t e = s->index >= s->rows ? s->end : s->file_pos;
    s->index = prev;
    return read_before(s, e);
}

const uint8_t* spill_read_at(Sort* s, SortPos pos) {
    if (pos.index < 0 || pos.index >= s->rows) return past_end(s, pos.index);
    s->index = pos.index;
    return read_at(s, pos.file_pos);
}

void spill_rewind(Sort* s, bool to_end) {
    s->file_pos = to_end ? s->end : 0;
    s->cur = nullptr;
}

}  // namespace zv::access
