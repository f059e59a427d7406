// Constraint rows (SYS_CONSTRAINTS): the quoted texts they store, the
// registration of new constraints by table definitions and changes, and
// the deletion of single rows. Every change runs in the caller's
// transaction; nothing here touches a cached table.
//
// Texts: a key (PRIMARY KEY, UNIQUE, an index's KEYS) is its quoted column
// names joined by ',' without blanks; a foreign key is '(' its referencing
// list ')' '(' its referenced list ')'. A quoted name has double quotes
// around it and embedded quotes doubled, so any column name reads back
// whole with next_token.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "catalog/ns.h"

namespace zv::catalog {

// '"' name '"' with embedded quotes doubled.
std::string quote_name(const char* name);
// The quoted names joined by ','.
std::string key_text(const std::vector<std::string>& names);
// The names of a key text (or of one parenthesised list of a foreign-key
// text starting at *pos, which moves past its ')'), unquoted.
std::vector<std::string> key_names(const char* text, int* pos = nullptr);

// Constraint type letters (CONS_TYPE).
constexpr char CONS_T_CHECK = 'C';
constexpr char CONS_T_DEFAULT = 'D';
constexpr char CONS_T_NOT_NULL = 'N';
constexpr char CONS_T_PRIMARY = 'P';
constexpr char CONS_T_UNIQUE = 'U';
constexpr char CONS_T_FOREIGN = 'F';

// A FOREIGN KEY clause as a table definition gives it.
struct FkDef {
    std::string name;                // empty: a generated one
    std::string ref_table;           // "table" or "schema.table"
    std::vector<std::string> cols;   // referencing columns
    std::vector<std::string> ref_cols;  // empty: the referenced primary key's
    std::string match;               // "FULL", "PARTIAL", anything else unspecified
    int32_t actions = 0;             // bits 0-3 ON DELETE, 4-7 ON UPDATE: 0, 1, 2, 4 or 8
    bool deferrable = false;
    bool init_deferred = false;
};

// The key a foreign key to table ref_id rests on: the referenced table's
// primary key when ref_cols is empty, else its primary or unique key of
// exactly those columns. ERR_PK_NOT_FOUND (naming ref_name) or
// ERR_UNIQUE_MISMATCH when it has none.
std::vector<std::string> referenced_key(int32_t db, int32_t ref_id, const char* ref_name,
                                        const std::vector<std::string>& ref_cols);

// A new name "CONS_S<seconds><counter>", the counter one per process.
std::string gen_cons_name(const char* prefix = "CONS");

// Whether the table already has a constraint of that type named name
// (ERR_CONS_EXIST) or one of that type (and referenced table, when
// ref_table_id > 0) with the same text (row 975 naming the existing one):
// the error row to raise, 0 when neither; *existing gets the name found.
int check_exist_cons(int32_t db, int32_t table_id, int32_t ref_table_id, const char* name, char type,
                     const char* define, std::string* existing);
// Registers a constraint other than a foreign key (name null or empty: a
// generated one). A duplicate raises, except for NOT NULL, whose second
// row is silently not written. Returns the name used.
std::string reg_constraint(int32_t db, int32_t table_id, const char* name, char type, const char* define);
// Registers a FOREIGN KEY of table_id (owned by owner) and its dependency
// on the referenced table. The referenced table is found by name (row 1136
// when there is none); the referenced columns must be exactly the key of
// one of its primary or unique indexes, in order (none given: its primary
// key; ERR_PK_NOT_FOUND, ERR_UNIQUE_MISMATCH otherwise), and as many as
// the referencing ones, each of the same type as its referencing column
// (ERR_FIELD_NOT_COMP). schema resolves an unqualified name (< 1: the
// session's). Returns the name used.
std::string reg_fkconstraint(int32_t db, int32_t owner, int32_t schema, int32_t table_id, const FkDef& fk);

// Deletes the first FOREIGN KEY row from one table to another.
void del_fk_constraint(int32_t db, int32_t table_id, int32_t ref_table_id);
// Deletes the first row of db with that name.
void cata_del_constraint(int32_t db, const char* name);
// Deletes every row of the table (TABLE_ID) and every foreign key that
// references it (REF_TABLE_ID).
void del_table_constraints(int32_t db, int32_t table_id);

}  // namespace zv::catalog
