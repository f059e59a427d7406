// The transaction of a bulk row replacement (repl_bulk.h).
#include "services/repl/repl_bulk.h"

#include "catalog/table/cata_tab_fill.h"
#include "catalog/table/cata_tab_open.h"
#include "catalog/table/cata_table.h"
#include "runtime/error.h"
#include "txn/trans/trans.h"

namespace zv::services {

void replace_rows(int32_t db, const RowReplace& r) {
    begin_command(true);
    catalog::CataTable* t = r.open();
    // Asked here, with the table held: it may have changed since the caller looked.
    const bool bulk = catalog::fill_serves(t);
    catalog::TableFill fill;
    if (bulk) {
        fill = catalog::begin_table_fill(db, t);
        try {
            r.fill(t, fill.rows());
            catalog::build_fill_indexes(t, fill);
        } catch (...) {
            catalog::drop_table_fill(fill);
            throw;
        }
    }
    end_command();
    // The transaction's first change: readers of the old rows finish first.
    begin_command(false);
    if (bulk) {
        const auto id = static_cast<int32_t>(t->tab.id);
        catalog::CataTable* x = nullptr;
        try {
            x = open_table(db, id, LOCK_X);
            if (!x) rk_throw(LV_ERROR, ERR_ID_TAB_NO_EXIST, id);
        } catch (...) {
            // Not installed yet: nothing else frees the chains before a restart.
            catalog::drop_table_fill(fill);
            throw;
        }
        catalog::install_table_fill(x, fill);
    } else {
        r.fill(t, 0);
    }
    r.done();
    end_command();
    commit_trans();
}

}  // namespace zv::services
