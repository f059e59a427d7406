// Internal to the sequences: their SYS_SEQUENCES rows in plain values.
#pragma once

#include <cstdint>
#include <string>

#include "access/row/row_fmt.h"
#include "catalog/seq/cata_seq.h"

namespace zv::catalog {

struct SeqRow {
    int32_t id = 0;
    int32_t schema = 0;
    int32_t owner = 0;
    bool is_sys = false;
    std::string name;
    SeqDef def;       // def.start: CURR_VAL, the first value of the next block
    RowPos row_pos = 0;
};

// Inserts the row of a new sequence (CURR_VAL = def.start); its position.
RowPos write_seq_row(int32_t db, const SeqRow& r, const char* comment);
// The row of sequence id; false when there is none.
bool read_seq_row(int32_t db, int32_t id, SeqRow* out);
// Rewrites the row's values from def (CURR_VAL from def.start).
void update_seq_row_values(int32_t db, int32_t id, const SeqDef& def);
// Deletes the row of sequence id.
void delete_seq_row(int32_t db, int32_t id);

}  // namespace zv::catalog
