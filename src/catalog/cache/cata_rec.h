// The records the catalog cache holds: the head every cached schema object
// carries, and the cached rows of databases and schemas, which readers get
// as whole copies. Fixed-size name fields are filled only through
// cata_set_name, which refuses a name that does not fit.
#pragma once

#include <cstddef>
#include <cstdint>

#include "catalog/ns.h"

namespace zv::types { struct CharSet; }

namespace zv::catalog {

// The longest name a catalog name column holds, in bytes.
constexpr int32_t CATA_NAME_MAX = 128;

// The head of every cached schema object (tables, views, procedures,
// packages, sequences, user-defined types). The cache reads these fields
// and never changes them; the object and its name belong to its kind's
// code, which frees the object once it has removed it from the cache.
struct ZVDBObj {
    int32_t obj_id;     // negative for temporary objects
    int32_t db_id;
    int32_t schema_id;
    int32_t owner_id;
    uint64_t row_pos;   // position of the object's row in its system table
    const char* name;
    int32_t obj_type;   // 5 table, 7 procedure, 8 sequence, 9 view, 18 package, 19 type; 0 system table
    bool is_sys;
};

// A database's cached row. Allocated in cata_mem by its loader; once handed
// to the cache, the cache frees it when its keys are deleted.
struct DBInfo {
    int32_t db_id;
    int32_t owner_id;
    char name[128];
    char cs_name[32];
    char time_zone[16];
    const CharSet* charset;  // null when the set is unknown
    bool two_byte_cs;        // the set's narrowest character takes 2 bytes
    bool online;
};

// A schema's cached row; owned like DBInfo.
struct Schema {
    uint32_t db_id;
    uint32_t owner_id;
    uint32_t schema_id;
    char name[128];
};

// Copies the NUL-terminated name into a field of size bytes; a name of size
// bytes or more raises NAME_TOO_LONG naming the limit (size - 1), leaving
// the field as it was.
void cata_set_name(char* field, size_t size, const char* name);
template <size_t N>
void cata_set_name(char (&field)[N], const char* name) {
    cata_set_name(field, N, name);
}

}  // namespace zv::catalog
