// Preparation of the operator registry. init_buildin_ops turns the lines of
// op_rows.cpp into Operator rows in four steps, each a function below: the
// lines are put in order by symbol (stable, so ties keep their written
// order) and numbered; each row gets its type names and descriptors; each
// row gets the value type's routine of the same symbol and types, or
// op_not_supported; then commutators and negators are linked, by the rule
// of the comparisons and by the mirrored words of the spatial predicates.
#include "catalog/registry/op_registry.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <numeric>

#include "catalog/registry/op_internal.h"
#include "runtime/error.h"
#include "runtime/zv_assert.h"
#include "types/datetime/type_date.h"
#include "types/datetime/type_datetime.h"
#include "types/datetime/type_datetimez.h"
#include "types/datetime/type_time.h"
#include "types/datetime/type_timez.h"
#include "types/interval/itv_ops.h"
#include "types/spatial/spatial_ops.h"
#include "types/type_blob.h"
#include "types/type_bool.h"
#include "types/type_clob.h"
#include "types/type_float.h"
#include "types/type_guid.h"
#include "types/type_int.h"
#include "types/type_nchar.h"
#include "types/type_numeric.h"
#include "types/type_rowid.h"
#include "types/type_rowver.h"
#include "types/type_table.h"

namespace zv::catalog {

Operator buildin_ops[BUILDIN_OP_COUNT];
std::atomic<uint32_t> buildin_ops_gen{0};

namespace {

// The type ids of each row, kept beside it: links are found by id, also
// for rows whose descriptors are not built.
const OpLine* row_line[BUILDIN_OP_COUNT];

// Rows that are not in the registry: the commutators of spatial rows with
// POLYLINE on the right, which would have POLYLINE on the left.
constexpr int POLYLINE_ROW_MAX = 16;
Operator polyline_rows[POLYLINE_ROW_MAX];
int polyline_count;

constexpr uint8_t BOOLEAN = 2, SPATIAL_FIRST = 35, POINT = 36, POLYLINE = 38;

// Built-in type names by id; "" for ids without a type.
const char* const type_names[] = {
    "",
    "NULL",
    "BOOLEAN",
    "TINYINT",
    "SMALLINT",
    "INTEGER",
    "BIGINT",
    "NUMERIC",
    "FLOAT",
    "DOUBLE",
    "DATE",
    "TIME",
    "TIME WITH TIME ZONE",
    "DATETIME",
    "DATETIME WITH TIME ZONE",
    "INTERVAL YEAR",
    "INTERVAL YEAR TO MONTH",
    "INTERVAL MONTH",
    "INTERVAL DAY",
    "INTERVAL DAY TO HOUR",
    "INTERVAL HOUR",
    "INTERVAL DAY TO MINUTE",
    "INTERVAL HOUR TO MINUTE",
    "INTERVAL MINUTE",
    "INTERVAL DAY TO SECOND",
    "INTERVAL HOUR TO SECOND",
    "INTERVAL MINUTE TO SECOND",
    "INTERVAL SECOND",
    "ROWVERSION",
    "GUID",
    "CHAR",
    "",
    "CLOB",
    "BINARY",
    "BLOB",
    "GEOMETRY",
    "POINT",
    "BOX",
    "POLYLINE",
    "POLYGON",
    "",
    "",
    "",
    "",
    "",
    "ROWID",
};
static_assert(std::size(type_names) == 46);

const char* type_name(uint8_t id) {
    ZV_ASSERT(id < std::size(type_names) && (id == 0 || *type_names[id]));
    return type_names[id];
}

bool ascii_equal_folded(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        char x = *a >= 'a' && *a <= 'z' ? static_cast<char>(*a - 32) : *a;
        char y = *b >= 'a' && *b <= 'z' ? static_cast<char>(*b - 32) : *b;
        if (x != y) return false;
    }
    return *a == *b;
}

// The built-in descriptor of a type name (catalog names ignore case), or
// null.
const TType* sys_type_named(const char* name) {
    for (const TType* t : sys_dtypes)
        if (t && t->name && ascii_equal_folded(t->name, name)) return t;
    return nullptr;
}

void order_and_number() {
    int order[BUILDIN_OP_COUNT];
    std::iota(std::begin(order), std::end(order), 0);
    std::stable_sort(std::begin(order), std::end(order),
                     [](int a, int b) { return op_symbol_cmp(op_lines[a].symbol, op_lines[b].symbol) < 0; });
    for (int i = 0; i < BUILDIN_OP_COUNT; ++i) {
        const OpLine& l = op_lines[order[i]];
        row_line[i] = &l;
        buildin_ops[i] = Operator{l.symbol, type_name(l.left), type_name(l.right), type_name(l.result), {},
                                  nullptr,  nullptr,          op_not_supported,   0,                   i + 1};
    }
}

// Resolves the three type names of a row; an unknown one is reported on
// standard output with the unresolved name in brackets.
void resolve_types(Operator* op) {
    const char* names[3] = {op->left, op->right, op->result};
    for (int k = 0; k < 3; ++k) {
        if (!*names[k]) continue;
        op->types[k] = sys_type_named(names[k]);
        if (op->types[k]) continue;
        const char* fmt = k == 0   ? "operator: [%s] %s %s => %s error.\r\n"
                          : k == 1 ? "operator: %s %s [%s] => %s error.\r\n"
                                   : "operator: %s %s %s => [%s] error.\r\n";
        std::printf(fmt, op->left, op->symbol, op->right, op->result);
    }
}

// The value types' own rows, whose routines are the registry's bodies.
void bind_bodies() {
    for (TypeRows rows : {get_tinyint_rows(), get_smallint_rows(), get_integer_rows(), get_bigint_rows(),
                          get_float_rows(), get_double_rows(), get_numeric_rows(), get_bool_rows(), get_nchar_rows(),
                          get_clob_rows(), get_blob_rows(), get_guid_rows(), get_rowid_rows(), get_rowver_rows(),
                          get_date_rows(), get_time_rows(), get_timez_rows(), get_datetime_rows(),
                          get_datetimez_rows(), get_interval_rows(), get_spatial_rows()}) {
        for (int i = 0; i < rows.op_count; ++i) {
            const Operator& t = rows.ops[i];
            for (Operator& op : buildin_ops) {
                if (op.fn == op_not_supported && !std::strcmp(op.symbol, t.symbol) && !std::strcmp(op.left, t.left) &&
                    !std::strcmp(op.right, t.right) && !std::strcmp(op.result, t.result))
                    op.fn = t.fn;
            }
        }
    }
}

int spatial_strategy(const OpLine& l) {
    static const struct {
        const char* symbol;
        int strategy;
    } strategies[] = {
        {"LEFTOF", 1},      {"LOVERLAPS", 1},   {"RIGHTOF", 2},   {"ROVERLAPS", 2}, {"ABOVE", 3},
        {"AOVERLAPS", 3},   {"UNDER", 4},       {"UOVERLAPS", 4}, {"BINTERSECTS", 5}, {"BCONTAINS", 5},
        {"BWITHIN", 5},     {"BOVERLAPS", 5},   {"INTERSECTS", 5}, {"WITHIN", 5},     {"TOUCHES", 5},
        {"CROSSES", 5},     {"EQUALS", 5},      {"OVERLAPS", 5},
    };
    if (!std::strcmp(l.symbol, "CONTAINS")) return l.left >= SPATIAL_FIRST ? 5 : 0;
    for (const auto& s : strategies)
        if (!std::strcmp(l.symbol, s.symbol)) return s.strategy;
    return 0;
}

// The first row of symbol over (left, right), or null.
Operator* row_of(const char* symbol, uint8_t left, uint8_t right) {
    for (int i = 0; i < BUILDIN_OP_COUNT; ++i)
        if (row_line[i]->left == left && row_line[i]->right == right && !std::strcmp(row_line[i]->symbol, symbol))
            return &buildin_ops[i];
    return nullptr;
}

bool is_pair(const OpLine& l, uint8_t left, uint8_t right) { return l.left == left && l.right == right; }

// A row outside the registry, POLYLINE against right, numbered 0, whose
// commutator is from.
Operator* polyline_row(const char* symbol, uint8_t right, const Operator* from, int strategy) {
    ZV_ASSERT(polyline_count < POLYLINE_ROW_MAX);
    Operator* op = &polyline_rows[polyline_count++];
    *op = Operator{symbol, type_name(POLYLINE), type_name(right), type_name(BOOLEAN), {}, from, nullptr, op_not_supported,
                   strategy, 0};
    resolve_types(op);
    return op;
}

struct Link {
    const char* symbol;
    const char* commutator;  // with the operands exchanged
    const char* negator;     // on the same operands; null: none
};

void link_comparison(Operator* op, const OpLine& l, const Link& k) {
    // BOOLEAN equality is not used to rewrite predicates.
    if (l.left == BOOLEAN) return;
    op->commutator = !std::strcmp(k.commutator, l.symbol) ? op : row_of(k.commutator, l.right, l.left);
    if (k.negator) op->negator = row_of(k.negator, l.left, l.right);
}

// The spatial rows' links. The commutator is the mirrored word on the
// exchanged operands (ABOVE and UNDER, LEFTOF and RIGHTOF, BCONTAINS and
// BWITHIN, CONTAINS and WITHIN; the symmetric words themselves); a
// not-beyond word has a mirror only where a point takes part, since only
// there it compares the same two numbers. A negator is linked only where it
// is the exact complement: INTERSECTS and DISJOINT, and between two points
// each side word and the not-beyond word of the opposite side.
void link_spatial(Operator* op, const OpLine& l, const char* mirror, bool not_beyond) {
    static const char* const point_negators[][2] = {
        {"ABOVE", "UOVERLAPS"}, {"UNDER", "AOVERLAPS"}, {"LEFTOF", "ROVERLAPS"}, {"RIGHTOF", "LOVERLAPS"},
    };
    if (!std::strcmp(l.symbol, "INTERSECTS")) op->negator = row_of("DISJOINT", l.left, l.right);
    if (!std::strcmp(l.symbol, "DISJOINT")) op->negator = row_of("INTERSECTS", l.left, l.right);
    if (is_pair(l, POINT, POINT))
        for (const auto& n : point_negators)
            for (int k = 0; k < 2; ++k)
                if (!std::strcmp(l.symbol, n[k])) op->negator = row_of(n[1 - k], POINT, POINT);
    if (not_beyond && l.left != POINT && l.right != POINT) return;
    op->commutator = l.right == POLYLINE ? polyline_row(mirror, l.left, op, op->strategy) : row_of(mirror, l.right, l.left);
}

void link_rows() {
    static const Link comparisons[] = {
        {"=", "=", "<>"}, {"<>", "<>", "="}, {"<", ">", ">="},   {">", "<", "<="},
        {"<=", ">=", ">"}, {">=", "<=", "<"}, {"~1", "~1", nullptr}, {"~2", "~2", nullptr},
    };
    // Each spatial word and its mirror; the four not-beyond words first.
    static const char* const spatial[][2] = {
        {"AOVERLAPS", "UOVERLAPS"}, {"UOVERLAPS", "AOVERLAPS"}, {"LOVERLAPS", "ROVERLAPS"},
        {"ROVERLAPS", "LOVERLAPS"}, {"ABOVE", "UNDER"},          {"UNDER", "ABOVE"},
        {"LEFTOF", "RIGHTOF"},      {"RIGHTOF", "LEFTOF"},       {"BINTERSECTS", "BINTERSECTS"},
        {"BOVERLAPS", "BOVERLAPS"}, {"BCONTAINS", "BWITHIN"},    {"BWITHIN", "BCONTAINS"},
        {"INTERSECTS", "INTERSECTS"}, {"DISJOINT", "DISJOINT"}, {"TOUCHES", "TOUCHES"},
        {"CROSSES", "CROSSES"},     {"OVERLAPS", "OVERLAPS"},    {"EQUALS", "EQUALS"},
        {"CONTAINS", "WITHIN"},     {"WITHIN", "CONTAINS"},
    };
    for (int i = 0; i < BUILDIN_OP_COUNT; ++i) {
        Operator* op = &buildin_ops[i];
        const OpLine& l = *row_line[i];
        op->strategy = spatial_strategy(l);
        for (const Link& k : comparisons)
            if (!std::strcmp(l.symbol, k.symbol)) link_comparison(op, l, k);
        // CONTAINS on text is a pattern match, not a spatial relation.
        if (l.left < SPATIAL_FIRST) continue;
        for (size_t s = 0; s < std::size(spatial); ++s)
            if (!std::strcmp(l.symbol, spatial[s][0])) link_spatial(op, l, spatial[s][1], s < 4);
    }
}

}  // namespace

void init_buildin_ops() {
    buildin_ops_gen.fetch_add(1);
    polyline_count = 0;
    order_and_number();
    for (Operator& op : buildin_ops) resolve_types(&op);
    bind_bodies();
    link_rows();
}

const Operator* get_operator(int32_t id) {
    ZV_ASSERT(id >= 1 && id <= BUILDIN_OP_COUNT);
    return &buildin_ops[id - 1];
}

int32_t buildin_op_count() { return BUILDIN_OP_COUNT; }

void op_not_supported(ZVVar*, ZVVar*) { rk_throw(LV_ERROR, ERR_NO_SUPPORT); }

}  // namespace zv::catalog
