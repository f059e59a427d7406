// The opened system tables: at start-up every dictionary row becomes a
// Table that lives as long as the process. Stored tables are heap tables
// over the store of their slot, with their built-in B-tree indexes (let
// lists opened) and the stores of their large-object columns; virtual
// tables are hooked to their rows maker (a VTable), or, for the three that
// show the server's log files, to their file. The records come from
// cata_mem and are never closed or freed.
//
// Virtual tables with a rows maker have table kind 3, the virtual kind.
//
// open_system_tables runs once, on the start-up thread in its transaction,
// before any session; afterwards everything here is read without locks.
#pragma once

#include <cstdint>

#include "catalog/dict/cata_systable.h"

struct Table;
struct VTable;

// In dictionary order; null until the tables are opened.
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
