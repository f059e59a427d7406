// The opened system tables: at start-up every dictionary row becomes a
// catalog table record (CataTable; a FileTable for the three that show the
// server's log files) that lives as long as the process, cached under
// database 1 (by name, and by id unless another system table holds it) as
// a system object. Stored tables are heap tables over the store of their
// slot, with their built-in B-tree indexes (CataIndex, let lists opened)
// and the stores of their large-object columns; virtual tables are hooked
// to their rows maker (a VTable). The records come from cata_mem and are
// never closed or freed.
//
// open_system_tables runs once, on the start-up thread in its transaction,
// before any session; afterwards everything here is read without locks.
#pragma once

#include <cstdint>

#include "catalog/dict/cata_systable.h"

namespace zv::access { struct Table; }
namespace zv::exec { struct VTable; }

namespace zv::catalog {

// In dictionary order, each the Table at the head of its CataTable; null
// until the tables are opened.
extern Table* sys_tables[SYS_TAB_NUM];

// Prints "Open all system tables..." and, when every table is open, "ok".
// Raises what opening an index's let list raises (the store errors).
void open_system_tables();

// The opened system table of that name under the catalog case rule,
// restricted to the schema unless schema_id is 0; null when none (also for
// a null name, or before the tables are opened).
Table* get_sys_table(int32_t schema_id, const char* name);
// The rows maker record of the virtual table at a dictionary position
// (null for a stored table or one read from a file).
const VTable* get_sys_vtable(int pos);

}  // namespace zv::catalog
