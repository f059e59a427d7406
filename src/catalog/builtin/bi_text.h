// Text arguments and results of the built-in functions of the catalog
// layer: a CHAR cell as UTF-8, and UTF-8 back into a CHAR result in the
// database character set.
#pragma once

#include <string>

#include "catalog/ns.h"
#include "types/type_var.h"

namespace zv::catalog {

std::string bi_utf8_of(const ZVVar* v);
void bi_set_text(ZVVar* result, const std::string& utf8);

}  // namespace zv::catalog
