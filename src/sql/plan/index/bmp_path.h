// Bitmap index paths of one stored table: the key tree a restriction gives
// over the table's bitmap indexes (AND, OR and AND NOT of conditions on
// their key columns, IN lists), its path, and the scan operator built from
// it. As for B-tree keys (ikey.h), a bound only narrows the scan: every
// condition also stays in the scan's filter.
#pragma once

#include <cstdint>

#include "sql/nodes/sql_nodes.h"

namespace zv::exec { class Scan; }
namespace zv::exec { struct Eval; }
namespace zv::runtime { struct MemCtx; }

namespace zv::sql {

struct Path;

// The key node of restriction over rel's usable bitmap indexes: a BtIKey
// with at least one bound leading column, or an IKeySet (combine '&', '|'
// or '-' over first and second, or a list of alternatives); null when the
// restriction gives none.
Node* get_bmpscan_ikeys(RTable* rel, Expr* restriction);

// The bitmap path of rt (a heap table) under its restriction, or null; the
// other fields (relation, outputs, mask) are copied from the sequential
// path seq.
Path* path_bmp_scan(MemCtx* ctx, RTable* rt, const Path* seq);

// The bitmap scan of a bitmap path, over the compiled targets and filter.
Scan* plan_bmp_scan(MemCtx* ctx, Path* path, Eval** targets, int32_t n, Eval* filter, bool update);

}  // namespace zv::sql
