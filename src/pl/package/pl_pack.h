// Packages: a named set of variables and routines kept in SYS_PACKAGES as
// two texts, the header (public variables and routine headers)
// and the body (the routines' code, private variables and routines, and
// an initialisation section). Like a stored routine, a package is
// compiled from its texts when it is first opened on a node and cached
// until DDL closes it; nothing compiled is stored.
//
// Every member routine is a unit of its own (a StoredProc whose object is
// the package), called through CALL with the package's id and the
// member's number. Package variables are addressed in code as
// (package id << 12) | index; their values live per session
// (pl_pack_state.h), made on first use by running the package's
// initialisation "$INIT" under the owner's ids. A variable of a record or
// collection type starts as an empty one; a cursor the package declares
// is compiled by each unit that uses it (one the header declares by its
// row type alone, against that type, opened through the package), and
// each session's open cursor is held in a package variable of its own.
//
// Locks: as for stored routines, an open takes the package's catalog lock
// shared for the rest of the transaction and DDL takes it exclusively.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "pl/stored/pl_stored.h"

namespace zv::sql::nodes {
struct PackDecl;
struct PackBody;
struct TypeDef;
struct Typenam;
struct CursorDef;
}

namespace zv::pl {

using zv::sql::nodes::PackBody;
using zv::sql::nodes::PackDecl;
using zv::sql::nodes::TypeDef;
using zv::sql::nodes::Typenam;
using zv::sql::nodes::CursorDef;

// The most variables a package has (header and body together).
constexpr int32_t PACK_MAX_VARS = 4096;

struct PackVar {
    const char* name;
    const TType* type;
    int32_t mod;
    bool is_const;
    bool is_private;  // declared in the body
    Node* init;       // the initial value's expression; null: NULL
    Typenam* type_name;  // as declared
    // A public variable's value as a function without arguments, for
    // queries that name it (package.name); made on first use
    // (pack_getter), null until then.
    StoredProc* getter;
    bool is_cursor;  // holds a cursor's handle: no name reaches it as a variable
};

// A cursor the header or the body declares: its declaration, compiled
// again by every unit that opens it (the package's names innermost), and
// the index of the variable that holds each session's open cursor, so that
// it stays open from call to call. A cursor the header declares by its row
// type alone (CURSOR c RETURN type) keeps that declaration as header: other
// units compile against it and open the cursor through the package's
// opener member; the body's declaration of it (same parameters and row
// type, and the query) becomes decl, which the package's own code uses.
struct PackCursor {
    const char* name;
    CursorDef* decl;
    int32_t var;
    bool is_private;
    CursorDef* header;
};

// A TYPE the header or the body declares: its declaration, a parse tree
// in the package's memory in which the names of the package's earlier
// types are written package.name (so that they mean the same wherever the
// type is named), and for a record or collection type the descriptor that
// stands for it in every unit (null for other types).
struct PackType {
    const char* name;
    TypeDef* decl;
    TType* shared;
    bool is_private;  // declared in the body
};

// An exception the header or the body declares, with its id: the code
// written, else one of its own above every error code (PACK_EXC_BASE, per
// package PACK_MAX_EXCS of them).
struct PackExc {
    const char* name;
    int32_t id;
    bool is_private;
};
constexpr int32_t PACK_EXC_BASE = 0x20000000;
constexpr int32_t PACK_MAX_EXCS = 256;

// A member routine: its StoredProc (obj is the package's record with the
// member's name; unit null until the body defines it) and whether only
// the package's own code may call it.
struct PackMember {
    StoredProc proc;
    bool is_private;
};

struct StoredPack {
    ZVDBObj obj;  // obj_type OBJ_PACKAGE
    MemCtx* mem;  // everything below but the vectors' storage
    std::vector<PackVar> vars;
    std::vector<PackType> types;
    std::vector<PackExc> excs;
    std::vector<PackMember*> members;  // header order, then the body's private ones
    Procedure* init;                   // "$INIT"; null when nothing is initialised
    bool has_body;
    bool body_ok;       // the body compiled (every member it defines)
    bool current_user;  // AUTHID CURRENT_USER
    // The cursors, each with the variable that holds a session's open one.
    std::vector<PackCursor> cursors;
    // The getters, made under the lock in a context of their own (sessions
    // make them while the package is shared).
    std::mutex getter_lock;
    MemCtx* getter_mem;
};

// The package of that id, opened (compiled again when it was closed or
// marked invalid); null when no package has the id. Raises
// ERR_PACK_INVALID when its header does not compile.
StoredPack* open_package(int32_t db, int32_t id);
// By name (schema < 1: as names resolve); null when the name is no
// package's.
StoredPack* open_package(int32_t db, int32_t schema, const char* name);
// Takes the package out of the cache and frees it, after marking every
// session's instance of it stale; with_dependants closes the cached
// objects that use it first.
void close_package(ZVDBObj* obj, bool with_dependants);

// Whether the session may run the package's routines (EXECUTE on the
// package, ownership or the administrator's right).
bool may_execute_pack(const StoredPack* p);

// The public member of p named name whose formals take argc IN
// arguments (the one whose parameter types suit arg_types best, when
// given); null when none.
const PackMember* find_pack_function(const StoredPack* p, const char* name, int32_t argc,
                                     const TType* const* arg_types);

}  // namespace zv::pl
