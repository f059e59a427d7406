// Calls between compiled units: how code names a routine it calls, and the
// entries through which the stored side lends its routines to the
// compiler and the interpreter.
//
// A routine declared in a block (a nested routine) is part of its caller's
// image and is called by LCALL with its entry index. Any other routine is a
// unit of its own: the compiler asks resolve_routine for the routines a
// called name may stand for, picks one by its arguments, and writes CALL
// with a RoutineRef (in the caller's image context) as its two-word
// operand. Both calls push the same call frame: the arguments the caller
// pushed become the callee's first slots (its ADJ_SP), a procedure leaves
// one NULL cell where they were and a function its value.
//
// Argument cells: an IN formal gets the value converted to its type; an OUT
// or IN OUT formal given an assignable variable gets a reference to it
// (L_REF), which the callee reads and writes through; a formal with a
// default that the call leaves out gets the default compiled at the call
// site. The callee's own defaults are therefore in the RoutineParam list,
// as parse trees of the callee's text.
#pragma once

#include <cstdint>

#include "pl/code/pl_code.h"

namespace zv::runtime { struct Node; }
namespace zv::sql::nodes {
struct TypeDef;
struct CursorDef;
}

namespace zv::pl {

// How compiled code names a routine it calls. For a stored routine: its
// schema and object ids, the overload number among routines of the same
// name (0 for a stand-alone routine; a package member: the package's id
// and the member's number from 1) and the unit, null until resolved. name
// is the qualified name the listing and messages show.
struct RoutineRef {
    uint32_t schema_id;
    uint32_t obj_id;
    uint32_t overload;
    const char* name;
    const Procedure* unit;
};

// The type id of a table%ROWTYPE formal or result in a stored routine's
// header: its type's name is the table's "schema.table", and each compile
// that calls the routine takes that table's row record for it.
constexpr int32_t TABLE_ROW_TYPE = 1002;
// The type id of a formal or result of a stored type (an object, varray or
// nested-table type) in a stored routine's header: its type's name is the
// type's "SCHEMA.NAME", and each compile that calls the routine takes its
// own descriptor of that type for it, so that values pass between units.
constexpr int32_t STORED_TYPE_REF = 1007;
// Such a header type: the descriptor and the stored type's object id.
struct StoredTypeRef {
    TType t;
    int32_t id;
};
// t's stored type's object id when t is a STORED_TYPE_REF, else 0.
inline int32_t stored_ref_id(const TType* t) {
    return t && type_num(t->type_id) == STORED_TYPE_REF ? reinterpret_cast<const StoredTypeRef*>(t)->id : 0;
}

// A formal parameter as a caller binds it. mode is the parser's ArgMode
// (1 IN, 2 OUT, 3 IN OUT); def is the default expression (null: none), a
// parse tree that stays alive while the compilation that asked runs.
struct RoutineParam {
    const char* name;
    const TType* type;
    int32_t mod;
    uint32_t mode;
    Node* def;
};

// One routine a called name may stand for: its reference, its formals in
// order and its return type (null for a procedure).
struct RoutineCand {
    RoutineRef ref;
    const RoutineParam* params;
    int32_t param_count;
    const TType* ret_type;
    int32_t ret_mod;
};

// Finds the stored routines a called name stands for: parts are the
// dotted name's parts (1 to 3), the caller's memory context holds what it
// returns. Writes at most max candidates to out (the overloads of the
// name) and returns how many it found, 0 when the name is not a stored
// routine. It records the compiling unit's dependency on each routine it
// returns and raises what the catalog raises; the caller picks by
// argument count and raises the unknown-routine error for 0.
using ResolveRoutineFn = int32_t (*)(const char* const* parts, int32_t part_count, RoutineCand* out, int32_t max);

// Before CALL pushes a frame for ref: the unit to run now, opened (and
// compiled again when it was invalidated) and with the caller's right to
// execute it checked; raises the refusal. The returned unit is also left
// in ref->unit.
using OpenRoutineFn = const Procedure* (*)(RoutineRef* ref);

// A stored type as compiled code uses it: its object id, its kind (1001
// an object type, 1004 a varray, 1005 a nested table) and its name. A
// collection's element is a built-in type (elem, elem_mod) or a stored
// type (elem null, elem_name its schema.name); a varray has its limit. An
// object type comes as its declaration's text (spec) and its body's (null
// when none), whose type names resolve in the type's schema (schema, by
// id schema_id); its methods run with its owner's rights (owner).
struct StoredTypeInfo {
    int32_t id;
    int32_t kind;
    const TType* elem;
    int32_t elem_mod;
    int32_t limit;
    const char* name;
    const char* elem_name;
    const char* spec;
    const char* body;
    const char* schema;
    int32_t schema_id;
    int32_t owner;
};

// Finds the stored type a type name (name or schema.name) stands for:
// false when there is none. It records the compiling unit's dependency on
// the type and raises what the catalog raises; the name of out lives in
// the caller's memory context.
using ResolveTypeFn = bool (*)(const char* name, StoredTypeInfo* out);

// A package variable as compiled code names it: its address (the
// package's id shifted left by 12, or'ed with the variable's index, so
// always above 4095), its type and whether it is a constant.
struct PackVarRef {
    int32_t addr;
    const TType* type;
    int32_t mod;
    bool read_only;
};

// The package variable a name stands for: parts 1 (a variable of the
// package being compiled), 2 (package.variable) or 3
// (schema.package.variable). False, with nothing written or recorded,
// when the name is none; raises what the catalog raises. The compiling
// unit records its dependency on the package.
using ResolvePackVarFn = bool (*)(const char* const* parts, int32_t part_count, PackVarRef* out);

// A type declared in a package (its header, or inside the package's own
// code also its body), as code names it: parts as for package variables.
// The package's side finds the declaration and calls resolve with it while
// the package's names are the innermost ones, so that the names inside it
// mean what they mean in the package. shared stands for a record or
// collection type in every unit that names it, so that values pass between
// the package's members and their callers; it is null for any other type
// (a subtype, a REF CURSOR type). False, nothing called, when the name is
// no package type.
using PackTypeFn = void (*)(zv::sql::nodes::TypeDef* decl, const TType* shared, void* arg);
using ResolvePackTypeFn = bool (*)(const char* const* parts, int32_t part_count, PackTypeFn resolve, void* arg);
// A cursor declared in a package, as code names it (parts as for package
// variables): the package's side calls resolve with its declaration and
// the address of the package variable that holds each session's open
// cursor, while the package's names are the innermost ones, so that the
// query means what it means in the package; full_name is the cursor's
// SCHEMA.PACKAGE.CURSOR. False, nothing called, when the name is no
// package cursor the compiling code may use.
using PackCursorFn = void (*)(zv::sql::nodes::CursorDef* decl, int32_t addr, const char* full_name, void* arg);
using ResolvePackCursorFn = bool (*)(const char* const* parts, int32_t part_count, PackCursorFn resolve, void* arg);
// The id of the exception a package declares under that name
// (package.name or schema.package.name; inside the package's own code also
// the plain name): the same in every unit, so that one unit catches what
// another raises. -1 when the name is none.
using ResolvePackExceptionFn = int32_t (*)(const char* name);

// The running session's cell of package variable addr: the session's
// instance of the package is made on first use (the package's
// initialisation running then). The cell is marked CAP_GLOBAL: a store
// into it copies the value into pack_mem, never moves a buffer of the
// running statement there.
using PackVarCellFn = ZVVar* (*)(uint32_t addr);
using PackMemFn = MemCtx* (*)();
// Called where none of the session's code runs (an outermost call
// begins): package values the session set aside may be freed.
using SafePointFn = void (*)();
// Whether the code of package id runs with its definer's rights, and then
// as which user in which schema; false for one with the caller's rights
// (or none by that id).
using PackDefinerFn = bool (*)(int32_t id, uint32_t* owner, uint32_t* schema);

// DYNA_EXEC: calls the stored routine named name (UTF-8, resolved as
// object names are) with the n USING pairs at pairs (value, INTEGER type
// id; pl/code/pl_dyn_words.h), leaving its INTEGER status (NULL for a
// procedure) in result. The caller's EXECUTE right is checked before any
// argument is pushed.
using DynaExecFn = void (*)(const char* name, ZVVar* pairs, int32_t n, ZVVar* result);
// DYNA_TSQL: compiles the TSQL text sql (UTF-8) as the body of a
// temporary procedure with the parameter declarations decl (null: none)
// and runs it once with the n argument cells at args, whose type ids are
// the n cells after them; an OUTPUT argument is a reference cell.
using ExecTsqlFn = void (*)(const char* sql, const char* decl, ZVVar* args, int32_t n);

// How well an argument of type actual suits a formal parameter of type
// formal (out: an OUT or IN OUT one), for choosing among overloads: 100 for
// its own type, 50 for NULL, else the implicit conversion's score (an OUT
// formal takes only its own type); 0 when it does not suit. An argument
// whose type is not known suits any formal a little (1): the call's
// compilation then says what is wrong with it.
int32_t arg_match_score(const TType* formal, bool out, const TType* actual);

// The entries the stored side fills (null until then). Without
// resolve_routine every called name that is not a nested routine is
// unknown; without open_routine CALL runs ref->unit as it is (raising the
// invalid-pointer error when it is null and the unusable-routine error
// when it is not valid); without the dynamic entries their instructions
// raise ERR_NO_SUPPORT. Without the package entries no name is a package
// variable.
struct PlRoutineEntries {
    ResolveRoutineFn resolve_routine;
    OpenRoutineFn open_routine;
    ResolvePackVarFn resolve_pack_var;
    PackVarCellFn pack_var;
    PackMemFn pack_mem;
    SafePointFn pack_safe_point;
    ResolveTypeFn resolve_type;  // without it no stored type is known
    DynaExecFn dyna_exec;
    ExecTsqlFn exec_tsql;
    // Whether the code compiling now is the server's own (an installed
    // package): only it may bind the built-in routines, whose parameter
    // lists a declaration must match exactly. Null: no code may.
    bool (*compiling_sys_code)();
    ResolvePackTypeFn resolve_pack_type;  // without it no package type is known
    ResolvePackExceptionFn resolve_pack_exception;  // without it none is known
    ResolvePackCursorFn resolve_pack_cursor;  // without it no package cursor is known
    PackDefinerFn pack_definer;  // without it package cursors open with the caller's rights
};
extern PlRoutineEntries g_pl_routines;

}  // namespace zv::pl
