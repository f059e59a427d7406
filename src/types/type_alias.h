// Type aliases: type names clients may write (BOOL, DECIMAL, NVARCHAR2, ...)
// mapped to the names of built-in types, read from "type_map.ini" in the
// setup directory; the grammars translate every type name through them.
//
// Thread safety: xlateSqlType may run on any thread; a reload replaces the
// aliases under an exclusive lock, so a translation never sees them freed.
#pragma once

#include <string>

#include "types/ns.h"

namespace zv::types {

// Longest token of the alias file.
constexpr size_t TYPE_MAP_TOKEN_MAX = 270;

// (Re)loads the aliases from prog_dir + "/../SETUP/type_map.ini", or from
// the file named before, or from "../SETUP/type_map.ini" when neither is
// known. A missing file is created (mode 0600) with the 15 standard
// aliases, one a line. False, with the reason in *why, when the file can be
// neither read nor created or holds a token longer than TYPE_MAP_TOKEN_MAX;
// the aliases are kept then.
bool load_type_maps(const char* prog_dir, std::string* why);

// The target of the first alias equal to name (ASCII case ignored), or name
// itself.
std::string xlateSqlType(const char* name);

}  // namespace zv::types
