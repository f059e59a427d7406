// Closing a cached schema object through the close routine of its kind.
#pragma once

struct ZVDBObj;

// Calls the close routine of obj's kind, which removes the object from the
// catalog cache and frees it; with_dependants asks it to close the
// object's dependants too. A kind without a close routine is left as it
// is. The kinds' routines come with their kinds (tables, views,
// procedures, sequences, packages, user-defined types); until then no kind
// has one.
void close_obj(ZVDBObj* obj, bool with_dependants);
