// EXPLAIN: the operator tree of a planned statement as text, one line per
// operator, each child on a new line indented two spaces deeper than its
// parent (at most 40 spaces). Every line is formatted into a bounded
// buffer, so a long name is cut there, never written past it.
#pragma once

#include <string>

#include "sql/ns.h"

namespace zv::exec { class Scan; }

namespace zv::sql {

// Appends the lines of op's subtree at depth (0: the root, no indentation).
void form_explain_str(const Scan* op, int depth, std::string& text);

// The text of the plan whose root is root (empty for none).
std::string explain_text(const Scan* root);

// The EXPLAIN statement's result: the text of planned's tree (a planned
// SELECT, INSERT, UPDATE or DELETE; empty for one without operators) sent
// as one value of one column named "plan_path".
void send_explain(const void* planned);

}  // namespace zv::sql
