// The objects a value cell can own through its value word (object flag set,
// owns-object flag in the capacity word), and their release. The first word
// of every such object tells its kind: a large-object kind for the handles
// of BLOB and CLOB values, a tag of the procedural runtime for its records
// and collections. Releasing a cell (var_release, type_var.h) frees what it
// owns here, recursively.
#pragma once

#include <cstdint>

#include "types/type_var.h"

namespace zv::types {

// Large-object handles: 16 bytes that name a stored object or carry or
// point to the bytes in memory.
enum LobKind : uint32_t {
    LOB_STORED = 34,   // a stored object named by its 64-bit id
    LOB_INLINE = 40,   // the bytes follow the first 8 bytes of the handle object
    LOB_POINTER = 42,  // a pointer to bytes owned elsewhere
    LOB_OWNED = 43,    // a pointer to a copy of the bytes that the value owns
    LOB_AT_CLIENT = 44,  // the bytes are still at the client, which named them
                         // by the 8-byte handle in u.lob_id; only storing the
                         // value reads them, in a stream from the client
};

struct Blob {
    uint32_t kind;
    uint32_t length;
    union {
        uint64_t lob_id;
        char bytes[8];
        const char* ptr;
    } u;
};
static_assert(sizeof(Blob) == 16);

// Tags of the procedural runtime's record and varray objects.
constexpr uint32_t OBJ_RECORD = 1003;
constexpr uint32_t OBJ_VARRAY = 1004;

// The head of every object of the procedural runtime.
struct PlsObj {
    uint32_t tag;
};

// A record object: its member cells follow the head.
struct alignas(8) PlsRecord {
    uint32_t tag;  // OBJ_RECORD
    int16_t count;
};
static_assert(sizeof(PlsRecord) % alignof(ZVVar) == 0);

// A varray object: room for capacity element cells follows the head. slots
// counts the cells in use up to the highest one (deleted elements, which
// are NULL cells, included); count the elements that exist.
struct alignas(8) PlsVarray {
    uint32_t tag;  // OBJ_VARRAY
    int32_t elem_type;
    int32_t capacity;
    int32_t count;
    int32_t slots;
};
static_assert(sizeof(PlsVarray) % alignof(ZVVar) == 0);

inline ZVVar* record_cells(PlsRecord* r) { return reinterpret_cast<ZVVar*>(r + 1); }
inline ZVVar* varray_cells(PlsVarray* a) { return reinterpret_cast<ZVVar*>(a + 1); }

// Frees a large-object handle, with the copy of the bytes that a handle of
// kind 43 owns; the bytes of the other kinds belong elsewhere.
void free_lob_handle(void* handle);
// Releases the cells of a record or varray object (their buffers and the
// objects they own) and then the object itself.
void free_udt_obj(PlsObj* obj);

}  // namespace zv::types
