// The SYS_PACKAGES row of a package: written by CREATE PACKAGE, its BODY
// by CREATE PACKAGE BODY, emptied by DROP PACKAGE BODY and by replacing
// the header, read by the loader, marked by recompiles, deleted by
// DROP PACKAGE. Every change runs in the caller's transaction.
#pragma once

#include <cstdint>

#include "pl/ns.h"

namespace zv::pl {

struct PackRow {
    int32_t id = 0;
    int32_t schema = 0;
    int32_t owner = 0;
    char* name = nullptr;  // in the caller's current context
    char* spec = nullptr;  // the CREATE PACKAGE text, UTF-8
    char* body = nullptr;  // the CREATE PACKAGE BODY text; null when none
    bool valid = false;
    bool all_ok = false;
    bool is_sys = false;
};

// The row of id; false when there is none.
bool read_pack_row(int32_t db, int32_t id, PackRow* out);
// Inserts the row of a new package (VALID true, no body) and registers its
// name.
void register_pack(int32_t db, const PackRow& r, const char* comments);
// A new header for an existing package: SPEC replaced, BODY
// emptied; PACK_ID, VALID, ALL_OK, CREATE_TIME and IS_SYS kept, COMMENTS
// too when none is given.
void replace_pack_spec(int32_t db, int32_t id, const char* spec, const char* comments);
// Writes BODY (null: no body) and ALL_OK.
void set_pack_body(int32_t db, int32_t id, const char* body, bool all_ok);
// Writes VALID and ALL_OK.
void set_pack_valid(int32_t db, int32_t id, bool valid, bool all_ok);
// Deletes the row; false when there was none.
bool delete_pack_row(int32_t db, int32_t id);

}  // namespace zv::pl
