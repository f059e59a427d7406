// The disassembler: the compiled image of a routine as text, one line per
// instruction reachable from its entry, keyed by code index. It reads the
// image only. Names stand where the code holds pointers or registry
// numbers (the routine a call names, the built-in function or operator of
// SYS_CALL); a planned sub-query shows its number. Lines end with CR LF:
//
//   \r\nProcedure NAME \r\nVariables:\r\n
//   \t<slot>\t<name>\r\n           one per variable-table entry
//   Codes:\r\n
//   \t<index>\t<line>\r\n          one per listed code index, ascending
//
// The walk follows jumps and exception handlers with an explicit work list
// of code indexes (no recursion that grows with the routine), lists each
// index once and stops a path at a return or at an index already listed.
// Indexes at or past 100 words beyond the last position entry's last index
// (or the end of the code) are not listed.
#pragma once

#include <cstdint>

#include "pl/code/pl_code.h"

namespace zv::pl {

// The listing of p as a new text of the current memory context; *len
// (when given) receives its length. A routine that is not valid lists as
// "\r\nProcedure NAME: Invalid\r\n", one without code or position entries
// as "\r\nProcedure NAME: No code\r\n" (without " NAME" when unnamed).
char* disassemble_proc(const Procedure* p, int32_t* len);

}  // namespace zv::pl
