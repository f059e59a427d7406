// A table under label policies: its SYS_TABLE_POLICIES rows (one per
// policy: the label column's number and its options, bit 0 hiding it from
// "*") and what the table record gets from them. A label column is a BIGINT
// column holding each row's label; the row layer checks inserted and
// deleted rows against the user's label through Field::policy_id, and
// CataField::hidden keeps the column out of "*".
//
// The table loader calls load_table_policy; DROP TABLE calls
// del_table_policies. The table-policy statements open the table
// exclusively and close it afterwards so that it is loaded afresh; the
// functions here do the policy's part in between, in the caller's
// transaction, and leave the column itself (registering it, dropping its
// indexes, marking it deleted) to the table code, as each one says.
#pragma once

#include <cstdint>
#include <string>

#include "catalog/ns.h"

namespace zv::catalog {

struct CataTable;

// Fills the descriptor of a table being loaded (its database id, name and
// columns already set): for each of the table's
// rows whose COL_NO is below the column count, that column's policy id and
// hidden flag, and the table's has_policy flag; a row naming a column past
// the last is reported to the system trace ("POLICY_ERR") and skipped.
// Takes no lock.
void load_table_policy(CataTable* t, int32_t table_id);

// Deletes the table's rows (DROP TABLE), under the security-definition lock.
void del_table_policies(int32_t db, int32_t table_id);

// What add_tab_policy leaves to the table code: the label column to append.
struct LabelColumn {
    int32_t col_no;        // the table's current column count: it is appended
    std::string def_text;  // its default, the signed decimal of the default label
};
// Puts t under the policy: POLICY_NOT_EXIST, PLEVEL_NOT_EXIST or
// PCATA_NOT_EXIST for a bad default label text (null: label 0),
// ERR_TAB_POLICY_EXIST when t is under it already, ERR_FIELD_EXIST1 when a
// column (not deleted) has the name. Writes the row; the caller then
// registers column col_no as a nullable BIGINT of that name and default
// and raises the table's column count.
LabelColumn add_tab_policy(int32_t db, const CataTable* t, const char* column, const char* policy, bool hide,
                           const char* def_label);
// Sets or clears the hiding option, in the row and in t (which stays
// cached). TAB_NO_POLICY when t is not under the policy.
void alter_tab_policy(int32_t db, CataTable* t, const char* policy, bool hide);
// Deletes the row and returns the label column's number; the caller drops
// the heap table's indexes on that column, closes the table and marks the
// column deleted. TAB_NO_POLICY when t is not under the policy.
int32_t del_tab_policy(int32_t db, const CataTable* t, const char* policy);

}  // namespace zv::catalog
