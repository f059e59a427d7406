// Log records as the owners of changes see them: the 8-byte header every
// record begins with, the record types, and the table in which each owner
// registers the replay (and undo) function of its types, on which recovery
// dispatches. Placing records in the log is xlog_put.h.
//
// The table is filled at start-up, before recovery, and only read after;
// reading it is thread-safe once filled.
#pragma once

#include <cstdint>
#include <cstring>

#include "txn/ns.h"

namespace zv::txn {

// The header: a u32 position stamp (filled in when the record is placed),
// then a u32 with the record type in its top byte and, below it, the low
// 24 bits of the change stamp of the block the record changes (0 when none).
constexpr uint32_t XLOG_HDR_SIZE = 8;
// A record of L bytes occupies L + 4 bytes of the log (a u16 length on
// each side), so L is at most 65531.
constexpr uint32_t XLOG_REC_MAX = 65531;
// Change stamps are compared modulo 2^24: a record applies to a block when
// its sequence is 1 to XLOG_SEQ_AHEAD - 1 ahead of the block's.
constexpr uint32_t XLOG_SEQ_MASK = 0xFFFFFF;
constexpr uint32_t XLOG_SEQ_AHEAD = 0x400000;

// Record types of the tablespace and data-file changes; the other owners
// add theirs here as they come.
enum XType : uint8_t {
    X_CRE_SPACE = 1,
    X_GROW_DIR = 2,  // new blocks of a system or master space's directory
    X_RENAME_SPACE = 3,
    X_CRE_DFILE = 4,
    X_SET_DFILE = 5,
    X_RENAME_DFILE = 6,
    X_APPEND_FILE = 7,
    X_DROP_DFILE = 8,
    X_INIT_BMP_BLK = 9,
    X_ALLOC_SPACE = 10,
    X_SET_BLK = 11,
    X_NEW_BLK = 12,
    X_CRE_GSTORE = 13,
    X_APPEND_GSTORE = 14,
    X_SAVE_GSTORE = 15,
    X_DROP_GSTORE = 17,
    X_CRE_STORE = 18,
    X_ZERO_STORE = 19,
    X_SAVE_STORE = 20,
    X_LINK_STORE = 21,
    X_DELAY_DROP_STORE = 22,
    X_DROP_STORE = 23,
    X_DROP_STORE1 = 24,
    X_FREE_STORE = 25,
    X_TAKE_BLK = 26,  // an empty block a store takes into use
    X_BLK_COPY = 27,
    X_NEW_HEAP_BLK = 28,  // heap pages and rows
    X_HEAP_BLK_LINK0 = 29,
    X_HEAP_BLK_LINK = 30,
    X_HEAP_INSERT = 31,
    X_HEAP_REPLACE = 32,
    X_HEAP_PART_UPDATE = 33,
    X_HEAP_MKDEL = 34,
    X_HEAP_DEL = 35,
    X_HEAP_UNDEL = 36,
    X_SEQ_VAL = 37,      // a sequence's current value written in place
    X_INIT_OV_BMP = 38,  // overflow values
    X_ALLOC_OV = 39,
    X_SET_OV_DATA = 40,
    X_INIT_LOB_BMP = 41,  // large-object stores
    X_INIT_LOB_META = 42,
    X_ALLOC_LOB = 43,
    X_SET_LOB_CTL = 44,
    X_SET_LOB_IDX = 45,
    X_SET_LOB_DATA = 46,
    X_BTLET_INIT = 47,  // B-tree lets
    X_BTLET_ROOT = 48,
    X_BTLET_INSERT = 49,
    X_BTLET_SPLIT = 50,
    X_BTLET_SPLIT1 = 51,
    X_BTLET_DEL = 52,
    X_IOT_INIT = 53,  // index-organized lets
    X_IOT_INSERT = 54,
    X_IOT_MKDEL = 55,
    X_IOT_DEL = 56,
    X_IOT_UNDEL = 57,
    X_IOT_UPDATE = 58,
    X_RTLET_INIT = 59,  // R-tree lets
    X_RTLET_ROOT = 60,
    X_RTLET_BOUND = 61,
    X_RTLET_NLINSERT = 62,
    X_RTLET_INSERT = 63,
    X_RTLET_SPLIT = 64,
    X_RTLET_DEL = 65,
    X_FT_INIT = 66,  // full-text lets
    X_FT_ROOT = 67,
    X_FT_INSERT_ROW = 68,
    X_FT_APPEND_ITEM = 69,
    X_FT_INSERT_ITEM = 70,
    X_BMP_INIT = 71,  // bitmap lets
    X_BMP_ROOT = 72,
    X_BMP_SET_BIT = 73,
    X_BMP_CLEAR_BIT = 74,
    X_ROW_NUM = 75,      // 'K' a store's row count at commit
    X_VACUUM_BLK = 76,   // 'L' deleted rows removed from a heap page
    X_MVROW_INS = 77,    // 'M' a row of a materialized-view log
    X_CHKPT = 78,        // 'N' checkpoint
    X_FT_DEL_ITEM = 79,  // a posting removed from a full-text let
    X_TRANS_START = 82,  // 'R'
    X_TRANS_END = 83,    // 'S'
    X_REC_ID = 85,       // 'U' the record-id counter moved on
    X_GRP_HEAD = 86,     // 'V' head of a record group
    X_GRP_TAIL = 87,     // 'W' tail of a record group
    X_PAGE_IMAGE = 88,   // 'X' full image of a block
    X_OBJ_STORES = 89,   // store chains a catalog object's transaction may leave unowned
    X_CMD_MARK = 101,    // 'e' start of a command in the undo chain
    X_SP_MARK = 102,     // 'f' savepoint in the undo chain
    X_UNDONE_MARK = 103, // 'g' an undo record of the chain was undone
    X_UNDO_HEAP_INS = 104,
    X_UNDO_HEAP_UPD = 105,
    X_UNDO_PART_UPD = 106,
    X_UNDO_HEAP_DEL = 107,
    X_UNDO_LOB_CTL = 108,
    X_UNDO_LOB_DATA = 109,
    X_UNDO_OV_BMP = 110,  // an overflow bitmap byte a transaction changed
    X_UNDO_OBJ_STORE = 111,  // a store chain made for a catalog object
    X_UNDO_IOT_INS = 112,    // index-organized let rows
    X_UNDO_IOT_UPD = 113,
    X_UNDO_IOT_DEL = 114,
};
// Types from X_UNDO_MIN up are undo records and marks: they continue the
// header with the position of the transaction's previous undo record (u64)
// and its own id (u64).
constexpr uint8_t X_UNDO_MIN = 100;

inline void xlog_set_header(uint8_t* rec, uint8_t type, uint32_t seq) {
    uint32_t stamp = 0, word = static_cast<uint32_t>(type) << 24 | (seq & XLOG_SEQ_MASK);
    std::memcpy(rec, &stamp, 4);
    std::memcpy(rec + 4, &word, 4);
}
inline uint8_t xlog_rec_type(const uint8_t* rec) { return rec[7]; }
inline uint32_t xlog_rec_seq(const uint8_t* rec) {
    uint32_t word;
    std::memcpy(&word, rec + 4, 4);
    return word & XLOG_SEQ_MASK;
}
// Whether a change of sequence seq is still to be applied to a block whose
// change stamp is stamp.
inline bool xlog_seq_ahead(uint32_t seq, uint32_t stamp) {
    uint32_t d = (seq - stamp) & XLOG_SEQ_MASK;
    return d >= 1 && d < XLOG_SEQ_AHEAD;
}

// Replay and undo functions get the record and its length; they return 1
// when the record was applied or had nothing to do, 0 when it failed, and
// check every field against the length before using it.
using XRedoFn = int (*)(const uint8_t* rec, uint32_t len);
using XUndoFn = int (*)(const uint8_t* rec, uint32_t len);

struct XTypeDef {
    const char* name;  // null: the type is not registered
    XRedoFn redo;      // null: roll-forward skips records of the type
    XUndoFn undo;
};

// Registers the functions of a type (start-up).
void register_xlog_type(uint8_t type, const char* name, XRedoFn redo, XUndoFn undo = nullptr);
// The entry of a type (name null when none is registered).
const XTypeDef& get_xlog_type(uint8_t type);
// Replays one record through its type's function: its result, 1 for a type
// without replay, 0 for a record too short or of an unregistered type.
int redo_xlog_rec(const uint8_t* rec, uint32_t len);

}  // namespace zv::txn
