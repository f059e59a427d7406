// FROM analysis: raw FROM items (named tables, sub-selects, joins) become
// the query's Relation records. Tables are opened under the transaction's
// intention lock (IS for a SELECT, IX otherwise), sub-selects are analysed
// as sub-queries, and joins get their column lists with USING and NATURAL
// columns merged. The name matching by which the rest of the analysis
// finds a FROM relation from a dotted name lives here too.
#pragma once

#include <cstdint>

#include "sql/nodes/sql_nodes.h"

namespace zv::sql {

// How a statement uses the relations it opens.
enum RelMode : int { REL_READ = 0, REL_INSERT = 1, REL_UPDATE = 2, REL_DELETE = 3 };

// Appends the relations of the raw FROM items to q's FROM list, refusing a
// name or alias that an earlier item already gave (ERR_NAME_CONFLICT).
void parse_from_clause(Query* q, List* items, int mode);
// The relation of one raw FROM item; null for a tag it does not know.
Relation* parse_relation(Query* q, Node* item, int mode);
// The ANDed "=" comparisons of the paired column references (null for no
// pairs); ERR_LINK_NOT_SUPPORT_EQU when a pair cannot be compared.
Expr* parse_join_using_clause(Query* q, List* left, List* right);

// A dotted name split as database, schema and name: schema 0 when none was
// written, db_name null unless three parts were. OBJ_NAME_ERR for four or
// more parts, SCHEMA_NOT_EXIST for an unknown schema.
struct DottedName {
    const char* db_name;
    int32_t schema;
    const char* name;
};
DottedName split_dotted(const char* dotted);

// Whether the dotted name names rel (by name, else alias).
bool cmp_rela_name(const Relation* rel, const char* dotted);
// The member of the join tree that the dotted name names, or null.
Relation* get_join_member(const RSubJoin* join, const char* dotted);
// The FROM relation of q (searched through joins and sub-queries) that the
// table reference names, or null. A DML target (mode REL_UPDATE or
// REL_DELETE) found so is marked and its table lock raised to IX.
Relation* find_parsed_relation(Query* q, const TabNode* ref, int mode);
Relation* get_member_relation(Relation* rel, int32_t schema, const char* name, int mode);

// The table column that column *attno of rel stands for, following column
// references down through joins and sub-selects (*attno becomes the
// table's column number); null when the column is computed.
const RTable* base_column(const Relation* rel, int32_t* attno);
// Whether '*' leaves column attno of rel out: a dropped column, a hidden
// label-policy column or a secret one, of rel or of the table column it
// stands for through joins and sub-selects.
bool is_unlisted_column(const Relation* rel, int32_t attno);
// Whether the column reference reads a secret column (one no client may
// read, whatever its privileges).
bool is_secret_ref(const ExprAttr* a);

}  // namespace zv::sql
