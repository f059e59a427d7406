// Values of user-defined object and varray types. While a procedure or an
// expression works with one, it is an object of the procedural runtime that
// a value cell owns: a record object with one cell per member, or a varray
// object with one cell per element. Rows store it, and it travels as one
// value, in a packed form that any member can be read from directly:
//
//   record: u16 header (member count n in bits 0-9, the record mark 0x1000,
//           the offset width in bits 13-14: none for one byte, 0x2000 for
//           two, 0x4000 for four)
//   varray: u16 header (element type id in bits 0-11, the width code 0x1000,
//           0x2000 or 0x4000), i16 capacity, i16 slot count n
//   then    an offset table of n entries of the width (entry 0 the data
//           length d, entry k the start of member k in the data) and the d
//           data bytes, member 0 first; all little-endian.
//
// The width follows d: one byte up to 255, two up to 65,534, else four. A
// NULL member packs to no bytes and a member of no bytes reads as NULL; a
// nested record or varray packs to its whole packed form, which a reader
// returns as it stands.
#pragma once

#include <cstdint>

#include "runtime/mem.h"
#include "types/type_obj.h"

namespace zv::types {

// Type ids above the built-in ones name user-defined types.
constexpr int32_t UDT_MIN_TYPE_ID = type_num(TypeID::RowId) + 1;

// Limits of the packed form's fields.
constexpr int32_t UDT_MAX_MEMBERS = 1023;
constexpr int32_t UDT_MAX_ELEM_TYPE = 4095;
constexpr int32_t UDT_MAX_SLOTS = 32767;

// New record and varray objects (type_obj.h) with NULL cells, from ctx;
// freed with free_obj or the context.
PlsRecord* new_udt_record(MemCtx* ctx, int32_t count);
PlsVarray* new_udt_varray(MemCtx* ctx, int32_t elem_type, int32_t capacity);

// The data length d of a record or varray object; 0 for a null pointer or
// another object.
int32_t get_udt_data_len(const PlsObj* obj);
// The whole packed size of a record or varray object. Raises ERR_DATA_LEN
// when the object does not fit the packed form: more than UDT_MAX_MEMBERS
// members, an element type id above UDT_MAX_ELEM_TYPE, more than
// UDT_MAX_SLOTS slots, or a packed size above VAR_MAX_LEN.
uint32_t get_udt_len(const PlsObj* obj);
// Writes the packed form at out, which has room for get_udt_len(obj)
// bytes, and returns its size; raises as get_udt_len does.
int32_t pack_udt_data(const PlsObj* obj, char* out);

// Read one member of a packed record (index from 0) or varray (index from
// 1) of len bytes into result. An index outside the members gives NULL, as
// does an empty member. Members of up to 8 bytes are copied into the value
// word; longer ones are referenced in place (by pointer, not owned), so the
// packed bytes must outlive the result. Whatever object the result owned is
// released first. A packed value whose header or offsets do not fit its
// length raises ERR_TUP_DATA.
void get_object_field(const char* packed, uint32_t len, int32_t index, ZVVar* result);
void get_varray_field(const char* packed, uint32_t len, int32_t index, ZVVar* result);

// A stored object or varray type as SQL statements use it: the type of a
// column, of a constructor's value and of an attribute. The descriptor's
// type id is the type's object id (STORED_UDT_MIN_ID and up, never a
// built-in id nor a kind of the procedural compiler's own types), its name
// "SCHEMA.NAME"; it has no compare function, so values of it are neither
// compared nor sorted. The catalog keeps one per type (get_udt_type,
// catalog/type/cata_udt.h); a value of it is its packed form.
struct UdtAttr {
    const char* name;
    const TType* type;  // a built-in type or another UdtType
    int32_t mod;
};
struct UdtType {
    TType t;
    int32_t kind;          // 1001 object type, 1004 varray
    int32_t db;
    int32_t schema;
    int32_t owner;
    const TType* elem;     // a varray's element type (built-in) and modifier
    int32_t elem_mod;
    int32_t limit;         // a varray's
    int32_t attr_count;    // an object type's attributes, inherited ones first
    const UdtAttr* attrs;
};
constexpr int32_t UDT_KIND_OBJECT = 1001;
constexpr int32_t UDT_KIND_VARRAY = 1004;
// Object ids of a database's schema objects start here (catalog/ids).
constexpr int32_t STORED_UDT_MIN_ID = 0x100000;
// t as a stored type's descriptor, or null when it is none.
inline const UdtType* as_stored_udt(const TType* t) {
    return t && type_num(t->type_id) >= STORED_UDT_MIN_ID ? reinterpret_cast<const UdtType*>(t) : nullptr;
}

// What the unpacker needs to know of a user type, from the catalog cache.
enum class UdtKind { RECORD, VARRAY };
struct UdtShape {
    UdtKind kind;
    int32_t member_count;          // of a record
    const int32_t* member_types;   // of a record: the type id of each member
};
// The catalog gives a type's shape and the procedural runtime its context
// for global values (their upcalls); unpacking a value of a user type while
// they are not built raises ERR_NO_SUPPORT.

// Builds the object of a packed value of type type_id: a varray, or a
// record when the catalog says the type is one; a type id of 0 or below
// reads a varray without asking the catalog. Elements and members of user
// types are unpacked by their own kind, recursively. The object, its nested
// objects and its buffers come from the procedural runtime's global context
// when global is set (and its cells carry the global mark), else from the
// current context. Returns null when the type, or the type of a nested
// value, is not in the catalog cache. Raises ERR_TUP_DATA for a packed
// value that does not fit its length.
PlsObj* unpack_udt_data(bool global, const char* packed, uint32_t len, int32_t type_id);

}  // namespace zv::types
