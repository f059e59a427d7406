// The procedural runtime's records and collections: the objects a value
// cell owns through its value word (object flag, owned-object flag), their
// release, copy and emptying, and the instructions that make and use them.
//
// Records and varrays are the value layer's objects (types/type_obj.h);
// nested tables and index-by tables are this layer's. Both have two forms
// with one behaviour. Members of a fixed-size scalar type (keys of an
// integer type) start packed (pl_coll_pack.h); a table turns into the
// general form for good when it must hold a value the packed form cannot,
// when an index-by table grows sparse, or when a member's cell is asked
// for. In the general form a nested table keeps its member cells in chunks
// of TAB_CHUNK reached through a directory, so a member's address never
// moves while the table grows; a deleted member keeps its index and carries
// CAP_DELETED. An index-by table keeps pointers to its members sorted by
// key, each member a key cell and a value cell. The growth of both is
// allocated in the context the table was made in.
//
// Everything here runs on the thread of the session that owns the object
// and takes no lock.
#pragma once

#include <cstdint>

#include "pl/ns.h"
#include "runtime/mem.h"
#include "types/type_obj.h"

namespace zv::pl {

using zv::types::PlsRecord;
using zv::types::PlsVarray;

constexpr uint32_t CAP_DELETED = 1u << 31;  // a deleted member of a nested table
constexpr uint32_t OBJ_TAB = 1005;
constexpr uint32_t OBJ_ITAB = 1006;
constexpr int32_t TAB_CHUNK = 1000;

struct PlsPack;

struct PlsTab {
    uint32_t tag;       // OBJ_TAB
    int32_t elem_type;
    int32_t capacity;   // cells held: TAB_CHUNK times the chunks
    int32_t count;      // members not deleted
    int32_t size;       // the last index, deleted members included
    int32_t slots;      // directory slots
    ZVVar** dir;        // the member cells; null while packed
    MemCtx* ctx;        // where the chunks and directory come from
    PlsPack* pack;      // the members 1..size packed; null in the general form
};

struct PlsITabMember {
    ZVVar key;
    ZVVar value;
};

struct PlsITabSlab;

struct PlsITab {
    uint32_t tag;       // OBJ_ITAB
    int32_t elem_type;
    int32_t capacity;   // member slots
    int32_t count;
    int32_t key_type;
    int32_t cursor;     // the member last returned by an iteration, a hint
    PlsITabMember** members;
    MemCtx* ctx;
    // Members come from blocks that grow with the table, so that a
    // member costs no allocation of its own; a removed member waits in
    // spare for the next insert, and the blocks go with the table.
    PlsITabSlab* slabs;     // the newest block, linked to those before
    int32_t slab_left;      // members of the newest block not handed out
    PlsITabMember* spare;   // removed members, linked through their key's value word
    PlsPack* pack;          // the members packed by key; null in the general form
    int32_t key_width;      // bytes of a packed key
};

// A new member of t (NULL key and value), from its blocks; and a member
// removed from t, its cells released, kept for the next.
PlsITabMember* itab_new_member(PlsITab* t);
void itab_drop_member(PlsITab* t, PlsITabMember* m);

// New empty objects in ctx, owned by the caller (free_pl_obj, or a cell
// that owns them); packed when packed is asked for and the types allow it.
PlsTab* make_pls_tab(MemCtx* ctx, int32_t elem_type, bool packed);
PlsITab* make_pls_itab(MemCtx* ctx, int32_t key_type, int32_t elem_type, bool packed);

// Turns a packed nested or index-by table into the general form, the same
// members in cells; anything else is left as it is. Raises when memory runs
// out, the table then unchanged.
void coll_unpack(void* obj);

// Releases a nested or index-by table and everything its members own;
// other objects go to the value layer's free_obj. Null is ignored. The
// value layer calls it for the tags it does not know.
void free_pl_obj(void* obj);
// A deep copy of a record or collection in ctx (member buffers and nested
// objects included; deleted members stay deleted); null for null and for
// objects of other kinds.
void* clone_pl_obj(MemCtx* ctx, const void* obj);

// The cell copy rule: dst (owning nothing) becomes a deep copy of src in
// ctx: an object through clone_pl_obj, bytes longer than 8 in a buffer of
// their own.
void copy_pl_cell(MemCtx* ctx, ZVVar* dst, const ZVVar* src);

// The cell at index i (1..capacity) of a nested table in the general form.
inline ZVVar* tab_cell(const PlsTab* t, int32_t i) {
    return &t->dir[(i - 1) / TAB_CHUNK][(i - 1) % TAB_CHUNK];
}

// Bulk targets (BULK COLLECT and RETURNING ... BULK COLLECT INTO): the
// collection a target cell holds, raising ERR_INTO_NO_TARGET when it
// holds none. coll_empty removes every member, so the next append takes
// index 1; coll_append adds a member after the last (an index-by table's
// key is its member count) and returns its cell: NULL, or a new record of
// fields NULL fields when fields >= 0. A full varray raises ERR_VARRAY_FULL.
void coll_empty(ZVVar* cell);
ZVVar* coll_append(ZVVar* cell, int32_t fields);
// Whether the collection a cell holds keeps its members packed; and the
// append of a value made beforehand (v's storage moves in, v is left
// owning nothing), which keeps the members packed while the value fits.
bool coll_packed(const ZVVar* cell);
void coll_append_value(ZVVar* cell, ZVVar* v);

// The record and collection instructions, INIT_TAB to TRIM_VARRAY_N but
// SET_PARAM: true for those codes.
bool is_coll_op(uint32_t op);
// The plain case of the member reads and writes and EXTEND of packed
// tables (GET_TAB_MEMBER, SET_TAB_MEMBER, GET_ITAB_MEMBER, SET_ITAB_MEMBER,
// APPEND_TAB), run at once: true when it ran; false, with nothing changed,
// for any other case or instruction, which run_coll_op then takes.
bool run_packed_op(uint32_t op, ZVVar* st, int32_t* top);
// Runs one of them: code[*pc] is its first operand word; st and *top are the
// value stack, locals the running routine's slot 0. Raises as the
// instruction says; the stack keeps its invariant (cells at or above the
// top own nothing) also then.
void run_coll_op(uint32_t op, const uint32_t* code, int32_t* pc, ZVVar* st, int32_t* top, ZVVar* locals);

}  // namespace zv::pl
