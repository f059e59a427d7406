// dump_node: a tree as one line of text, driven by the descriptor table.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "runtime/mem.h"
#include "sql/nodes/node_info.h"
#include "sql/nodes/node_ops.h"
#include "runtime/stack_check.h"

namespace zv::sql {

namespace {

// Writes a tree into one growing string; each method appends its piece at the end, so the order of
// calls is the order of the text. node is the entry and the point of recursion: it prints lists
// and value nodes bare, and a record with a descriptor as its name and its name=value fields in
// parentheses. Each field goes through empty first and then field, which prints by kind and comes
// back to node or list for what lies beneath. Plain references show as a mark and are not entered.
struct Dumper {
    std::string out;
    bool locs;
    int depth = 0;

    // A null text gives a bare - and an empty one gives a pair of quotes, so the two stay apart.
    void text(const char* s) {
        if (!s) {
            out += '-';
            return;
        }
        out += '"';
        // Read as unsigned so that bytes from 0x80 up, such as those of UTF-8 letters, are not
        // taken for control bytes and pass unchanged; a newline comes out as \x0A.
        for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p; ++p) {
            if (*p == '"' || *p == '\\') {
                out += '\\';
                out += static_cast<char>(*p);
            } else if (*p < 0x20 || *p == 0x7F) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02X", *p);
                out += hex;
            } else {
                out += static_cast<char>(*p);
            }
        }
        out += '"';
    }

    void number(long long v) { out += std::to_string(v); }

    // The tag number comes first, then the payload if there is one: integer 42 gives 152:42, true
    // gives 151:1, the string ab gives 154:"ab", and NULL gives just 156.
    void value(const Value& v) {
        const uint32_t tag = static_cast<uint32_t>(v.type);
        number(tag);
        if (tag == TAG_BOOLEAN) {
            out += ':';
            number(static_cast<uint8_t>(v.val));
        } else if (tag == TAG_INTEGER) {
            out += ':';
            number(int_value(&v));
        } else if (value_has_text(tag)) {
            out += ':';
            text(str_value(&v));
        }
    }

    // Literals as values, a minus sign before the negated ones.
    void consts(const RowConsts* b) {
        // The literals 1, -2 and NULL give [152:1 -152:2 156]. Rows are not marked off: two rows
        // of two items print as four in a line. A null block prints as [].
        out += '[';
        for (uint32_t i = 0; b && i < b->count; ++i) {
            if (i) out += ' ';
            if (b->items()[i].negated) out += '-';
            value(b->items()[i].val);
        }
        out += ']';
    }

    void list(const List* l, FieldKind kind) {
        out += '[';
        for (const List* c = l; c; c = c->next) {
            if (c != l) out += ' ';
            switch (kind) {
            case FK_NODES: node(static_cast<const Node*>(lfirst(c))); break;
            case FK_TEXTS:
            case FK_NAMES: text(static_cast<const char*>(lfirst(c))); break;
            case FK_INTS: number(lfirsti(c)); break;
            default: out += lfirst(c) ? "@" : "-"; break;
            }
        }
        out += ']';
    }

    // Whether a field holds nothing worth showing.
    static bool empty(const FieldInfo& f, const char* p) {
        // An unset value slot is told by its tag alone, whatever its payload holds.
        if (f.kind == FK_VALUE) return tag_of(p) == 0;
        if (f.kind == FK_ZVVAR) return false;
        const uint32_t w = field_width(f.kind);
        // Zero bytes throughout count as empty, so 0 and null pointers drop out of the dump, while
        // a pointer to an empty text is not zero and its field is shown.
        for (uint32_t i = 0; i < w; ++i)
            if (p[i]) return false;
        return true;
    }

    void field(const FieldInfo& f, const char* p) {
        switch (f.kind) {
        case FK_TEXT:
        case FK_NAME: text(*reinterpret_cast<char* const*>(p)); break;
        case FK_NODE: node(*reinterpret_cast<Node* const*>(p)); break;
        case FK_NODES:
        case FK_TEXTS:
        case FK_NAMES:
        case FK_INTS:
        case FK_REFS: list(*reinterpret_cast<List* const*>(p), f.kind); break;
        case FK_REF:
        case FK_PTR: out += '@'; break;
        case FK_VALUE: value(*reinterpret_cast<const Value*>(p)); break;
        case FK_ZVVAR: {
            // Only the length is shown, so two cells of 5 bytes with different contents both give
            // cell:5.
            const ZVVar* c = reinterpret_cast<const ZVVar*>(p);
            if (var_is_null(c)) out += "null";
            else out += "cell:" + std::to_string(var_len(c));
            break;
        }
        case FK_CONSTS: consts(*reinterpret_cast<const RowConsts* const*>(p)); break;
        case FK_I8: number(*reinterpret_cast<const int8_t*>(p)); break;
        case FK_U8: number(*reinterpret_cast<const uint8_t*>(p)); break;
        case FK_I16: number(*reinterpret_cast<const int16_t*>(p)); break;
        case FK_U16: number(*reinterpret_cast<const uint16_t*>(p)); break;
        case FK_I32: number(*reinterpret_cast<const int32_t*>(p)); break;
        case FK_U32: number(*reinterpret_cast<const uint32_t*>(p)); break;
        case FK_I64: number(*reinterpret_cast<const int64_t*>(p)); break;
        // to_string writes six decimals: 0.5 gives 0.500000, and 0.0000001 gives 0.000000 although
        // the field is not empty.
        case FK_F64: out += std::to_string(*reinterpret_cast<const double*>(p)); break;
        }
    }

    void node(const Node* n) {
        if (!n) {
            out += '-';
            return;
        }
        const uint32_t tag = tag_of(n);
        if (tag == TAG_LIST) return list(reinterpret_cast<const List*>(n), FK_NODES);
        if (is_value_tag(tag)) return value(*reinterpret_cast<const Value*>(n));
        const NodeInfo* info = node_info(tag);
        if (!info) {
            out += "(?" + std::to_string(tag) + ')';
            return;
        }
        check_stack_room(++depth);
        out += '(';
        out += info->name;
        if (info->tag != tag) out += ':' + std::to_string(tag);
        // A raw record has its location right behind the tag; for other families those bytes are
        // not read as one.
        if (locs && info->family == FAM_RAW) {
            const SrcLoc* loc = reinterpret_cast<const SrcLoc*>(reinterpret_cast<const char*>(n) + sizeof(NodeTag));
            out += " <" + std::to_string(loc->start_off) + '-' + std::to_string(loc->end_off) + '>';
        }
        for (int i = 0; i < info->field_count; ++i) {
            const FieldInfo& f = info->fields[i];
            const char* p = reinterpret_cast<const char*>(n) + f.offset;
            if ((f.flags & FF_NODUMP) || empty(f, p)) continue;
            out += ' ';
            out += f.name;
            out += '=';
            field(f, p);
        }
        out += ')';
        --depth;
    }
};

}  // namespace

char* dump_node(const Node* n, bool locs) {
    Dumper d{std::string(), locs};
    d.node(n);
    // The string dies with d, so the caller gets a copy made in the current memory context.
    return mc_strdup(curr_mem(), d.out.c_str());
}

}  // namespace zv::sql
