// The privileges a statement needs, tested before it is planned.
#pragma once

#include <cstdint>

#include "sql/ns.h"

namespace zv::sql::nodes { struct Query; }

namespace zv::sql {

// Raises ERR_NO_AUTH unless the session may run q: every relation it reads
// is tested on its own, with the table's SELECT right or else the column
// right of every column the statement uses of it, the columns of the
// conditions of the joins it sits in included (a table read as a whole, as
// COUNT(*) or ROWID read it, needs the table's right); derived tables,
// set-operation branches, sub-queries and the source of INSERT ... SELECT
// are tested the same way, each on its own; a target needs the table's
// right of its change.
void check_access_auth(Query* q);

// The session's user as the rights checks see it, switched for a while:
// the body of a view is checked with its owner's rights. The internal
// session, which may do anything, stays itself.
struct UserSwitch {
    uint32_t saved;
    explicit UserSwitch(int32_t user);
    ~UserSwitch();
    UserSwitch(const UserSwitch&) = delete;
    UserSwitch& operator=(const UserSwitch&) = delete;
};

}  // namespace zv::sql
