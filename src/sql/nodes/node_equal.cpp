// equal over the descriptor table: same tag, then every field by its kind,
// the first difference ending the comparison.
#include <cstring>

#include "runtime/setup.h"
#include "sql/nodes/node_info.h"
#include "sql/nodes/node_ops.h"
#include "runtime/stack_check.h"

namespace zv::sql {

namespace {

// Decides whether two trees have the same content, changing neither. nodes settles identical
// pointers, nulls and different tags at once, then passes lists to lists, value nodes to
// values_equal and the fields of a record one by one to field; lists and field call nodes again
// for what lies beneath. Fields flagged FF_NOEQUAL do not count, and references are equal only
// when the pointers are the same. Texts must match byte for byte or both be null, so a null text
// differs from an empty one.
bool texts_equal(const char* a, const char* b) {
    if (a == b) return true;
    return a && b && std::strcmp(a, b) == 0;
}

// Bytes outside A-Z come back as they are, so accented letters still differ by case.
inline char fold_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Catalog names: letters A-Z folded unless names are case-sensitive. Names
// are UTF-8, whose multi-byte characters hold no ASCII bytes.
bool names_equal(const char* a, const char* b) {
    if (a == b) return true;
    if (!a || !b) return false;
    if (!g_cata_fold_case) return std::strcmp(a, b) == 0;
    for (; *a && *b; ++a, ++b)
        if (fold_ascii(*a) != fold_ascii(*b)) return false;
    // The loop also stops where just one name ends, so this last test is needed: with folding on,
    // EMP and emp both end here and are equal, while EMP and EMPL leave 0 against L.
    return *a == *b;
}

// The type is part of the value, so integer 1 and numeric 1 differ. Numerics go by their text, so
// 1.0 and 1.00 differ too. Two NULLs have no payload to compare and are equal, unlike in an SQL
// comparison.
bool values_equal(const Value& a, const Value& b) {
    if (a.type != b.type) return false;
    const uint32_t tag = static_cast<uint32_t>(a.type);
    if (tag == TAG_BOOLEAN) return static_cast<uint8_t>(a.val) == static_cast<uint8_t>(b.val);
    if (tag == TAG_INTEGER) return int_value(&a) == int_value(&b);
    if (value_has_text(tag)) return texts_equal(str_value(&a), str_value(&b));
    return true;
}

// room does not count, since a clone may have less of it than its source. A null block equals only
// another null one, not a block with count 0.
bool consts_equal(const RowConsts* a, const RowConsts* b) {
    if (!a || !b) return a == b;
    if (a->count != b->count) return false;
    for (uint32_t i = 0; i < a->count; ++i) {
        const RowConst& x = a->items()[i];
        const RowConst& y = b->items()[i];
        // The sign is kept outside the value, so 5 and -5 differ in negated alone.
        if (x.negated != y.negated || !values_equal(x.val, y.val)) return false;
    }
    return true;
}

bool cells_equal(const ZVVar& a, const ZVVar& b) {
    if (var_is_null(&a) || var_is_null(&b)) return var_is_null(&a) == var_is_null(&b);
    // The length test comes first and keeps memcmp within both cells. Trailing blanks count as
    // content.
    return var_len(&a) == var_len(&b) && std::memcmp(var_data(&a), var_data(&b), var_len(&a)) == 0;
}

struct Comparer {
    int depth = 0;
    bool skip_top_name = false;  // leave out the first expression's display name

    bool lists(const List* a, const List* b, FieldKind kind) {
        // Equal lengths let the loop test a alone, as b cannot run out before it.
        if (length(const_cast<List*>(a)) != length(const_cast<List*>(b))) return false;
        for (; a; a = a->next, b = b->next) {
            bool same;
            switch (kind) {
            case FK_NODES: same = lfirst(a) == lfirst(b) || nodes(static_cast<const Node*>(lfirst(a)),
                                                                   static_cast<const Node*>(lfirst(b)));
                break;
            case FK_TEXTS: same = texts_equal(static_cast<const char*>(lfirst(a)), static_cast<const char*>(lfirst(b))); break;
            case FK_NAMES: same = names_equal(static_cast<const char*>(lfirst(a)), static_cast<const char*>(lfirst(b))); break;
            case FK_INTS: same = lfirsti(a) == lfirsti(b); break;
            default: same = lfirst(a) == lfirst(b); break;
            }
            if (!same) return false;
        }
        return true;
    }

    bool field(const FieldInfo& f, const char* a, const char* b) {
        const char* x = a + f.offset;
        const char* y = b + f.offset;
        switch (f.kind) {
        case FK_TEXT: return texts_equal(*reinterpret_cast<char* const*>(x), *reinterpret_cast<char* const*>(y));
        case FK_NAME: return names_equal(*reinterpret_cast<char* const*>(x), *reinterpret_cast<char* const*>(y));
        case FK_NODE: return nodes(*reinterpret_cast<Node* const*>(x), *reinterpret_cast<Node* const*>(y));
        case FK_NODES:
        case FK_TEXTS:
        case FK_NAMES:
        case FK_INTS:
        case FK_REFS: return lists(*reinterpret_cast<List* const*>(x), *reinterpret_cast<List* const*>(y), f.kind);
        case FK_VALUE: return values_equal(*reinterpret_cast<const Value*>(x), *reinterpret_cast<const Value*>(y));
        case FK_ZVVAR: return cells_equal(*reinterpret_cast<const ZVVar*>(x), *reinterpret_cast<const ZVVar*>(y));
        case FK_CONSTS:
            return consts_equal(*reinterpret_cast<const RowConsts* const*>(x),
                                *reinterpret_cast<const RowConsts* const*>(y));
        // Compared as numbers and not as bytes: 0.0 equals -0.0, and a NaN does not equal a NaN.
        case FK_F64: return *reinterpret_cast<const double*>(x) == *reinterpret_cast<const double*>(y);
        default: return std::memcmp(x, y, field_width(f.kind)) == 0;  // scalars and references
        }
    }

    bool nodes(const Node* a, const Node* b) {
        // The flag is taken and cleared before anything else, so just the outermost record is
        // compared without its name; records nested in it, or in a list at the top, are compared
        // with theirs.
        const bool skip_name = skip_top_name;
        skip_top_name = false;
        if (a == b) return true;
        if (!a || !b || a->type != b->type) return false;
        const uint32_t tag = tag_of(a);
        if (tag == TAG_LIST) return lists(reinterpret_cast<const List*>(a), reinterpret_cast<const List*>(b), FK_NODES);
        if (is_value_tag(tag)) return values_equal(*reinterpret_cast<const Value*>(a), *reinterpret_cast<const Value*>(b));
        const NodeInfo* info = node_info(tag);
        // Without a descriptor the fields are unknown, so two such records are equal only if they
        // are the same one.
        if (!info) return false;
        check_stack_room(++depth);
        // An expression record opens with the head's display name.
        const int first = skip_name && info->family == FAM_EXPR ? 1 : 0;
        bool same = true;
        for (int i = first; same && i < info->field_count; ++i) {
            const FieldInfo& f = info->fields[i];
            if (!(f.flags & FF_NOEQUAL)) same = field(f, reinterpret_cast<const char*>(a), reinterpret_cast<const char*>(b));
        }
        --depth;
        return same;
    }
};

}  // namespace

// Two nulls give 1, a null and a record give 0.
int equal(const void* a, const void* b) {
    Comparer c;
    return c.nodes(static_cast<const Node*>(a), static_cast<const Node*>(b)) ? 1 : 0;
}

// For a top record outside the expression family the answer is the same as from equal.
int equal_but_name(const void* a, const void* b) {
    Comparer c;
    c.skip_top_name = true;
    return c.nodes(static_cast<const Node*>(a), static_cast<const Node*>(b)) ? 1 : 0;
}

}  // namespace zv::sql
