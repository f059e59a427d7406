// The table of log-record types.
#include "txn/log/xlog_type.h"

namespace zv::txn {

namespace {

// A uint8_t type can't index past 256 entries, and static zeroing leaves name null until
// registration.
XTypeDef types[256];

}  // namespace

// Registering a type again replaces its entry.
void register_xlog_type(uint8_t type, const char* name, XRedoFn redo, XUndoFn undo) {
    types[type] = {name, redo, undo};
}

const XTypeDef& get_xlog_type(uint8_t type) { return types[type]; }

// The length is checked first because the type is read from byte 7.
int redo_xlog_rec(const uint8_t* rec, uint32_t len) {
    if (len < XLOG_HDR_SIZE) return 0;
    const XTypeDef& t = types[xlog_rec_type(rec)];
    if (!t.name) return 0;
    return t.redo ? t.redo(rec, len) : 1;
}

}  // namespace zv::txn
