/*
 * Runs LOAD and RECOMPILE VOCABLE TABLE: both handlers pass one check of right and name before
 * they hand the name to the full-text vocabulary code.
 */
#include "sql/ddl/ddl_vocab.h"

#include "access/fulltext/vocab.h"
#include "catalog/auth/auth_check.h"
#include "runtime/error.h"
#include "sql/ddl/ddl_frame.h"
#include "sql/nodes/sql_nodes.h"

namespace zv::sql {

namespace {

// The right comes first, so a user without it learns nothing about the name. A null name is
// reported as empty text.
void check_vocab_right(const char* name) {
    ddl_check_auth(0, 0, 0, AOBJ_NONE, AUTH_DBA);
    if (!access::is_voc_name(name)) rk_throw(LV_ERROR, ERR_VOC_NAME, name ? name : "");
}

}  // namespace

void ddl_load_vocab(Node* node) {
    const char* name = as_a<LoadVocableStmt>(node)->name;
    check_vocab_right(name);
    // The loader records its failure without raising it.
    if (!access::load_vocable_table(name)) rk_raise(LV_RERAISE, NO_ERR);
}

void ddl_compile_vocab(Node* node) {
    const CompileVocableStmt* s = as_a<CompileVocableStmt>(node);
    check_vocab_right(s->name);
    access::compile_vocable_table(s->name, s->auto_load != 0);
}

}  // namespace zv::sql
