// Sort runs and the external merge. A spill sorts the rows in memory and
// appends them as one run to the result file; do_sort merges the runs in
// pairs, passing between the result file and the second file, until one
// run remains, which is then read in place.
//
// Run records are two-sided, [L][row][L] with L a little-endian u16, so
// that the final run reads both ways; an item's own length word is its
// leading L. For a merge the work blocks are split into two halves, each a
// window onto one input run: load_rows packs whole records into a half's
// blocks (each block's used word counting its bytes), and the merge walks
// them in order, loading the next window when one runs dry.
#include <algorithm>
#include <cstring>

#include "access/row/row_fmt.h"
#include "access/sort/sort_int.h"
#include "runtime/error.h"
#include "storage/temp/vfile.h"

namespace zv::access {

namespace {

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

SortRun* new_run(Sort* s, int64_t start, uint32_t rows) {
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

// One input of a merge: a run, read through a half of the work blocks.
struct MergeInput {
    VFile* file;
    SgaBlock* half;      // first block of the half
    int32_t half_blocks;
    int64_t pos;         // next record in the file not yet loaded
    int64_t end;         // end of the run
    uint32_t left;       // rows of the run not yet loaded
    uint32_t loaded;     // loaded records not yet taken
    SgaBlock* blk;       // read cursor in the half
    uint32_t off;
    const uint8_t* rec;  // current record, or null
};

// Loads whole records of the run into the half, from its first block on,
// until the run or the half is used up: each block is filled with the
// run's next bytes in one read, and a record cut at its end is read again
// into the next block. Returns the records loaded.
uint32_t load_rows(MergeInput* in) {
    SgaBlock* b = in->half;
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
        if (!in->left || k == in->half_blocks) break;
        b = b->chain[0];
        b->used = 0;
    }
    vf_release_buff(in->file);
    // A run whose records do not read back is damaged.
    if (!loaded) rk_raise(LV_ERROR, ERR_TUP_DATA);
    return loaded;
}

// Takes the input's next record into rec (null when the run is done).
void advance(MergeInput* in) {
    if (!in->loaded) {
        in->rec = nullptr;
        if (!in->left) return;
        in->loaded = load_rows(in);
        in->blk = in->half;
        in->off = 0;
    }
    if (in->off >= in->blk->used) {
        in->blk = in->blk->chain[0];
        in->off = 0;
    }
    in->rec = sga_space(in->blk) + in->off;
    in->off += sort_len_word(in->rec) + 4;
    in->loaded -= 1;
}

// What sort_cmp compares: an item from its length word, a row after it.
const uint8_t* rec_key(const Sort* s, const uint8_t* rec) { return sort_kind(s) == SORT_DATA ? rec : rec + 2; }

void write_rec(RunWriter* w, const uint8_t* rec) { w->put(rec, sort_len_word(rec) + 4); }

// Merges runs a and b of src into dst. On equal keys b's record goes first.
void merge_pair(Sort* s, VFile* src, VFile* dst, const SortRun* a, const SortRun* b, SgaBlock* halves[2],
                const int32_t counts[2]) {
    MergeInput in[2] = {{src, halves[0], counts[0], a->start, a->end, a->rows, 0, nullptr, 0, nullptr},
                        {src, halves[1], counts[1], b->start, b->end, b->rows, 0, nullptr, 0, nullptr}};
    RunWriter w(dst);
    advance(&in[0]);
    advance(&in[1]);
    while (in[0].rec && in[1].rec) {
        MergeInput& take = sort_cmp(s, rec_key(s, in[0].rec), rec_key(s, in[1].rec)) < 0 ? in[0] : in[1];
        write_rec(&w, take.rec);
        advance(&take);
    }
    for (MergeInput& rest : in) {
        for (; rest.rec; advance(&rest)) write_rec(&w, rest.rec);
    }
    w.flush();
}

// Copies bytes of src from its position to dst's, in pieces of 8 KB.
void copy_vfile_seg(VFile* dst, VFile* src, int64_t bytes) {
    uint8_t piece[8192];
    while (bytes > 0) {
        const int n = static_cast<int>(bytes < 8192 ? bytes : 8192);
        if (vf_read(src, piece, n) != n) rk_raise(LV_ERROR, ERR_TUP_DATA);
        vf_write(dst, piece, n);
        bytes -= n;
    }
}

// Keeps at most SORT_MERGE_BLOCKS work blocks: the pool blocks right after
// the two own ones go back first.
void try_free_some_sort_mem(Sort* s) {
    SgaBlock* second = s->first->chain[0];
    while (s->blocks > SORT_MERGE_BLOCKS) {
        SgaBlock* b = second->chain[0];
        second->chain[0] = b->chain[0];
        if (b->chain[0]) b->chain[0]->chain[1] = second;
        if (s->last == b) s->last = second;
        free_sga_mem(b);
        s->blocks -= 1;
    }
}

// One pass: the runs of src in pairs into dst; a run without a partner is
// copied. Returns the runs written.
SortRun* merge_pass(Sort* s, VFile* src, VFile* dst, SortRun* runs, SgaBlock* halves[2], const int32_t counts[2]) {
    SortRun* out = nullptr;
    SortRun** tail = &out;
    vf_seek(dst, 0, 0);
    for (SortRun* a = runs; a; a = a->next ? a->next->next : nullptr) {
        sort_check_cancel();
        SortRun* b = a->next;
        SortRun* r = new_run(s, dst->position, a->rows + (b ? b->rows : 0));
        if (b) {
            merge_pair(s, src, dst, a, b, halves, counts);
        } else {
            vf_seek(src, a->start, 0);
            copy_vfile_seg(dst, src, a->end - a->start);
        }
        r->end = dst->position;
        vf_release_buff(src);
        vf_release_buff(dst);
        *tail = r;
        tail = &r->next;
        if (!b) break;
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

}  // namespace

void local_sort(Sort* s) {
    sort_check_cancel();
    sort_slots(s);
    sort_check_cancel();
    open_run_files(s);
    VFile* f = s->files[0];
    SortRun* r = new_run(s, f->position, s->mem_rows);
    SortRun** tail = &s->runs;
    while (*tail) tail = &(*tail)->next;
    *tail = r;
    const bool data = sort_kind(s) == SORT_DATA;
    RunWriter w(f);
    for (uint32_t i = 0; i < s->mem_rows; ++i) {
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
    s->used = 0;
    s->flags |= SORT_SPILLED;
    s->mem_rows = 0;
    s->curr = s->first;
}

void merge_sort_runs(Sort* s) {
    if (s->mem_rows) local_sort(s);
    try_free_some_sort_mem(s);
    int32_t counts[2] = {s->blocks / 2, s->blocks - s->blocks / 2};
    SgaBlock* halves[2] = {s->first, s->first};
    for (int32_t k = 0; k < counts[0]; ++k) halves[1] = halves[1]->chain[0];
    VFile* src = s->files[0];
    VFile* dst = s->files[1];
    vf_seek(dst, 0, 0);
    while (s->runs && s->runs->next) {
        sort_check_cancel();
        SortRun* out = merge_pass(s, src, dst, s->runs, halves, counts);
        free_runs(s, s->runs);
        s->runs = out;
        std::swap(src, dst);
        vf_seek(src, 0, 0);
        vf_seek(dst, 0, 0);
    }
    // The file of the final run is the result; the other goes.
    s->files[0] = src;
    s->files[1] = dst;
    delete_vfile(dst);
    s->files[1] = nullptr;
    s->end = s->runs ? s->runs->end : 0;
    vf_release_buff(src);
    sort_release_memory(s);
    s->win_start = s->win_end = 0;  // the first block held merge data
    spill_rewind(s, false);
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
