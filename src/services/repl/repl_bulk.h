// Replacing every row of a local table with rows read from a peer, in a
// transaction of its own that holds no log while the rows come: the shape
// shared by a complete snapshot refresh and a whole POLL copy.
//
// Where the bulk path serves the table (catalog/table/cata_tab_fill.h) the
// rows are loaded into new chains, and the indexes built there, while the
// transaction is still read-only; its first change then takes the table in
// X mode and names the new chains in place of the old. Readers see the old
// rows until that commits, and a crash before it leaves the old rows (the
// start-up frees the new chains). Other tables have their rows replaced one
// by one after the read-only part, in the logged transaction.
#pragma once

#include <cstdint>
#include <functional>

#include "services/ns.h"

namespace zv::catalog { struct CataTable; }

namespace zv::services {

struct RowReplace {
    // Locks what the replacement needs and opens the table (IX), in the
    // read-only part; raises when it is gone.
    std::function<catalog::CataTable*()> open;
    // Writes every new row: into chain, a new rows chain of t, or, when
    // chain is 0, in place of t's rows. Raises when the rows cannot be
    // read whole.
    std::function<void(const catalog::CataTable* t, uint32_t chain)> fill;
    // After the rows are in, in the logged part: the progress to keep.
    std::function<void()> done;
};

// Runs r in a transaction of its own (the calling thread has none open):
// committed when it returns, rolled back, with the new chains freed, when
// it raises.
void replace_rows(int32_t db, const RowReplace& r);

}  // namespace zv::services
