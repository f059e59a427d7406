// The dispatch of the SQL writer and its small pieces: quoted names, string
// literals, lists, and the statement frame of DML statements. The writers
// of the records live beside their definitions (text_*.cpp).
#include "sql/nodes/node_text.h"

#include <cstring>

#include "runtime/error.h"
#include "sql/nodes/node_info.h"
#include "runtime/stack_check.h"
#include "types/charset/cs_sets.h"
#include "types/charset/cs_convert.h"

namespace zv::sql {

namespace {

// A value node as a literal.
void put_value(SqlOut& o, const Value* v) {
    switch (tag_of(v)) {
    case TAG_BOOLEAN: o << (static_cast<uint8_t>(v->val) ? "TRUE" : "FALSE"); break;
    case TAG_INTEGER: o << int_value(v); break;
    case TAG_NUMERIC: o << str_value(v); break;
    case TAG_STRING: put_string(o, str_value(v)); break;
    case TAG_BITSTRING: o << "X'" << str_value(v) << "'"; break;
    case TAG_NULL: o << "NULL"; break;
    case TAG_MAXVALUE: o << "MAXVALUE"; break;
    default: rk_throw(LV_ERROR, ERR_NODE_TEXT);
    }
}

}  // namespace

char* std_name(const char* name, char* buf) {
    char* p = buf;
    *p++ = '"';
    for (const char* s = name; *s; ++s) {
        if (*s == '"') {
            *p++ = '"';
            *p++ = '"';
        } else if (*s == '.') {
            *p++ = '"';
            *p++ = '.';
            *p++ = '"';
        } else {
            // A dot inside a quoted name is kept as 0x01; it is written as a
            // dot inside the quotes, which reads back the same.
            *p++ = *s == '\x01' ? '.' : *s;
        }
    }
    *p++ = '"';
    *p = 0;
    return buf;
}

// Each part of a dotted name quoted. TSQL reads a double quote inside
// brackets as itself, so a part without "]" is written in brackets there,
// at the length it was read with.
void put_name(SqlOut& o, const char* dotted) {
    for (const char* part = dotted;;) {
        const char* dot = std::strchr(part, '.');
        const size_t n = dot ? static_cast<size_t>(dot - part) : std::strlen(part);
        const bool brackets = o.tsql() && !std::memchr(part, ']', n);
        o << (brackets ? "[" : "\"");
        for (size_t i = 0; i < n; ++i) {
            const char c = part[i] == '\x01' ? '.' : part[i];
            if (c == '"' && !brackets) o << "\"";
            o.out.append(&c, 1);
        }
        o << (brackets ? "]" : "\"");
        if (!dot) break;
        o << ".";
        part = dot + 1;
    }
}

void put_names(SqlOut& o, const List* names, const char* sep) {
    for (const List* c = names; c; c = c->next) {
        if (c != names) o << sep;
        put_name(o, static_cast<const char*>(lfirst(c)));
    }
}

// A string literal: quotes doubled; a text in the database set is written
// in UTF-8 like the rest of the text.
void put_string(SqlOut& o, const char* text) {
    Thd* thd = curr_thd();
    const bool convert = thd && thd->db_id != 0 && thd->charset && !cs_same_set(thd->charset, cs_utf8());
    const ConvText utf = convert ? dbs2nutf(text, static_cast<int>(std::strlen(text)), nullptr, 0)
                                 : ConvText(text, static_cast<int>(std::strlen(text)), nullptr);
    const char* s = utf.text;
    o << "'";
    for (const char* p = s;;) {
        const char* q = std::strchr(p, '\'');
        if (!q) {
            o << p;
            break;
        }
        o.out.append(p, static_cast<size_t>(q - p) + 1);
        o << "'";
        p = q + 1;
    }
    o << "'";
}

void put_list(SqlOut& o, const List* l, const char* sep) {
    for (const List* c = l; c; c = c->next) {
        if (c != l) o << sep;
        put_node(o, static_cast<const Node*>(lfirst(c)));
    }
}

void put_row(SqlOut& o, const List* items) {
    o << "(";
    put_list(o, items, ", ");
    o << ")";
}

void put_node(SqlOut& o, const Node* n) {
    if (!n) return;
    const uint32_t tag = tag_of(n);
    if (is_value_tag(tag)) return put_value(o, reinterpret_cast<const Value*>(n));
    const NodeInfo* info = node_info(tag);
    if (!info || !info->print) rk_throw(LV_ERROR, ERR_NODE_TEXT);
    check_stack_room(++o.depth);
    info->print(n, o);
    --o.depth;
}

void node2str(const Node* n, XString& out, int dialect) {
    SqlOut o{out, dialect, 0, nullptr};
    put_node(o, n);
}

char* strof(const Node* n, int dialect) {
    XString out;
    node2str(n, out, dialect);
    return out.copy_out();
}

namespace {

// CREATE TABLE ... AS: a query whose leftmost block names the new table.
bool is_create_as(const SqlOut& o, const Node* stmt) {
    if (o.tsql() || !is_a<SelectStmt>(stmt)) return false;
    const SelectStmt* b = as_a<SelectStmt>(stmt);
    while (b->set_op != SETOP_NONE) b = b->larg;
    return b->into_table != nullptr;
}

}  // namespace

void put_stmt(SqlOut& o, const Node* stmt) {
    put_node(o, stmt);
    if (is_create_as(o, stmt)) return;
    // The frame of a DML statement: parallelism (default dialect) and lock wait.
    const NodeInfo* info = stmt ? node_info(tag_of(stmt)) : nullptr;
    const FieldInfo* parallel = info ? node_field(info, "parallel") : nullptr;
    const FieldInfo* wait = info ? node_field(info, "lock_wait") : nullptr;
    const char* rec = reinterpret_cast<const char*>(stmt);
    if (parallel && !o.tsql()) {
        const int32_t degree = *reinterpret_cast<const int32_t*>(rec + parallel->offset);
        if (degree == -1) o << " PARALLEL";
        else if (degree != 1) o << " PARALLEL " << degree;
    }
    if (wait) {
        const int32_t w = *reinterpret_cast<const int32_t*>(rec + wait->offset);
        if (w == 0) o << " NOWAIT";
        else if (w == -1) o << " WAIT";
        else if (w != -2) o << " WAIT " << w;
    }
}

char* stmt_text(const Node* stmt, int dialect) {
    XString out;
    SqlOut o{out, dialect, 0, nullptr};
    put_stmt(o, stmt);
    return out.copy_out();
}

}  // namespace zv::sql
