// Materialised intermediate results: MidResult reads its child once, keeps
// every row, and serves the kept rows by position, forwards (next),
// backwards (prev), from after the last row (end) and back to a labelled
// position (label, rewind), with an optional mark bit per row. A parent
// that reads an input several times (the inner side of a nested-loop
// join, an outer join that remembers matched inner rows) gets its later
// passes without running the child again: begin only repositions until
// stop.
//
// The first mem_rows rows (100000 unless a test says otherwise) stay in
// memory, one packed row each; later rows go to one temporary file in the
// two-sided framing, read one record per move in either direction. Output
// cells refer into the kept row (or the row read from the file): valid
// until the next move.
#pragma once

#include "exec/exec_scan.h"

namespace zv::exec {

constexpr uint32_t SCAN_MID_RESULT = 816;
constexpr uint32_t MID_MEM_ROWS = 100000;

class MidResult : public Scan {
public:
    Scan* child;
    bool marks;
    uint32_t mem_rows;

    MidResult(MemCtx* ctx, Scan* child, bool marks, uint32_t mem_rows = MID_MEM_ROWS);

    void init(char* state) override;
    // Materialises the child at the first begin after init or stop; every
    // begin positions before the first row. Always true.
    bool begin(char* state) override;
    bool next(char* state) override;
    bool marked(char* state) override;
    void mark(char* state) override;
    void label(char* state) override;
    void rewind(char* state) override;
    void pause(char* state) override;
    void stop(char* state) override;
    void clean(char* state) override;
    // Positions after the last row: the next prev gives the last row.
    bool end(char* state);
    // The row before the current one; false before the first.
    bool prev(char* state);

    // Reads and keeps the child's rows.
    void prepare(char* state);

private:
    struct Slice;
    Slice* slice(char* state) const;
    // Makes row index i (read at file position pos when it lies in the
    // file) the current row.
    void load(char* state, int64_t i, int64_t pos);
};

}  // namespace zv::exec
