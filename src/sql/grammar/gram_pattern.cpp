// Builders of full-text search patterns.
#include "sql/grammar/gram_pattern.h"

namespace zv::sql {

Node* make_text_term(char op, char* term) {
    TextPattern* p = make_node<TextPattern>();
    p->op = static_cast<uint8_t>(op);
    p->term = term;
    return as_node(p);
}

// Both operands must already be TextPattern records and are linked in as they stand. The order of
// calls fixes the grouping: for a & b | c, the '&' node becomes left of the '|' node.
Node* make_text_op(char op, Node* left, Node* right) {
    TextPattern* p = make_node<TextPattern>();
    p->op = static_cast<uint8_t>(op);
    p->left = as_a<TextPattern>(left);
    p->right = as_a<TextPattern>(right);
    return as_node(p);
}

Node* make_name_list_stmt(List* names) {
    NameListStmt* s = make_node<NameListStmt>();
    s->names = names;
    return as_node(s);
}

}  // namespace zv::sql
