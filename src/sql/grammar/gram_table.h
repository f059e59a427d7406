// What the grammar actions of the table and domain statements build with,
// in both dialects: the ORGANIZATION, storage and partitioning clauses,
// CREATE TABLE AS, ALTER TABLE items, columns, constraints, domains and
// COMMENT. Errors go through Report as in gram_support.h.
#pragma once

#include "sql/grammar/gram_support.h"

namespace zv::sql {

// The text of X'...' digits replaced in place by the bytes their pairs
// spell; an odd last digit is dropped.
char* hex_to_bytes(char* digits);
// DEFAULT's expression: a bare NULL (no type name) is no default at all.
Node* default_expr(Node* e);
// NOT DEFERRABLE (0) or DEFERRABLE with INITIALLY IMMEDIATE (0) or DEFERRED:
// their union; NOT DEFERRABLE INITIALLY DEFERRED reports ERR_INI_DEFER.
int32_t deferral(int32_t deferrable, int32_t initially, Report how, const SrcLoc& loc);

Node* make_index_org(List* keys);
Node* make_external(char* file_type, char* dir, char* location);
// Storage options: PCTFREE n (at most 90), PCTUSED n (10 to 100), a flag,
// CHUNK SIZE n unit (in range of 32 bits); folded left to right into the
// record of the first option that yields one.
Node* make_pct_free(int32_t n, Report how, const SrcLoc& loc);
Node* make_pct_used(int32_t n, Report how, const SrcLoc& loc);
Node* make_store_flag(uint32_t flag);
Node* make_chunk_size(int32_t n, int32_t unit, Report how, const SrcLoc& loc);
Node* fold_store_props(Node* list, Node* prop);
// PARTITION BY and SUBPARTITION BY: the count is the number of items or
// hash names when they are given.
Node* make_parti(int32_t kind, List* keys, List* items, List* hash_names, int32_t count, int32_t interval);
Node* make_parti_item(char* name, List* values);
// INTERVAL n YEAR or MONTH; n must leave the year bit free.
int32_t parti_interval(int32_t n, bool years, Report how, const SrcLoc& loc);
// CREATE TABLE name [(columns)] AS query: the leftmost SELECT block of the
// query gets the table and its TempKind, and its targets the column names.
Node* mark_create_as(Node* query, char* table, int32_t temp, List* columns, Report how, const SrcLoc& loc);
// A ColumnDef that only names a column.
Node* make_column_name(char* name);

Node* make_alter_table(int32_t action, char* table);
Node* alter_elements(char* table, List* elements, int32_t cascade);
Node* alter_columns(char* table, List* changes, int32_t cascade);
Node* alter_constraints(int32_t action, char* table, List* names, int32_t keep_index, int32_t cascade);
Node* alter_privileges(int32_t action, char* table, int32_t privileges);
Node* alter_partition(int32_t action, char* table, char* partition, int32_t rebuild_index);
Node* add_partition(char* table, char* partition, int32_t parti_kind, List* values);
Node* make_alter_col(char* column, int32_t action, Node* dflt);

Node* make_column_def(char* name, Node* type_name, Node* serial, List* constraints, char* comment);
// IDENTITY: seed and increment 1 when not given.
Node* make_serial(Node* seed, Node* increment);
Node* make_constraint(int32_t kind, Node* expr, List* columns, int32_t enabled);
// Names a ConstraintDef or FkConstraint and returns it.
Node* name_constraint(Node* c, char* name);
// A foreign key; attrs holds the CATTR bits of the table form.
Node* make_fk(char* name, List* columns, char* ref_table, List* ref_columns, char* match, int32_t actions,
              int32_t attrs, int32_t enabled);
Node* make_constraint_prop(int32_t which, char* name, List* columns);
Node* finish_constraint_prop(Node* prop, int32_t enabled, int32_t validate, char* exceptions, int32_t cascade);

Node* make_create_domain(int32_t global, char* name, Node* type_name, List* constraints, char* comment);
// An ALTER DOMAIN; ADD CHECK makes the CHECK constraint of check_expr.
Node* alter_domain(char* domain, int32_t action, char* constraint, Node* dflt, Node* check_expr,
                   int32_t cascade);
Node* make_comment(int32_t kind, char* name, char* comment);

}  // namespace zv::sql
