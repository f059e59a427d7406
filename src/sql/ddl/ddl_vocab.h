// LOAD VOCABLE TABLE 'name' and RECOMPILE VOCABLE TABLE 'name' [AUTO LOAD]:
// a vocabulary of the vocabulary directory loaded into the server's shared
// registry, or its source compiled into its vocabulary file (and loaded).
// Both need the DBA right (ERR_NO_AUTH): they read and write the server's
// own files and fill memory that lives as long as the server. The name is
// an identifier (ERR_VOC_NAME), so no file outside the directory is named.
// A vocabulary already loaded keeps serving until the server restarts,
// even when compiled again.
#pragma once

namespace zv::runtime { struct Node; }

#include "sql/ns.h"

namespace zv::sql {

void ddl_load_vocab(Node* stmt);
void ddl_compile_vocab(Node* stmt);

}  // namespace zv::sql
