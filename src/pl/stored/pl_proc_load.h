// Internal to pl/stored: building a cached routine from its row, and the
// dependency rows of what its code uses.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "access/store/store_lsn.h"
#include "pl/stored/pl_stored.h"
#include "runtime/node_list.h"
#include "runtime/thd.h"
#include "sql/analyze/an_cata.h"
#include "types/type_conver.h"

namespace zv::sql::nodes { struct Typenam; }

namespace zv::pl {

using zv::sql::nodes::Typenam;

struct ProcRow;

// An object a routine's code uses: its owner and id.
struct ProcUse {
    int32_t owner;
    int32_t id;
};
using ProcUses = std::vector<ProcUse>;

// Collects what compiles on this thread use while it lives (nested: the
// innermost collects).
struct UsesScope {
    ProcUses* saved;
    explicit UsesScope(ProcUses* uses);
    ~UsesScope();
    UsesScope(const UsesScope&) = delete;
    UsesScope& operator=(const UsesScope&) = delete;
};

// Parses and compiles the row's text as its owner in its schema, in a new
// context of the catalog's memory; uses receives what the code uses. Null
// when it does not compile, the error (ERR_PL_COMPILE with its parse errors
// pending, or what the parser or a service raised below level 19) left
// recorded in the thread. The thread's ids are as they were afterwards.
StoredProc* build_stored_proc(int32_t db, const ProcRow& r, ProcUses* uses);
// The thread's database, user and schema ids switched to an owner's in
// its schema (with the owner's rights loaded), put back on leaving.
struct IdsBack {
    Thd* thd;
    uint32_t db, user, schema;
    IdsBack(Thd* t, int32_t to_db, int32_t owner, int32_t owner_schema);
    ~IdsBack();
    IdsBack(const IdsBack&) = delete;
    IdsBack& operator=(const IdsBack&) = delete;
};

// Collects the tables that %TYPE names while it lives (nested: the
// innermost collects, the outer list comes back on leaving).
struct TypeTables {
    std::vector<int32_t>* saved;
    std::vector<int32_t> saved_list;
    TypeTables();
    ~TypeTables();
    TypeTables(const TypeTables&) = delete;
    TypeTables& operator=(const TypeTables&) = delete;
};

// While it lives, each table the analysis opens (the tables the compiled
// statements read and write) is noted as a use of the compile, so that a
// change of one closes what was compiled and marks it invalid; an outer
// sink still hears of every table. Views and temporary and system tables
// are not noted.
struct TableUses : zv::sql::AnOpenSink {
    zv::sql::AnOpenSink* outer;
    TableUses();
    ~TableUses();
    TableUses(const TableUses&) = delete;
    TableUses& operator=(const TableUses&) = delete;
};

// Collects the sequences the analysed statements take values of and the
// views they read while it lives (the innermost collects).
struct NamedUses {
    std::vector<int32_t>* saved_seqs;
    std::vector<int32_t>* saved_views;
    std::vector<int32_t> ids;
    NamedUses();
    ~NamedUses();
    NamedUses(const NamedUses&) = delete;
    NamedUses& operator=(const NamedUses&) = delete;
};

// A compile as an object's owner in its schema while it lives: the ids
// switched, what the code uses collected into uses (the tables its
// statements read and write among them), the tables that %TYPE names, the
// sequences its statements take values of and the views they read
// collected.
struct AsOwner {
    IdsBack back;
    UsesScope collect;
    TypeTables types;
    TableUses tables;
    NamedUses named;
    AsOwner(int32_t db, int32_t owner, int32_t schema, ProcUses* uses);
    // Notes the tables that %TYPE named, the sequences and the views as
    // uses, with their owners.
    void note_type_tables(int32_t db) const;
};

// How many stand-alone routine compiles are in progress on this thread: a
// package compile that started at another depth is not the innermost
// compile.
size_t compiling_depth();

// What the header of a routine declares: its return type (null for a
// procedure) and its formals.
struct RetType {
    const TType* type = nullptr;
    int32_t mod = -1;
    RoutineParam* args = nullptr;
    int32_t arg_count = 0;
};
// The header of formals args and ret_type, resolved as the thread's user
// in the current context; ERR_TYPE_NO_EXIST for a type that is none.
void read_header(int32_t db, List* args, Typenam* ret_type, RetType* out);
// One type name resolved the same way.
zv::types::DType header_type(int32_t db, Typenam* t);

// Loads of stored code of a database take turns on this node while it
// lives: first the database's load lock, a lock of the lock table (a load
// waiting for a lock that a change holds while the change waits for the
// load lock is then a circle the deadlock check breaks, not a hang), then
// the mutex (threads of one transaction). Loads nest: compiling one unit
// loads the units it uses, within the same hold. The thread has a
// transaction.
struct CodeLoadGuard {
    zv::access::TransLockGuard lock;
    std::lock_guard<std::recursive_mutex> mutex;
    explicit CodeLoadGuard(int32_t db);
};

// A routine whose compile is in progress on this thread (its own calls
// and those of the routines it calls may name it before it is cached).
struct CompilingUnit {
    int32_t db;
    int32_t id;
    int32_t schema;
    int32_t owner;
    const char* name;
    const TType* ret_type;
    int32_t ret_mod;
    const RoutineParam* args;
    int32_t arg_count;
};
// The innermost compile in progress of routine id, or of that name in
// schema when id is 0; null when none.
const CompilingUnit* compiling_unit(int32_t db, int32_t id, int32_t schema, const char* name);

// Compiles def, the tree of a CREATE statement for row r, as build does,
// in the current context; false when it does not compile (the error left
// recorded as there).
bool check_compile(int32_t db, const ProcRow& r, ProcDef* def, ProcUses* uses);
// Raises again the error a failed compile left recorded, as err (a copy
// taken when it failed: catalog work since may have cleared the thread's).
[[noreturn]] void raise_recorded(const ErrState& err);
// Frees a routine that is not (or no longer) cached.
void free_stored_proc(StoredProc* p);

// Writes the dependency rows of routine id (owned by owner) on each use.
void reg_proc_uses(int32_t db, int32_t owner, int32_t id, const ProcUses& uses);

}  // namespace zv::pl
