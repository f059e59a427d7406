// The descriptor table of the SQL layer's records, generated from the node
// definitions (src/sql/nodes/defs) together with the records themselves:
// for every record its tag, name, size, family and fields (kind, offset,
// flags). Copying, equality, the expression walkers and the tree dump read
// this table, so they cannot drift from the records.
#pragma once

#include <cstdint>

#include "sql/ns.h"

namespace zv::runtime { struct Node; }

namespace zv::sql {

struct SqlOut;

enum FieldKind : uint8_t {
    FK_TEXT, FK_NAME, FK_NODE, FK_NODES, FK_TEXTS, FK_NAMES, FK_INTS, FK_REF, FK_REFS, FK_PTR,
    FK_I8, FK_U8, FK_I16, FK_U16, FK_I32, FK_U32, FK_I64, FK_F64, FK_VALUE, FK_ZVVAR, FK_CONSTS,
};

// Bytes a field of that kind takes in its record.
inline uint32_t field_width(FieldKind k) {
    switch (k) {
    case FK_I8: case FK_U8: return 1;
    case FK_I16: case FK_U16: return 2;
    case FK_I32: case FK_U32: return 4;
    case FK_VALUE: return 16;
    case FK_ZVVAR: return 24;
    default: return 8;
    }
}

// Field flags.
constexpr uint8_t FF_NOEQUAL = 1;  // equal does not compare it
constexpr uint8_t FF_NOCOPY = 2;   // a copy leaves it zero
constexpr uint8_t FF_NOWALK = 4;   // not a child for the expression walkers
constexpr uint8_t FF_SHALLOW = 8;  // the checking walk hands its items to the callback only
constexpr uint8_t FF_NODUMP = 16;  // dump_node leaves it out (it repeats the source location)

enum NodeFamily : uint8_t {
    FAM_RAW,   // built by the grammars: source location after the tag
    FAM_EXPR,  // analysed expression: the Expr head after the tag
    FAM_REC,   // other analysed records
};

struct FieldInfo {
    const char* name;
    FieldKind kind;
    uint16_t offset;
    uint8_t flags;
    const char* walk;  // members of the pointed-at record the walkers visit, comma-separated
};

using NodePrintFn = void (*)(const Node* n, SqlOut& o);

struct NodeInfo {
    uint32_t tag;
    const char* name;
    uint32_t size;
    NodeFamily family;
    uint16_t field_count;
    const FieldInfo* fields;
    NodePrintFn print;  // writes the record as SQL text; null when it has no text form
};

extern const NodeInfo node_info_tab[];
extern const int node_info_count;

// The descriptor of a tag, null for a tag without one (list cells and value
// nodes are the runtime's and have none). Thread-safe: the table is constant.
const NodeInfo* node_info(uint32_t tag);
// The descriptor's field of that name, null when none.
const FieldInfo* node_field(const NodeInfo* info, const char* name);

}  // namespace zv::sql
