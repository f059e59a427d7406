// The planner's door to the executor, the row layer and the catalog. The
// SQL layer's records share names with theirs (the raw CastNode, WhenNode,
// ConstNode ..., the JType and trigger-kind enums), so no file that sees
// the SQL records can include their headers: the planner builds
// executable expressions and operators and reads table facts through the
// functions here, which pl_ev.cpp forwards to those layers. Everything is
// allocated in the given context.
#pragma once

#include <cstdint>

#include "sql/ns.h"
#include "types/type_var.h"

namespace zv::exec { class Scan; }
namespace zv::exec { struct Eval; }
namespace zv::runtime { struct List; }
namespace zv::runtime { struct MemCtx; }
namespace zv::access { struct Table; }
namespace zv::exec { struct RowNumNode; }

namespace zv::sql {

namespace ev {

// --- Executable expressions (exec/eval/node.h) -----------------------------
Eval* field(MemCtx* ctx, const Table* t, int32_t col, uint32_t cs_stored, uint32_t cs_out);
// The trigger's NEW (is_new) or OLD row's column.
Eval* trig_row(MemCtx* ctx, bool is_new, int32_t col, TypeID type, uint32_t w0, uint32_t w1);
Eval* scan_data(MemCtx* ctx, Scan* op, int32_t col, TypeID type);
Eval* funcall(MemCtx* ctx, const Method* f, int32_t argc, List* args, uint32_t user);
Eval* ctor(MemCtx* ctx, const TType* type, const void* proc, int32_t argc, List* args);
Eval* cast(MemCtx* ctx, Eval* arg, TypeID from, TypeID to, int32_t mod);
Eval* oper(MemCtx* ctx, const Operator* op, Eval* a, Eval* b, Eval* c);
Eval* null_test(MemCtx* ctx, Eval* arg, bool not_null);
// AND (and_not false, is_and true), OR, or NOT (right null).
Eval* conj(MemCtx* ctx, bool is_and, Eval* l, Eval* r);
Eval* negate(MemCtx* ctx, Eval* arg);
Eval* max_min(MemCtx* ctx, bool max, RawCmpFn cmp, Eval* l, Eval* r);
Eval* least(MemCtx* ctx, bool greatest, RawCmpFn cmp, Eval* const* args, int32_t argc);
// Member n of a record (kind 0), a row (1) or a cursor row (2).
Eval* member(MemCtx* ctx, int kind, Eval* value, int32_t n);
// Element of a nested table (kind 0), an index-by table (1) or a varray (2).
Eval* element(MemCtx* ctx, int kind, Eval* coll, Eval* index);
// A ROWNUM over op's row count, linked in front of next.
RowNumNode* rownum(MemCtx* ctx, Scan* op, RowNumNode* next);
// Sets op as the row source of every ROWNUM of the chain.
void bind_rownums(RowNumNode* chain, Scan* op);
Eval* as_eval(RowNumNode* r);
// CASE: arms are appended behind prev (null: the first) and the chain's
// first arm is given to case_of.
void* when(MemCtx* ctx, void* prev, Eval* cond, Eval* result);
Eval* case_of(MemCtx* ctx, void* first, Eval* else_expr);
Eval* nvl(MemCtx* ctx, Eval* tested, Eval* if_null, Eval* if_not_null);
Eval* constant(MemCtx* ctx, const ZVVar* value);
// The one shared NULL constant.
Eval* null_const();
// NEXTVAL (next) or CURRVAL of sequence id.
Eval* seq_val(MemCtx* ctx, int32_t db, int32_t id, bool next);
Eval* param(MemCtx* ctx, bool cursor, TypeID type, const char* name, int32_t pos);
Eval* in_list(MemCtx* ctx, Eval* tested, TypeID type, RawCmpFn cmp, const ZVVar* members, uint32_t count,
              bool not_in);
void set_type(Eval* e, TypeID type);
uint32_t result_type(const Eval* e);

// --- Operators (exec/scan/seq_scan.h, exec/scan/tid_scan.h) ----------------
Scan* seq_scan(MemCtx* ctx, const Table* t, Eval** targets, int32_t n, Eval* filter, bool update);
// ids: count ROWID values of 16 bytes each.
Scan* tid_scan(MemCtx* ctx, const Table* t, Eval** targets, int32_t n, const void* ids, int32_t count, Eval* filter,
               bool update);
// A virtual table's scan; null when the table has no rows maker.
Scan* vt_scan(MemCtx* ctx, const Table* t, Eval** targets, int32_t n, Eval* filter);
// The filter a table scan evaluates on its output with the plan's state.
void set_post_filter(Scan* op, Eval* filter);
// One sort key: field col of the sorted row, order 1 ascending, -1
// descending, compared by cmp.
struct SortKey {
    int32_t col;
    int32_t order;
    TypeID type;
    RawCmpFn cmp;
};
// ORDER BY over n row expressions, sorted by the keys in order; with
// distinct every row expression the keys do not name becomes a trailing
// ascending key. ties: n of TOP n WITH TIES, 0 none.
Scan* order_by(MemCtx* ctx, Scan* child, Eval** exprs, int32_t n, const SortKey* keys, int32_t nkeys, int32_t ties,
               bool distinct);
// Aggregation without grouping: one argument and aggregate per column.
Scan* aggr(MemCtx* ctx, Scan* child, Eval** args, int32_t n, const Aggre** aggs, bool* distinct);
double est_rows(const Scan* op);
double cost(const Scan* op);
void set_estimates(Scan* op, double rows, double cost);
void set_degree(Scan* op, uint16_t degree);
// Saves the thread's state-size counter and zeroes it; the size reached,
// the saved counter restored.
uint32_t start_state();
uint32_t end_state(uint32_t saved);
uint32_t state_now();

// --- Tables (access/table/table.h, catalog/table/cata_table.h) -------------
constexpr int32_t KIND_HEAP = 0;
constexpr int32_t KIND_VIRTUAL = 3;
struct TabInfo {
    const char* name;
    uint32_t id;
    int32_t kind;
    bool has_policy;  // some column carries a label policy
    bool is_sys;      // a system table
    uint32_t db;
};
struct ColInfo {
    int32_t type_id;
    int32_t decl_len;
    int32_t scale;
    bool not_null;
    bool serial;
    bool lob;
    char ts_kind;
    double repet_rate;  // 0: unknown
    double dispersion;  // 0: unknown
    uint32_t policy;       // its label policy; 0: none
    const char* def_text;  // the stored DEFAULT text; null: none
    int32_t serial_id;     // a serial column's sequence; 0: none
};
TabInfo table_info(const Table* t);
// The rows to estimate from: a heap table's as its stores hold them now
// (its rates derived again when the count moved far), else the catalog's
// estimate.
double table_rows(const Table* t);
ColInfo column_info(const Table* t, int32_t col);
// Whether column col is a key item of the table's primary key.
bool in_primary_key(const Table* t, int32_t col);
// The current user's label under the policy of database db (0: none).
uint64_t user_label(uint32_t db, uint32_t policy);

}  // namespace ev

}  // namespace zv::sql
