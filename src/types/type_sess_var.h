// Session variables: named values that live as long as their session, set
// and read by the SET_*VAR, GET_*VAR and CLR_VARS built-ins. This file keeps
// the list on the session record (DBC::session_vars, newest first) and its
// lookup; the built-ins convert and store the values. The list sits in the
// types layer because its entries hold value cells.
//
// Names compare ignoring the case of A-Z; a name given with a length n ends
// at n characters or at its first NUL, whichever comes first. Records and
// names come from the session memory. Only the thread that runs the
// session's request touches the list: no lock is taken.
#pragma once

#include <cstdint>

#include "types/type_var.h"

namespace zv::types {

struct SessVar {
    SessVar* next;
    char* name;     // zero-terminated
    uint8_t type;   // set by the built-ins: 'I' INTEGER, 'R' DOUBLE, 'F' FLOAT, 'S' string; 0 when new
    ZVVar value;    // a value kept past the request: its buffer from the session memory
};

// The variable of that name, or null.
SessVar* get_session_var(DBC* session, const char* name, int length);
// The variable of that name with its value emptied and its type 0, made at
// the head of the list when there is none. Raises the memory error.
SessVar* create_session_var(DBC* session, const char* name, int length);
// Removes the variable of that name: 1, or 0 when there is none.
int del_session_var(DBC* session, const char* name, int length);
// Removes every variable (CLR_VARS and the end of a session).
void del_all_session_var(DBC* session);
// The type name of the variable's letter ("INTEGER", "DOUBLE", "FLOAT",
// "STRING"), or null for a missing variable or one without a value yet.
const char* get_session_var_type(DBC* session, const char* name, int length);

}  // namespace zv::types
