// The value cell and the forms of built-in routines. A ZVVar carries one SQL
// value without its type; the TType travels beside it. Every type file
// works on cells with the operations here and offers its routines in the
// five calling forms below.
#pragma once

#include <cstdint>
#include <cstring>

#include "types/ns.h"
#include "runtime/dbc.h"
#include "runtime/mem.h"

namespace zv::types {

// Type ids of the built-in types; None (0) stands for "no type" where a
// routine has none to give. Ids are stored and sent as 32-bit integers.
enum class TypeID : int {
    None = 0,
    Null = 1, Bool = 2, TinyInt = 3, SmallInt = 4, Integer = 5, BigInt = 6,
    Numeric = 7, Float = 8, Double = 9, Date = 10, Time = 11, TimeTz = 12,
    DateTime = 13, DateTimeTz = 14,
    IntervalFirst = 15, IntervalLast = 27,
    RowVersion = 28, Guid = 29, Char = 30, Clob = 32, Binary = 33, Blob = 34,
    Geometry = 35, Point = 36, Box = 37, Polyline = 38, Polygon = 39,
    RowId = 45, RefCur = 1008,
};

// The number of a type id, for tables indexed by id and for the wire.
constexpr int type_num(TypeID t) { return static_cast<int>(t); }

// Length word.
constexpr uint32_t VAR_LEN_MASK = 0x0FFFFFFFu;
constexpr uint32_t VAR_OBJ = 1u << 28;      // a procedural object behind the pointer
constexpr uint32_t VAR_PTR = 1u << 29;      // bytes are where the value word points
constexpr uint32_t VAR_PL_MARK = 1u << 30;  // kept for the procedural runtime
constexpr uint32_t VAR_NOTNULL = 1u << 31;
// Capacity word.
constexpr uint32_t CAP_SIZE_MASK = 0x0FFFFFFFu;
constexpr uint32_t CAP_GLOBAL = 1u << 28;    // held in the procedural runtime's global context
constexpr uint32_t CAP_ASSIGNED = 1u << 29;  // the column is set by an UPDATE
constexpr uint32_t CAP_OWNS_OBJ = 1u << 30;

struct ZVVar {
    uint32_t len;
    uint32_t cap;
    union {
        uint64_t u64;
        int64_t i64;
        int32_t i32;
        int16_t i16;
        int8_t i8;
        uint8_t u8;
        double f64;
        float f32;
        char bytes[8];
        void* ptr;
    } v;
    char* buf;  // owned buffer, from the current memory context
};
static_assert(sizeof(ZVVar) == 24);

inline bool var_is_null(const ZVVar* c) { return !(c->len & VAR_NOTNULL); }
inline uint32_t var_len(const ZVVar* c) { return c->len & VAR_LEN_MASK; }
// The value's bytes, inline or behind the pointer.
inline const char* var_data(const ZVVar* c) {
    return (c->len & (VAR_PTR | VAR_OBJ)) ? static_cast<const char*>(c->v.ptr) : c->v.bytes;
}

inline void var_set_null(ZVVar* c) {
    c->len &= (VAR_OBJ | VAR_PTR | VAR_PL_MARK);
    c->v.u64 = 0;
}

// Writes a fixed-size value inline (n <= 8 bytes); keeps bits 28 and 30.
inline void var_set_fixed(ZVVar* c, const void* bytes, uint32_t n) {
    std::memcpy(c->v.bytes, bytes, n);
    c->len = (c->len & (VAR_OBJ | VAR_PL_MARK)) | VAR_NOTNULL | n;
}

template <class T>
inline void var_set(ZVVar* c, T value) {
    static_assert(sizeof(T) <= 8);
    var_set_fixed(c, &value, sizeof(T));
}

// Reads a fixed-size value. Such values are always inline (their writers
// clear the by-pointer flag), so the value word is read directly, also when
// the procedural runtime left its object flag on the cell.
template <class T>
inline T var_get(const ZVVar* c) {
    static_assert(sizeof(T) <= 8);
    T v;
    std::memcpy(&v, c->v.bytes, sizeof(T));
    return v;
}

// Truth values: one byte, 1 true, 0 false, 0xFF unknown.
constexpr uint8_t BOOL_FALSE = 0, BOOL_TRUE = 1, BOOL_UNKNOWN = 0xFF;

// A comparison result: 0 or 1, or all ones of the first 32 bits for unknown.
inline void var_set_cmp(ZVVar* c, uint8_t truth) {
    uint32_t w = truth == BOOL_UNKNOWN ? 0xFFFFFFFFu : truth;
    var_set_fixed(c, &w, 4);
    c->len = (c->len & ~VAR_LEN_MASK) | 1;
}

// A BOOLEAN function result: the byte followed by three zero bytes.
inline void var_set_bool(ZVVar* c, uint8_t truth) {
    uint32_t w = truth;
    var_set_fixed(c, &w, 4);
    c->len = (c->len & ~VAR_LEN_MASK) | 1;
}

inline uint8_t var_truth(const ZVVar* c) { return c->v.u8; }

// Longest value a cell can describe (28 bits of length).
constexpr uint32_t VAR_MAX_LEN = VAR_LEN_MASK;

// Sets a byte string: inline up to 8 bytes, else in the owned buffer (taken
// from the current context, grown to twice the length when short, the
// capacity capped at VAR_MAX_LEN). A length above VAR_MAX_LEN raises
// ERR_DATA_LEN. The bytes may lie in the cell's own buffer.
void SetStrVar(ZVVar* c, const void* bytes, uint32_t len);
// Copies the head (length word, flag bits, value word); a long value is then
// shared. The destination keeps its own buffer and never owns the object.
// Inline, as the next three: every column a scan delivers passes here.
inline void var_head_copy(ZVVar* dst, const ZVVar* src) {
    dst->len = src->len;
    dst->cap = (dst->cap & CAP_SIZE_MASK) | (src->cap & ~CAP_SIZE_MASK & ~CAP_OWNS_OBJ);
    dst->v = src->v;
}
// Moves all four fields; the source gives up its buffer and object.
void var_move(ZVVar* dst, ZVVar* src);
// Frees an object that a cell owns, and everything the object owns in turn:
// large-object handles and record and varray objects (type_obj.h) here, any
// other object of the procedural runtime through that layer's free_obj
// upcall.
void free_obj(void* obj);
// The owned object's release and the owned buffer's, for the two below.
void var_drop_obj(ZVVar* c);
void var_drop_buf(ZVVar* c);
// Releases the owned object, if any, and clears the flag.
inline void var_release_obj(ZVVar* c) {
    if (c->cap & CAP_OWNS_OBJ) var_drop_obj(c);
}
// Releases the owned object and the owned buffer.
inline void var_release(ZVVar* c) {
    var_release_obj(c);
    if (c->buf) var_drop_buf(c);
}

// The five routine forms.
using OpFn = void (*)(ZVVar* args, ZVVar* result);
using ConvFn = void (*)(ZVVar* src, int mod, ZVVar* dst);
using RawCmpFn = int (*)(const void* a, int alen, const void* b, int blen);
using WireOutFn = void (*)(ZVVar* v, DBC* session);
using AggInitFn = void (*)(void* state);
using AggStepFn = void (*)(void* state, ZVVar* in);
using AggFinalFn = void (*)(void* state);
using AggMergeFn = void (*)(void* state, const void* other);
using AggResultFn = void (*)(void* state, ZVVar* out);

constexpr int AGG_STATE_SIZE = 36;

// Type descriptor, built once at start-up by each type file's builder.
struct TType {
    const char* name;
    TypeID base_id;  // None unless the type is a variant of another
    TypeID type_id;
    int fix_len;  // -1 for variable length
    bool is_lob;
    RawCmpFn cmp;
    WireOutFn out;
};

// A zero-filled descriptor from the catalog context with these fields set;
// a type's builder sets any others.
TType* new_type(const char* name, TypeID type_id, int fix_len, RawCmpFn cmp, WireOutFn out);

// Type modifier: precision << 16 | scale for NUMERIC, length for CHAR and
// BINARY, -1 for none.
inline int make_num_mod(int prec, int scale) { return prec << 16 | scale; }

// Registry records the type files define and the built-in registries list.
// The records are mutable: the registries fill the type slots and numbers
// at start-up.
struct Operator {
    const char* symbol;
    const char* left;    // "" for a prefix operator
    const char* right;
    const char* result;
    const TType* types[3];
    const Operator* commutator;
    const Operator* negator;
    OpFn fn;
    int strategy;
    int number;
};

struct MethodParam {
    const char* type;
    const MethodParam* next;
};

struct Method {
    const char* name;
    const char* result;
    int param_count;
    const MethodParam* params;
    OpFn fn;
    int number;
};

struct Aggre {
    const char* name;
    const char* arg;
    const char* result;
    AggInitFn init;
    AggStepFn step;
    AggFinalFn final;
    AggMergeFn merge;
    AggResultFn result_fn;
    int state_size;
    int number;
};

// The registry rows of one type file, as returned by its get_*_rows().
struct TypeRows {
    Operator* ops;
    int op_count;
    Method* mthds;
    int mthd_count;
    Aggre* aggrs;
    int aggr_count;
};

}  // namespace zv::types
