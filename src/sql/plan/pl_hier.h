// The hierarchical-query plan: the level-tree operator of CONNECT BY over
// the FROM and WHERE plan. The select-list expressions without LEVEL become
// its columns 1 .. n (LEVEL is column 0) and are rebound to them.
#pragma once

#include "sql/nodes/sql_nodes.h"

class Scan;
struct MemCtx;

Scan* plan_level_tree(MemCtx* ctx, Query* q, Scan* input);
