// Our side of bench_analyze, in a file of its own: the SQL node records
// share names with the catalog headers the database fixture needs.
#pragma once

#include <string>
#include <vector>

#include "runtime/ns.h"
#include "parse_mix.h"

namespace zv::runtime { struct MemCtx; }

using namespace zv::runtime;

// Parses every statement once, and analyses it when analyse is set, as a
// request's statement on the current session and transaction; mem is reset
// after each. False with *err set at the first error.
bool parse_mix_all(MemCtx* mem, const std::vector<const parse_mix::Statement*>& stmts, bool analyse,
                   std::string* err);
