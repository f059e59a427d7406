// Sequences: the SYS_SEQUENCES row that defines one, and the cached
// Sequence that hands out its values from a block reserved in that row
// (access/seq/seq_cache.h), so that the row is written once per block.
// Values of a block not handed out before the object leaves the cache are
// never handed out. A non-cyclic sequence that reaches a bound raises
// ERR_SEQ_EXHAUSTED rather than repeat a value or leave its bounds.
//
// Locks: opening takes the object's cluster lock ((db << 32) | id) shared,
// held to the end of the transaction; ALTER and DROP take it exclusive, so
// a Sequence reached through an open stays valid for the transaction. Catalog changes run in the caller's transaction.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "catalog/cache/cata_rec.h"

namespace zv::catalog {

struct ObjInfo;

struct Sequence {
    ZVDBObj obj;          // obj_type OBJ_SEQUENCE; row_pos: the SYS_SEQUENCES row
    std::mutex mutex;     // serialises the handing out of values
    int64_t current = 0;  // the value the next NEXTVAL returns
    int64_t max = 0;
    int64_t min = 0;
    int64_t step = 1;
    int32_t cache = 1;    // values per reserved block
    int32_t taken = 0;    // values handed out from the current block
    bool cycle = false;
    bool exhausted = false;  // a non-cyclic sequence passed a bound
    // A serial column's sequence of a temporary table (cata_temp.h): no
    // row, no block reserved, a negative id.
    bool in_memory = false;
    std::string name;
};

// The values a sequence is created or altered with.
struct SeqDef {
    bool cycle = false;
    int64_t start = 1;
    int64_t min = INT64_MIN;
    int64_t max = INT64_MAX;
    int64_t step = 1;
    int32_t cache = 1;
};

// ALTER SEQUENCE change flags.
enum SeqAlterFlag : int32_t {
    SEQ_CHG_CYCLE = 1,
    SEQ_CHG_START = 2,
    SEQ_CHG_MIN = 4,
    SEQ_CHG_MAX = 8,
    SEQ_CHG_STEP = 16,
    SEQ_CHG_CACHE = 32,
};

// DROP modes.
enum SeqDropMode : int32_t { SEQ_DROP_CHECK = 0, SEQ_DROP_CASCADE = 1, SEQ_DROP_SYSTEM = 2 };

// Writes the SYS_SEQUENCES row of a new sequence in schema, registers it
// and caches it (a rollback closes it again). The caller has checked the
// right, holds the name lock and made sure the name is free. Returns the
// new object id.
int32_t cmd_create_sequence(int32_t db, int32_t schema, int32_t owner, const char* name, const SeqDef& def,
                            const char* comment);

// The schema of the sequences behind serial (IDENTITY) columns.
constexpr int32_t SERIAL_SEQ_SCHEMA = 1;
// The values per reserved block of a serial column's sequence.
constexpr int32_t SERIAL_SEQ_CACHE = 100;

// A serial column's sequence: named "$SYS_SEQ_<id>" in schema 1, owned by
// the session's user, marked system (DROP SEQUENCE refuses it). Returns
// its id.
int32_t create_serial_sequence(int32_t db, const SeqDef& def);
// Removes a serial column's sequence (row, registry entry, cached object)
// when its column or table goes; nothing when there is none. No lock,
// right or dependant step: the caller holds the table exclusive.
void cata_drop_serial(int32_t db, int32_t id);
// The next value of a serial column's sequence, found by id in the cache
// (loaded from its row on a miss) and not locked: the table's lock keeps
// the column and its sequence. ERR_SEQ_NO_EXIST when it is gone. A
// negative id is a sequence of a temporary table of the calling session;
// so it is for the lookups below.
int64_t serial_next_val(int32_t db, int32_t id);
// The value the next NEXTVAL of sequence id would return; 0 without one.
int64_t seq_pending_val(int32_t db, int32_t id);

// The sequence a name resolves to (bare or schema-qualified, as
// get_obj_info resolves it), locked shared; null when the name is no
// sequence.
Sequence* open_sequence(int32_t db, int32_t schema, const char* name);
// The sequence of that id, locked shared; null when there is none.
Sequence* open_sequence(int32_t db, int32_t id);

// The next value. Thread-safe: serialised by the sequence's mutex.
int64_t get_next_seq_val(Sequence* s);

// NEXTVAL and CURRVAL at run time, by id: the value taken is remembered in
// the calling thread's session for CURRVAL. ERR_SEQ_NO_EXIST when the
// sequence is gone, ERR_SEQ_NO_CURRVAL when the session took no value yet.
int64_t seq_next_val(int32_t db, int32_t id);
int64_t seq_curr_val(int32_t db, int32_t id);

// ALTER SEQUENCE name (resolved in the session's schema): ERR_SEQ_NO_EXIST,
// ERR_NO_AUTH (alter right), ERR_SEQ_VALUE (maximum below minimum),
// ERR_SEQ_START (current value outside the bounds); a refused change
// leaves the sequence as it was. The next value is taken from a new block.
void cmd_alt_sequence(int32_t db, const char* name, int32_t flags, const SeqDef& def);

// DROP SEQUENCE: ERR_SEQ_NO_EXIST for a name that is no sequence,
// ERR_SEQ_SYS_DROP for a system sequence below mode 2, ERR_NO_AUTH (drop
// right) below mode 2, ERR_SEQ_DEPEND in mode 0 when objects depend on it.
void drop_sequence(int32_t db, const char* name, int32_t mode);
// Removes a sequence whose registry entry is known.
void drop_sequence(int32_t db, const ObjInfo& info);

// Takes the sequence out of the cache and frees it; with_dependants closes
// the objects that depend on it first.
void close_sequence(Sequence* s, bool with_dependants);

}  // namespace zv::catalog
