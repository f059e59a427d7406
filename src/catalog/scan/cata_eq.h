// The equality operators of the catalog cursor's filter. CHAR keys compare
// as catalog names: ASCII case always folded on the tables of databases,
// schemas and users (ids 3 and below), else by the catalog case rule.
// Other types use their own "=" row.
//
// These rows come from the types layer's rows directly until the operator
// registry exists; cata_eq_oper is the one place that then resolves
// through it.
#pragma once

#include <cstdint>

#include "catalog/ns.h"
#include "types/type_var.h"

namespace zv::catalog {

// Tables whose CHAR keys always match without regard to ASCII case.
constexpr uint32_t CATA_ICASE_TABLE_MAX = 3;

// The "=" operator for a key of type type on table table_id; ERR_NO_SUPPORT
// for a type that has none.
const Operator* cata_eq_oper(TypeID type, uint32_t table_id);

// Whether name keys of table table_id are folded to upper case (when
// stored through the setters and when sought through an index).
bool cata_folds_names(uint32_t table_id);
// Folds 'a'..'z' of n bytes to 'A'..'Z' in place.
void cata_fold_upper(char* text, uint32_t n);

}  // namespace zv::catalog
