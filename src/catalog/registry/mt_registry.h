// The registry of built-in functions: every scalar function SQL text or
// procedure code can call by name (ABS, SUBSTR, TO_CHAR, NEXTVAL ...) is
// one Method row per overload of a compiled-in table. At start-up the rows
// get their type descriptors and bodies, are put in order by name and
// numbered 1 to BUILDIN_MTHD_COUNT; afterwards the registry answers which
// row applies to a name and argument types, and which row has a number.
//
// The bodies are the value types' own routines and the catalog's file and
// message functions (catalog/builtin). A row whose routine does not exist
// yet calls op_not_supported (op_registry.h), which raises
// ERR_NO_SUPPORT: no row is without a body.
//
// Thread safety: init_buildin_mthds runs once, before worker threads; the
// rows are read-only afterwards and every lookup may run on any thread
// without a lock. Rows live as long as the process.
#pragma once

#include <cstdint>

#include "catalog/ns.h"
#include "types/type_var.h"

namespace zv::runtime { struct List; }

namespace zv::catalog {

// Prepares the registry; called once at start-up, after the type table and
// init_buildin_ops. The order of names follows the catalog case rule of
// that moment (g_cata_fold_case), which every node of a cluster shares.
void init_buildin_mthds();

// The row that applies to name (compared under the catalog case rule) and
// args, a List of argument TType pointers (null for no arguments). Each
// row with as many parameters as there are arguments scores 1 plus, per
// argument, 100 for the parameter's very type id, 10 for a NULL argument,
// else the cost of the implicit conversion (get_conver_core); a row with an
// argument that does not convert is dropped. The best score wins; null when
// no row fits. Raises ERR_MTHD_AMBIGUOUS (the name) when several rows reach
// the best score.
const Method* get_method(const char* name, const List* args);
// The row numbered id (1 to BUILDIN_MTHD_COUNT), as numbered on every node
// running this program with the same catalog case rule; an id out of range
// is a caller's bug.
const Method* get_method(int32_t id);
int32_t buildin_mthd_count();

// The type descriptors of a row: the result, then each parameter.
const TType* mthd_result_type(const Method* m);
const TType* mthd_param_type(const Method* m, int i);

// Compares two function names as the registry orders them: byte by byte as
// signed bytes, A-Z folded to lower case when fold is set, a prefix before
// the longer name. Negative, zero or positive.
int mthd_name_cmp(const char* a, const char* b, bool fold);

}  // namespace zv::catalog
