// clone_node and dup_expr over the descriptor table. A raw record is copied
// field by field by kind; lists are rebuilt cell by cell; value nodes keep
// their tag and slot with their text copied, and so do the items of a block
// of literals.
#include <cstring>

#include "runtime/mem.h"
#include "sql/nodes/node_info.h"
#include "sql/nodes/node_ops.h"
#include "runtime/stack_check.h"

namespace zv::sql {

namespace {

// Makes deep copies of trees of raw records and one-level copies of expression records, both in
// the memory context passed in. node picks the way by tag, and list and field call it again for
// what lies beneath, with depth counting the raw records open on the way down. A raw record is
// first taken over as bytes, which leaves its pointers aimed at the source; field then replaces
// those to texts, nodes, lists and literal blocks with copies, so that order must stay. dup_expr
// uses none of this and shares whatever its record points to.
struct Copier {
    MemCtx* ctx;
    int depth;

    char* text(const char* s) { return s ? mc_strdup(ctx, s) : nullptr; }

    List* list(const List* l, FieldKind kind) {
        List* out = nullptr;
        for (const List* c = l; c; c = c->next) {
            switch (kind) {
            case FK_NODES: out = mc_lappend(ctx, out, node(static_cast<const Node*>(lfirst(c)))); break;
            case FK_TEXTS:
            case FK_NAMES: out = mc_lappend(ctx, out, text(static_cast<const char*>(lfirst(c)))); break;
            case FK_INTS: out = mc_lappendi(ctx, out, lfirsti(c)); break;
            // FK_REFS gets new cells holding the same pointers, so the records referred to stay
            // shared with the source.
            default: out = mc_lappend(ctx, out, lfirst(c)); break;
            }
        }
        return out;
    }

    Value value(const Value& v) {
        Value out = v;
        if (value_has_text(tag_of(&v))) out.val = reinterpret_cast<uintptr_t>(text(str_value(&v)));
        return out;
    }

    RowConsts* consts(const RowConsts* b) {
        if (!b) return nullptr;
        // Room is cut to the items in use: a source with count 5 and room 16 gives count 5 and
        // room 5, so the copy must grow before it takes another item.
        RowConsts* out = new_row_consts(ctx, b->count);
        out->count = b->count;
        for (uint32_t i = 0; i < b->count; ++i) {
            out->items()[i] = RowConst{value(b->items()[i].val), b->items()[i].negated, 0};
        }
        return out;
    }

    void field(const FieldInfo& f, const char* src, char* dst) {
        const char* from = src + f.offset;
        char* to = dst + f.offset;
        if (f.flags & FF_NOCOPY) return;
        switch (f.kind) {
        case FK_TEXT:
        case FK_NAME: *reinterpret_cast<char**>(to) = text(*reinterpret_cast<char* const*>(from)); break;
        case FK_NODE: *reinterpret_cast<Node**>(to) = node(*reinterpret_cast<Node* const*>(from)); break;
        case FK_NODES:
        case FK_TEXTS:
        case FK_NAMES:
        case FK_INTS:
        case FK_REFS: *reinterpret_cast<List**>(to) = list(*reinterpret_cast<List* const*>(from), f.kind); break;
        case FK_VALUE: *reinterpret_cast<Value*>(to) = value(*reinterpret_cast<const Value*>(from)); break;
        case FK_CONSTS: *reinterpret_cast<RowConsts**>(to) = consts(*reinterpret_cast<RowConsts* const*>(from)); break;
        default: break;  // scalars, references and words came with the block copy
        }
    }

    Node* node(const Node* n) {
        if (!n) return nullptr;
        const uint32_t tag = tag_of(n);
        if (tag == TAG_LIST) return reinterpret_cast<Node*>(list(reinterpret_cast<const List*>(n), FK_NODES));
        if (is_value_tag(tag)) {
            Value* v = reinterpret_cast<Value*>(mcNewNode(ctx, sizeof(Value), node_tag(n)));
            *v = value(*reinterpret_cast<const Value*>(n));
            return reinterpret_cast<Node*>(v);
        }
        const NodeInfo* info = node_info(tag);
        // A tag with no descriptor, or one of another family, gives null, and a parent's pointer
        // to such a record becomes null in the copy.
        if (!info || info->family != FAM_RAW) return nullptr;
        check_stack_room(++depth);
        char* out = reinterpret_cast<char*>(mcNewNode(ctx, static_cast<int>(info->size), node_tag(n)));
        // Scalars and references by one copy; the source location stays zero.
        std::memcpy(out, n, info->size);
        std::memset(out + sizeof(NodeTag), 0, sizeof(SrcLoc));
        for (int i = 0; i < info->field_count; ++i) {
            const FieldInfo& f = info->fields[i];
            // The block copy brought this field's bytes along too, so leaving it out means
            // clearing it here.
            if (f.flags & FF_NOCOPY) {
                std::memset(out + f.offset, 0, field_width(f.kind));
                continue;
            }
            field(f, reinterpret_cast<const char*>(n), out);
        }
        --depth;
        return reinterpret_cast<Node*>(out);
    }
};

}  // namespace

Node* clone_node(MemCtx* ctx, const Node* n) {
    Copier c{ctx, 0};
    return c.node(n);
}

// A record that is no expression comes back as e itself, so the result is not always a new record,
// and writing to it may change the source.
Expr* dup_expr(MemCtx* ctx, Expr* e) {
    if (!e) return e;
    const NodeInfo* info = node_info(tag_of(e));
    if (!info || info->family != FAM_EXPR) return e;
    void* out = mcNewNode(ctx, static_cast<int>(info->size), e->type);
    std::memcpy(out, e, info->size);
    return static_cast<Expr*>(out);
}

}  // namespace zv::sql
