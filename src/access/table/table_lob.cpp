// Large-object columns. The large-object stores are not part of this
// server yet: a table without such columns passes untouched, and a change
// of a table that has them is refused rather than storing handles that
// name no object.
#include "access/table/table_lob.h"

#include "access/table/table.h"
#include "runtime/error.h"

namespace {

void refuse_lobs(const Table* t) {
    if (t->lob_num > 0) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
}

}  // namespace

void try_insert_blob(const Table* t, Record*) { refuse_lobs(t); }
void try_update_blob(const Table* t, Record*, Record*) { refuse_lobs(t); }
void try_delete_blob(const Table* t, Record*) { refuse_lobs(t); }
