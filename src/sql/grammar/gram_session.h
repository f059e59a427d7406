// What the grammar actions of the session, transaction and system statements
// build with, in both dialects: SET, SHOW and RESET, transaction control,
// the procedure debugger's commands, backup, export, restore and import.
#pragma once

#include "sql/grammar/gram_support.h"

namespace zv::sql {

Node* var_set(const char* name, char* value);
// TSQL SET name value: the names SCHEMA and NAMES, in any case, stand for
// CURRENT_SCHEMA and CLIENT_ENCODING.
Node* tsql_var_set(char* name, char* value);
Node* var_show(const char* name);
Node* var_reset(const char* name);
// The decimal text of v, in the current context.
char* int_text(int64_t v);

Node* make_transaction(uint32_t kind, char* savepoint);
// AND CHAIN: chained commits are refused (ERR_COMMIT_CHAIN); returns 1.
int32_t commit_chain(Report how, const SrcLoc& loc);

// The debugger's position of a line and the number after ':'.
uint32_t trace_pos(int32_t line, int32_t col);
Node* make_trace(uint32_t command, char* procedure, uint32_t position);

Node* make_alter_cluster(uint32_t action, int32_t node_id, char* description, const SrcLoc& loc);
Node* make_session_stmt(bool drop, int32_t session_id, int32_t immediate, const SrcLoc& loc);
Node* make_login(char* database, char* user, char* password);

// TO path and APPEND TO path: a BackupStmt holding only those two, which the
// statement's action completes with make_backup.
Node* make_backup_path(int32_t append, char* path);
Node* make_backup(Node* path, uint32_t kind, char* table, int32_t incremental, int32_t online, int32_t degree);
// RESTORE's UNTIL clause: the RestoreStmt that RESTORE SYSTEM completes.
Node* make_until(char* time, int64_t transaction);
// A transaction number written with more than nine digits: leading blanks,
// an optional '-' and the decimal digits up to the first other character;
// a number past 64 bits reports ERR_DATA_LEN and gives 0.
int64_t transaction_number(const char* text, Report how, const SrcLoc& loc);
Node* make_restore(Node* until, uint32_t kind, char* object, char* file, char* encryptor, int32_t degree);
Node* make_import_table(int32_t append_mode, char* table, char* new_name, char* file, int32_t degree);
// IMPORT TABLE ... FROM STREAM, with its delimiters when given.
Node* make_import_stream(int32_t append_mode, char* table, char* record_delimiter, char* field_terminator,
                         int32_t degree);

}  // namespace zv::sql
