// Changes of tables over database links, run through the link client
// (g_net_up): the statement's values are computed here and bound to the
// '?' marks of the text the plan wrote, never written into it; the peer's
// count of changed rows is the statement's; the peer's error raises with
// its code. The change is committed on the peer when the statement ends
// well (the link's connection does not take part in this server's
// transaction), so a failed statement leaves the peer unchanged.
//
// INSERT sends its rows in requests of up to REMOTE_INSERT_BATCH rows
// ("INSERT INTO t (c...) VALUES (?, ...), (...)"), consecutive rows that
// give the same columns together; a column a row leaves to its default is
// left out of that row's list, so the peer's own default applies.
#pragma once

#include <cstdint>

#include "sql/ns.h"

namespace zv::sql {

struct InsertNode;
struct RemoteChangeNode;
class DmlRun;

constexpr int32_t REMOTE_INSERT_BATCH = 500;

void do_remote_change(RemoteChangeNode* node, bool send);
// The rows of an INSERT into a remote table; the count sent.
int64_t insert_remote(const InsertNode* node, DmlRun& run);

}  // namespace zv::sql
