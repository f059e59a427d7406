// The built-in routines: procedures and functions whose work is done by
// code of the server. A routine declared with LANGUAGE C and the name of a
// row here (compared as catalog names are) compiles to one SYS_CALL of
// kind SYS_CALL_BLDIN with the row's number; the routine receives the
// procedure's parameter cells in order (an OUT parameter as a reference
// to the caller's variable) and leaves a function's value in result, as
// every OpFn does. The installed packages declare them (pl_bldin_pack.h).
#pragma once

#include <cstdint>

#include "pl/ns.h"
#include "types/type_var.h"

namespace zv::pl {

// SYS_CALL's first operand for a routine of this table.
constexpr uint32_t SYS_CALL_BLDIN = 3;

// The row of that name, or -1 (also for null).
int32_t find_bldin(const char* name);
// The routine and the name of row n; null past the table or for a row
// whose routine this server does not have.
OpFn bldin_fn(uint32_t row);
const char* bldin_name(uint32_t row);

// The dynamic-SQL rows (pl_bldin_sql.cpp).
void dbms_parse(ZVVar* args, ZVVar* result);
void dbms_bind(ZVVar* args, ZVVar* result);
void dbms_bind_by_name(ZVVar* args, ZVVar* result);
void dbms_execute(ZVVar* args, ZVVar* result);
void dbms_exec_sql(ZVVar* args, ZVVar* result);
void dbms_define_column(ZVVar* args, ZVVar* result);
void dbms_fetch(ZVVar* args, ZVVar* result);
void dbms_get(ZVVar* args, ZVVar* result);
void dbms_close_stmt(ZVVar* args, ZVVar* result);
// Frees the statements a session left open, once its cursors are closed.
void end_dyn_stmts(DBC* s);
// The file listing row (pl_bldin_file.cpp).
void dbms_file_list(ZVVar* args, ZVVar* result);
// The document tokenizer rows (pl_bldin_text.cpp): parameters the
// vocabulary name, the text (CHAR or CLOB), the nested table of token
// records to append to and the split mode.
void ctx_doc_tokens1(ZVVar* args, ZVVar* result);
void ctx_doc_tokens2(ZVVar* args, ZVVar* result);
// The large-object rows (pl_bldin_lob.cpp).
void bldin_clob_getlength(ZVVar* args, ZVVar* result);
void bldin_blob_getlength(ZVVar* args, ZVVar* result);
void bldin_lob_read(ZVVar* args, ZVVar* result);
// The statistics row (pl_bldin_stat.cpp).
void bldin_set_stat_info(ZVVar* args, ZVVar* result);

}  // namespace zv::pl
