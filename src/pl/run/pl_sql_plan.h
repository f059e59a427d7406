// The plans of embedded statements. A statement's text
// sits in its routine's constant pool; its plan is made when it first runs
// and kept for every later run, on any session, by the rights it was
// checked under: one plan per (user, schema) that ran it (a routine of
// definer's rights always runs as its owner, so it has one). Before each
// run the tables the plan reads are locked for the transaction and found
// unchanged, and no right was revoked since; otherwise a new plan is made
// (the old one stays with the routine, which another session may still be
// running it with).
#pragma once

#include <cstdint>

#include "pl/code/pl_code.h"

namespace zv::sql { struct KeptTable; }

namespace zv::pl {

// The current plan of the embedded statement at pool offset off of p, for
// the thread's user and schema, with the command it runs in begun.
// Planning errors pass on; the next run tries again.
void* load_const_dml(const Procedure* p, int32_t off);
// The same for a cursor, which may outlive p (a REF CURSOR handed out or
// kept in a package variable while p is replaced): *pin keeps the plan
// alive until unpin_const_plan(*pin), also past p's release.
void* load_const_query(const Procedure* p, int32_t off, void** pin);
void unpin_const_plan(void* pin);
// The tables the pinned plan reads, living as long as the pin.
const KeptTable* pinned_plan_tables(const void* pin);

// Releases every plan made for p's statements: when p itself goes. A plan
// a cursor still pins is freed by its last unpin instead.
void release_sql_plans(const Procedure* p);

}  // namespace zv::pl
