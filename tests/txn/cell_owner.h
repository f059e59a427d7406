// A test owner of logged changes, standing in for the row layers: a file
// of 16 u64 cells changed by transactions. Each change logs an undo record
// (the cell's old value, chained to the transaction's undo chain) and a
// redo record (the new value), then writes the cell. The undo of a change
// logs the old value as a redo record and writes it, so that recovery
// after a crash in the middle of a rollback replays it. kill_at ends the
// process, as a crash would, at the kill_at-th replay or undo (0: never).
#pragma once

#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "txn/log/xlog_put.h"
#include "txn/log/xlog_type.h"
#include "txn/trans/trans.h"
#include "txn/trans/trans_xlog.h"

using namespace zv::txn;

namespace zvc {

constexpr uint8_t X_CELL_SET = 90;   // redo: header, u32 cell, u32 unused, u64 value
constexpr uint8_t X_CELL_UNDO = 120; // undo: undo header, u32 cell, u32 unused, u64 old value
constexpr uint32_t CELL_SET_SIZE = 24;
constexpr uint32_t CELL_UNDO_SIZE = 40;
constexpr int CELLS = 16;

constexpr int KILLED = 77;  // the exit status of a kill_at stop

inline int cells_fd = -1;
inline int kill_at = 0;
inline int steps = 0;

inline uint64_t cell(int i) {
    uint64_t v = 0;
    if (::pread(cells_fd, &v, sizeof v, i * 8) != sizeof v) v = 0;
    return v;
}

inline void write_cell(int i, uint64_t v) {
    if (::pwrite(cells_fd, &v, sizeof v, i * 8) != sizeof v) std::abort();
}

inline void step() {
    if (kill_at && ++steps == kill_at) ::_exit(KILLED);
}

inline uint64_t log_cell_set(int i, uint64_t v) {
    uint8_t rec[CELL_SET_SIZE] = {};
    xlog_set_header(rec, X_CELL_SET, 0);
    const uint32_t c = static_cast<uint32_t>(i);
    std::memcpy(rec + 8, &c, 4);
    std::memcpy(rec + 16, &v, 8);
    return reg_redo_item(rec, CELL_SET_SIZE);
}

// The cell and value of a record whose cell number stands at offset at and
// value 8 bytes later; false for a record that does not fit.
inline bool read_cell_rec(const uint8_t* rec, uint32_t len, uint32_t size, uint32_t at, int* cell, uint64_t* v) {
    if (len != size) return false;
    step();
    uint32_t c;
    std::memcpy(&c, rec + at, 4);
    std::memcpy(v, rec + at + 8, 8);
    *cell = static_cast<int>(c);
    return c < CELLS;
}

inline int redo_cell_set(const uint8_t* rec, uint32_t len) {
    int c;
    uint64_t v;
    if (!read_cell_rec(rec, len, CELL_SET_SIZE, 8, &c, &v)) return 0;
    write_cell(c, v);
    return 1;
}

inline int undo_cell(const uint8_t* rec, uint32_t len) {
    int c;
    uint64_t v;
    if (!read_cell_rec(rec, len, CELL_UNDO_SIZE, 24, &c, &v)) return 0;
    log_cell_set(c, v);
    write_cell(c, v);
    return 1;
}

inline void open_cells(const std::string& path) {
    if (cells_fd >= 0) ::close(cells_fd);
    cells_fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
    register_xlog_type(X_CELL_SET, "test cell", redo_cell_set);
    register_xlog_type(X_CELL_UNDO, "test cell undo", nullptr, undo_cell);
}

// A change of the current transaction. written false leaves the cell as it
// was on disk, as a change still in memory at a crash.
inline void set_cell(int i, uint64_t v, bool written = true) {
    TransCtl* t = curr_trans();
    place_due_cmd_mark(t);
    uint8_t rec[CELL_UNDO_SIZE] = {};
    make_undo_hdr(rec, X_CELL_UNDO, XUndoHdr{t->last_undo, t->tid});
    const uint32_t c = static_cast<uint32_t>(i);
    const uint64_t old = cell(i);
    std::memcpy(rec + 24, &c, 4);
    std::memcpy(rec + 32, &old, 8);
    if (const uint64_t pos = reg_redo_item(rec, CELL_UNDO_SIZE)) t->last_undo = pos;
    log_cell_set(i, v);
    if (written) write_cell(i, v);
    t->cmd_wrote = 1;
}

}  // namespace zvc
