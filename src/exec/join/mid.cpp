// MidResult: prepare keeps the rows (a table of packed rows, then the
// file); the moves keep the current index and, in the file, the start of
// the current record, from which the neighbouring records are found. Past
// the last row the file position is the end of the file, so that prev
// steps back onto the last record whichever way the end was reached.
#include "exec/join/mid.h"

#include <cstring>

#include "access/row/row_fmt.h"
#include "exec/sort/rows.h"
#include "runtime/error.h"
#include "storage/temp/vfile.h"

namespace zv::exec {

// Stores a child scan's output once and lets a parent walk it in either direction. begin and end
// run prepare when nothing is stored yet, and otherwise only reset the position held here. next
// and prev work out the neighbouring index and file position, pass them to load, and unpack the
// row it finds into the output cells. The index decides where a row lives: below mem_rows in
// table, from there on in file at pos. cur is null while no row is current, which mark and marked
// test before touching a bit.
struct MidResult::Slice {
    SliceHead head;
    uint8_t* marks;
    VFile* file;
    uint8_t** table;
    int64_t count;
    int64_t index;     // -1 before the first row, count after the last
    int64_t pos;       // start of the current record in the file
    int64_t label_index;
    int64_t label_pos;
    const uint8_t* cur;
    ZVVar work;        // the row read from the file
    bool prepared;
};

// A mem_rows of 0 is raised to 1, so the table has at least one slot.
MidResult::MidResult(MemCtx* ctx, Scan* child_, bool marks_, uint32_t mem_rows_)
    : Scan(SCAN_MID_RESULT, child_->targets, child_->target_count, nullptr, 0, 0), child(child_), marks(marks_),
      mem_rows(mem_rows_ ? mem_rows_ : 1) {
    (void)ctx;
    est_rows = child_->est_rows;
    reserve_slice(sizeof(Slice));
}

MidResult::Slice* MidResult::slice(char* state) const { return reinterpret_cast<Slice*>(state + state_off); }

void MidResult::init(char* state) {
    init_slice(state);
    child->init(state);
}

void MidResult::prepare(char* state) {
    Slice* s = slice(state);
    // The pointer array outlives stop, which only empties its slots, so a later prepare reuses it;
    // clean frees it.
    if (!s->table) s->table = static_cast<uint8_t**>(mc_alloc0(curr_mem(), mem_rows * sizeof(uint8_t*)));
    s->count = 0;
    if (child->begin(state)) {
        uint8_t* buf = nullptr;
        uint32_t cap = 0;
        while (child->next(state)) {
            const ZVVar* cells = child->head(state)->cells;
            if (s->count < mem_rows) {
                uint32_t len;
                s->table[s->count++] = make_srow(cells, child->target_count, &len);
                continue;
            }
            if (!s->file && !(s->file = create_vfile(true))) rk_raise(LV_ERROR, ERR_CRE_TMP_FILE);
            // One buffer serves the rows bound for the file: when make_srow returns a different
            // block, the old one is freed and the new one takes its place.
            uint32_t len = cap;
            uint8_t* row = make_srow(cells, child->target_count, buf, &len);
            if (row != buf) {
                if (buf) mc_free_owned(buf);
                buf = row;
                cap = len;
            }
            vf_write_srow(s->file, row);
            ++s->count;
        }
        if (buf) mc_free_owned(buf);
        child->stop(state);
    }
    if (s->file) vf_release_buff(s->file);
    // One bit per row, sized once the count is known: 8 rows give 2 bytes, and no rows still give
    // 1.
    if (marks) s->marks = static_cast<uint8_t*>(mc_alloc0(curr_mem(), static_cast<uint32_t>(s->count / 8 + 1)));
    s->prepared = true;
}

// Marks are left as they are, so a full join can mark rows in earlier passes and look for unmarked
// ones in a later pass.
bool MidResult::begin(char* state) {
    Slice* s = slice(state);
    if (!s->prepared) prepare(state);
    s->head.rows = 0;
    s->index = s->label_index = -1;
    s->pos = s->label_pos = 0;
    s->cur = nullptr;
    return true;
}

void MidResult::load(char* state, int64_t i, int64_t pos) {
    Slice* s = slice(state);
    s->index = i;
    // A table row leaves pos alone, so stepping back out of the file keeps pos at 0, its first
    // record.
    if (i < mem_rows) {
        s->cur = s->table[i];
        return;
    }
    s->pos = pos;
    // A record that does not read back is a damaged file.
    if (pos < 0 || !vf_pread_row(s->file, pos, &s->work)) rk_raise(LV_ERROR, ERR_TUP_DATA);
    s->cur = reinterpret_cast<const uint8_t*>(var_data(&s->work));
}

bool MidResult::next(char* state) {
    Slice* s = slice(state);
    ++s->head.rows;
    // With no rows the first call already ends here, since -1 >= -1.
    if (s->index >= s->count - 1) {
        s->index = s->count;
        s->cur = nullptr;
        if (s->file) s->pos = s->file->size;
        set_cells_null(s->head.cells, target_count);
        return false;
    }
    const int64_t i = s->index + 1;
    // With mem_rows 2 and five rows, index 2 is the record at 0, and index 3 is one skip on from
    // it.
    load(state, i, i < mem_rows ? 0 : i == mem_rows ? 0 : vf_skip_row(s->file, s->pos, 1));
    unpack_srow(s->cur, s->head.cells, target_count);
    return true;
}

bool MidResult::prev(char* state) {
    Slice* s = slice(state);
    if (s->index <= 0) {
        s->index = -1;
        s->cur = nullptr;
        set_cells_null(s->head.cells, target_count);
        return false;
    }
    const int64_t i = s->index - 1;
    // In that example, prev from index 5 skips back from the file's end to row 4.
    load(state, i, i < mem_rows ? 0 : vf_skip_row(s->file, s->pos, -1));
    unpack_srow(s->cur, s->head.cells, target_count);
    return true;
}

bool MidResult::end(char* state) {
    Slice* s = slice(state);
    if (!s->prepared) prepare(state);
    // The label moves too, so a rewind with no newer label returns to the end.
    s->index = s->label_index = s->count;
    s->cur = nullptr;
    if (s->file) s->pos = s->label_pos = vf_seek(s->file, 0, 2);
    return true;
}

void MidResult::label(char* state) {
    Slice* s = slice(state);
    s->label_index = s->index;
    s->label_pos = s->pos;
}

void MidResult::rewind(char* state) {
    Slice* s = slice(state);
    s->index = s->label_index;
    s->pos = s->label_pos;
    s->cur = nullptr;
    if (s->index >= 0 && s->index < s->count) load(state, s->index, s->pos);
}

void MidResult::mark(char* state) {
    Slice* s = slice(state);
    if (!s->marks || !s->cur) return;
    // Row 10 is bit 2 of byte 1.
    s->marks[s->index / 8] = static_cast<uint8_t>(s->marks[s->index / 8] | 1u << (s->index % 8));
}

bool MidResult::marked(char* state) {
    Slice* s = slice(state);
    return s->marks && s->cur && (s->marks[s->index / 8] >> (s->index % 8) & 1);
}

void MidResult::pause(char* state) { vf_release_buff(slice(state)->file); }

void MidResult::stop(char* state) {
    Slice* s = slice(state);
    // count includes the rows in the file, so it is capped at the table's size.
    const int64_t kept = s->count < mem_rows ? s->count : mem_rows;
    for (int64_t i = 0; s->table && i < kept; ++i) {
        mc_free_owned(s->table[i]);
        s->table[i] = nullptr;
    }
    if (s->file) delete_vfile(s->file);
    s->file = nullptr;
    if (s->marks) mc_free_owned(s->marks);
    s->marks = nullptr;
    s->count = s->index = s->pos = 0;
    s->cur = nullptr;
    s->prepared = false;
}

void MidResult::clean(char* state) {
    Slice* s = slice(state);
    child->clean(state);
    // stop frees the rows through the table, so it must run before the table goes.
    stop(state);
    if (s->table) mc_free_owned(s->table);
    s->table = nullptr;
    var_release(&s->work);
    s->work = ZVVar{};
    free_cells(state);
}

}  // namespace zv::exec
