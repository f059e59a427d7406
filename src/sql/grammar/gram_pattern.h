// What the grammar actions of full-text search patterns build with, in both
// dialects.
#pragma once

#include "sql/grammar/gram_support.h"

namespace zv::sql {

// A term: op '[' for a bracketed term, 't' for a plain one.
Node* make_text_term(char op, char* term);
// Two patterns joined by '&', '|' or '^'.
Node* make_text_op(char op, Node* left, Node* right);
Node* make_name_list_stmt(List* names);

}  // namespace zv::sql
