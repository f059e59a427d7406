// The keys of the catalog cache. Every key starts with a kind tag and uses
// '|' between its parts; numbers are decimal. While the catalog case rule
// folds names (g_cata_fold_case), the name parts marked "folded" below get
// 'a'..'z' turned into 'A'..'Z', so a name is found whatever its case.
//
//   T1|NAME||            database by name (folded)
//   T01|0|??|ID          database by id
//   T2|DB|NAME|          schema by name (folded)
//   T02|DB|??|ID         schema by id
//   T3|DB|SCHEMA|NAME    schema object by name (folded)
//   T03|DB|??|ID         schema object by id (temporary tables: only this)
//   T5|NAME(TYPE,TYPE,)  resolved built-in function (name folded, type names as spelled)
//   T6|LEFT|OP|RIGHT     resolved operator (all folded; a missing type is empty)
//   T7|FROM|TO|          resolved conversion (folded)
//   T8|NAME|TYPE|        resolved aggregate (folded)
//   T9|DB|FIRST|SECOND   notify item (folded; a missing name is empty)
//
// A name part longer than CATA_NAME_MAX bytes, or a key that would not fit
// CATA_KEY_SIZE, raises NAME_TOO_LONG naming the limit. A null name is an
// empty part.
#pragma once

#include <cstdint>

#include "catalog/cache/cata_hash.h"

namespace zv::runtime { struct List; }

namespace zv::catalog {

constexpr uint32_t CATA_KEY_SIZE = 1024;

struct CataKey {
    char text[CATA_KEY_SIZE];
    uint32_t len;
};

CataKey key_db_name(const char* name);
CataKey key_db_id(int32_t id);
CataKey key_schema_name(int32_t db, const char* name);
CataKey key_schema_id(int32_t db, int32_t id);
CataKey key_obj_name(int32_t db, int32_t schema, const char* name);
CataKey key_obj_id(int32_t db, int32_t id);

// The same id key for a lookup, with its hash worked out while it is
// written and without CataKey's kilobyte: every open of a table looks the
// table up by id.
struct CataIdKey {
    char text[32];  // "T03|" and two numbers of up to 11 characters
    uint32_t len;
    uint32_t hash;  // cata_key_hash of text, read unsigned
};
CataIdKey key_obj_id_hashed(int32_t db, int32_t id);
// arg_types: a list of TType pointers.
CataKey key_method(const char* name, const List* arg_types);
CataKey key_operator(const char* left, const char* op, const char* right);
CataKey key_convert(const char* from, const char* to);
CataKey key_aggr(const char* name, const char* type);
CataKey key_notify(int32_t db, const char* first, const char* second);

}  // namespace zv::catalog
