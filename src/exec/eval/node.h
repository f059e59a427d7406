// Executable expressions: the Eval node kinds (tags 865 to 901) that the
// planner compiles every analysed expression into, and the builders that
// the planner and the catalog, constraint checks, DDL and index builds use
// to make small trees directly. Trees are evaluated by compute_expr and
// compute_expr_st (expr.h).
//
// Nodes are allocated zero-filled in a memory context and go with it, never
// one by one; the values a node holds (constants, IN members) are copies in
// that context. Every node starts with its tag and its result type id (0
// when the builder does not set it: the planner does).
#pragma once

#include <cstdint>

#include "exec/ns.h"
#include "runtime/node_list.h"
#include "types/type_var.h"

namespace zv::access { struct ColHis; }
namespace zv::access { struct Table; }

namespace zv::exec {

class Scan;

// The node kinds.
enum EvalTag : uint32_t {
    EV_FIELD = 865,       // column of the current table row
    EV_NEW_DATA = 866,    // column of the trigger's NEW row
    EV_OLD_DATA = 867,    // column of the trigger's OLD row
    EV_SCAN_DATA = 868,   // column of a child operator's current row
    EV_EJECT_DATA = 869,  // column of an ejector input row
    EV_CURSOR_DATA = 870, // column of a cursor's current row (CURRENT OF)
    EV_FUNCALL = 871,
    EV_CONSTRUCTOR = 872,
    EV_CAST = 873,
    EV_OPER = 874,
    EV_ISNULL = 875,
    EV_NOTNULL = 876,
    EV_AND = 877,
    EV_OR = 878,
    EV_NOT = 879,
    EV_MAX = 880,
    EV_MIN = 881,
    EV_LEAST = 882,
    EV_GREATEST = 883,
    EV_ROW_MEMBER = 884,
    EV_REC_MEMBER = 885,
    EV_CUR_MEMBER = 886,
    EV_TAB_MEMBER = 887,
    EV_ITAB_MEMBER = 888,
    EV_VARRAY_MEMBER = 889,
    EV_CVARRAY_MEMBER = 890,
    EV_SEQ_VAL = 891,     // NEXTVAL or CURRVAL of a sequence
    EV_ROWNUM = 892,
    EV_SUBLINK = 893,
    EV_SUBLINK_REF = 894,
    EV_CASE = 895,
    EV_NVL = 896,
    EV_CONST = 897,
    EV_COUNT_STAR = 898,
    EV_PARAM = 899,
    EV_CURSOR_PARAM = 900,
    EV_IN = 901,
};

// Pseudo columns of EV_FIELD.
constexpr int32_t COL_ROWID = -1;
constexpr int32_t COL_ROWVER = -2;
constexpr int32_t COL_ROWPOS = -3;
constexpr int32_t COL_TRANS_ID = -4;

struct Eval {
    NodeTag type;
    uint32_t result_type;  // TypeID number
};

struct FieldVal : Eval {
    static constexpr uint32_t TAG = EV_FIELD;
    int32_t col;
    int32_t mod;
    uint32_t cs_stored;  // character set the text is stored in (numbered from 1)
    uint32_t cs_out;     // character set to deliver
    Eval* def_val;       // for rows stored before the column existed
    const ColHis* history;  // the column's type history, null: none
};

// NEW and OLD row columns.
struct TrigData : Eval {
    int32_t col;
    uint32_t words[2];  // the analysed column's character sets, not used here
};
struct NewData : TrigData {
    static constexpr uint32_t TAG = EV_NEW_DATA;
};
struct OldData : TrigData {
    static constexpr uint32_t TAG = EV_OLD_DATA;
};

struct ScanData : Eval {
    static constexpr uint32_t TAG = EV_SCAN_DATA;
    Scan* child;
    int32_t col;
};

struct EjectData : Eval {
    static constexpr uint32_t TAG = EV_EJECT_DATA;
    uint8_t source;  // 1 first input, 2 second input, else the current packed row
    int32_t col;
};

// What the executor reads of a cursor for CURRENT OF: the tables its query
// reads and, per table, an expression yielding the ROWID of the row the
// current result row came from. Statement execution's cursor embeds it.
struct CursorRows {
    int32_t table_count;
    const Table* const* tables;
    Eval* const* rowid_exprs;
};

struct CursorData : Eval {
    static constexpr uint32_t TAG = EV_CURSOR_DATA;
    uint32_t value_type;
    const CursorRows* cursor;
    int32_t table_no;
    int32_t col;
};

struct FunCall : Eval {
    static constexpr uint32_t TAG = EV_FUNCALL;
    uint32_t func_id;
    uint32_t user;      // non-zero: a user-written function of the procedural language
    const void* func;   // Method* for a built-in
    int32_t argc;
    Eval** args;
};

struct Constructor : Eval {
    static constexpr uint32_t TAG = EV_CONSTRUCTOR;
    const TType* obj_type;
    const void* proc;  // a user-written constructor, null for the built-in one
    int32_t argc;
    Eval** args;
};

struct CastNode : Eval {
    static constexpr uint32_t TAG = EV_CAST;
    Eval* arg;
    uint32_t src_type;
    uint32_t dst_type;
    int32_t mod;
    uint8_t fast;  // the conversion's fast form (expr_fast.h), 0: none
};

struct OperNode : Eval {
    static constexpr uint32_t TAG = EV_OPER;
    uint32_t oper_id;
    uint8_t fast;   // the routine's fast form (expr_fast.h), 0: none
    OpFn fn;
    Eval* args[3];  // absent operands null
};

struct UnaryNode : Eval {
    Eval* arg;
};
struct IsNullNode : UnaryNode {
    static constexpr uint32_t TAG = EV_ISNULL;
};
struct NotNullNode : UnaryNode {
    static constexpr uint32_t TAG = EV_NOTNULL;
};
struct NotNode : UnaryNode {
    static constexpr uint32_t TAG = EV_NOT;
};

struct BinaryNode : Eval {
    Eval* left;
    Eval* right;
};
struct AndNode : BinaryNode {
    static constexpr uint32_t TAG = EV_AND;
};
struct OrNode : BinaryNode {
    static constexpr uint32_t TAG = EV_OR;
};

// Larger (EV_MAX) or smaller (EV_MIN) of two values.
struct MaxMinNode : Eval {
    RawCmpFn cmp;
    Eval* left;
    Eval* right;
};
struct MaxNode : MaxMinNode {
    static constexpr uint32_t TAG = EV_MAX;
};
struct MinNode : MaxMinNode {
    static constexpr uint32_t TAG = EV_MIN;
};

struct LeastGreatest : Eval {
    RawCmpFn cmp;
    Eval** args;
    int32_t argc;
};
struct LeastNode : LeastGreatest {
    static constexpr uint32_t TAG = EV_LEAST;
};
struct GreatestNode : LeastGreatest {
    static constexpr uint32_t TAG = EV_GREATEST;
};

// Members of composite values: a value and a member number or a second
// expression.
struct MemberNode : Eval {
    Eval* value;
    int32_t n;
};
struct RowMember : MemberNode {
    static constexpr uint32_t TAG = EV_ROW_MEMBER;
};
struct RecMember : MemberNode {
    static constexpr uint32_t TAG = EV_REC_MEMBER;
};
struct CurMember : MemberNode {
    static constexpr uint32_t TAG = EV_CUR_MEMBER;
};
struct ElemNode : Eval {
    Eval* coll;
    Eval* index;
};
struct TabMember : ElemNode {
    static constexpr uint32_t TAG = EV_TAB_MEMBER;
};
struct ItabMember : ElemNode {
    static constexpr uint32_t TAG = EV_ITAB_MEMBER;
};
struct VarrayMember : ElemNode {
    static constexpr uint32_t TAG = EV_VARRAY_MEMBER;
};
struct CvarrayMember : ElemNode {
    static constexpr uint32_t TAG = EV_CVARRAY_MEMBER;
};

struct RowNumNode : Eval {
    static constexpr uint32_t TAG = EV_ROWNUM;
    Scan* scan;
    RowNumNode* next;  // the next ROWNUM node of the same plan
};

// Sub-query links and their columns: the link record belongs to the link
// operators.
// A sequence's next value (next true) or the session's last one, taken
// from the catalog, which keeps the sequences (g_catalog_up.seq_next_val
// and seq_curr_val), when the node is evaluated. Each raises the catalog's
// errors (a dropped sequence, CURRVAL before any NEXTVAL in the session);
// unset (the executor's own tests), ERR_NO_SUPPORT.
struct SeqValNode : Eval {
    static constexpr uint32_t TAG = EV_SEQ_VAL;
    int32_t db_id;
    int32_t seq_id;
    bool next;
};

struct SubLinkNode : Eval {
    static constexpr uint32_t TAG = EV_SUBLINK;
    void* link;
};
struct SubLinkRef : Eval {
    static constexpr uint32_t TAG = EV_SUBLINK_REF;
    void* link;
    int32_t col;
};

struct WhenNode {
    WhenNode* next;
    Eval* cond;
    Eval* result;
};
struct CaseNode : Eval {
    static constexpr uint32_t TAG = EV_CASE;
    WhenNode* whens;
    Eval* else_expr;
};

struct NvlNode : Eval {
    static constexpr uint32_t TAG = EV_NVL;
    Eval* tested;
    Eval* if_null;
    Eval* if_not_null;  // null: the tested value itself
};

struct ConstNode : Eval {
    static constexpr uint32_t TAG = EV_CONST;
    ZVVar value;
};

struct CountStar : Eval {
    static constexpr uint32_t TAG = EV_COUNT_STAR;
    int32_t db_id;
    int32_t table_id;
};

struct ParamNode : Eval {
    const char* name;  // null: addressed by position
    int32_t pos;       // from 0
};
struct ParamVal : ParamNode {
    static constexpr uint32_t TAG = EV_PARAM;
};
struct CurParamVal : ParamNode {
    static constexpr uint32_t TAG = EV_CURSOR_PARAM;
};

// An IN list of constants, probed through a hash table of member count
// buckets.
struct InBucket {
    InBucket* next;
    ZVVar value;
};
struct InNode : Eval {
    static constexpr uint32_t TAG = EV_IN;
    uint32_t value_type;
    Eval* tested;
    RawCmpFn cmp;
    uint32_t count;
    InBucket** buckets;
    bool not_in;
    bool has_null;  // the list held a NULL
};

// The node's kind.
inline uint32_t eval_tag(const Eval* e) { return static_cast<uint32_t>(e->type); }

// --- Builders (make.cpp) ---------------------------------------------------
// Each allocates its node zero-filled in ctx; an allocation failure raises
// the memory error.

// A column of the table's row; a negative n is a pseudo column (result type
// ROWID for COL_ROWID, BIGINT for the others).
FieldVal* make_field_val(MemCtx* ctx, const Table* t, int32_t n, uint32_t cs_stored, uint32_t cs_out);
NewData* make_new_data(MemCtx* ctx, int32_t n, TypeID type, uint32_t w0, uint32_t w1);
OldData* make_old_data(MemCtx* ctx, int32_t n, TypeID type, uint32_t w0, uint32_t w1);
ScanData* make_scan_data(MemCtx* ctx, Scan* child, int32_t n, TypeID type);
EjectData* make_eject_data(MemCtx* ctx, uint8_t source, int32_t n, TypeID type);
// The type goes to the node's own type field, not to its result type.
CursorData* make_cursor_data(MemCtx* ctx, const CursorRows* cursor, int32_t table_no, int32_t n, TypeID type);
// func is a Method* for a built-in, a procedure when user is non-zero; the
// argument list (of Eval*) is copied into an array.
FunCall* make_funcall_node(MemCtx* ctx, const Method* func, int32_t argc, List* args, uint32_t user);
Constructor* make_constructor(MemCtx* ctx, const TType* type, const void* proc, int32_t argc, List* args);
CastNode* make_cast_node(MemCtx* ctx, Eval* arg, TypeID src, TypeID dst, int32_t mod);
OperNode* make_oper_node(MemCtx* ctx, const Operator* op, Eval* a, Eval* b, Eval* c);
IsNullNode* make_isnul(MemCtx* ctx, Eval* arg);
NotNullNode* make_notnul(MemCtx* ctx, Eval* arg);
AndNode* make_bool_and(MemCtx* ctx, Eval* l, Eval* r);
OrNode* make_bool_or(MemCtx* ctx, Eval* l, Eval* r);
NotNode* make_bool_not(MemCtx* ctx, Eval* arg);
MaxNode* make_max(MemCtx* ctx, RawCmpFn cmp, Eval* l, Eval* r);
MinNode* make_min(MemCtx* ctx, RawCmpFn cmp, Eval* l, Eval* r);
// LEAST and GREATEST over compiled arguments (an array of argc Eval*,
// copied) compared by cmp, the raw compare of the result type.
LeastNode* make_least(MemCtx* ctx, RawCmpFn cmp, Eval* const* args, int32_t argc);
GreatestNode* make_greatest(MemCtx* ctx, RawCmpFn cmp, Eval* const* args, int32_t argc);
RowMember* make_row_member(MemCtx* ctx, Eval* row, int32_t n);
RecMember* make_rec_member(MemCtx* ctx, Eval* rec, int32_t n);
CurMember* make_cur_member(MemCtx* ctx, Eval* cursor, int32_t n);
TabMember* make_tab_member(MemCtx* ctx, Eval* coll, Eval* index);
ItabMember* make_itab_member(MemCtx* ctx, Eval* coll, Eval* key);
VarrayMember* make_varray_member(MemCtx* ctx, Eval* coll, Eval* index);
CvarrayMember* make_cvarray_member(MemCtx* ctx, Eval* value, Eval* index);
RowNumNode* make_rownum_node(MemCtx* ctx, Scan* scan);
SubLinkRef* make_sublk_ref(MemCtx* ctx, void* link, int32_t n);
CaseNode* make_case_node(MemCtx* ctx, WhenNode* whens, Eval* else_expr);
// A WHEN branch for make_case_node, appended behind prev (null: the first).
WhenNode* make_when(MemCtx* ctx, WhenNode* prev, Eval* cond, Eval* result);
NvlNode* make_nvl_node(MemCtx* ctx, Eval* tested, Eval* if_null, Eval* if_not_null);
// A copy of value (null: the NULL constant): up to 8 bytes inline, longer
// ones in a buffer of exactly their length in ctx. Objects of the
// procedural runtime are not copied here (ERR_NO_SUPPORT).
ConstNode* make_const_node(MemCtx* ctx, const ZVVar* value);
// n constants in one block of ctx, their values null; the caller sets them
// to values it holds elsewhere, then has own_const_values copy them into
// ctx as make_const_node copies a value, the longer ones into one buffer of
// ctx (each at a 16-byte boundary).
ConstNode* make_const_nodes(MemCtx* ctx, uint32_t n);
void own_const_values(MemCtx* ctx, ConstNode* c, uint32_t n);
CountStar* make_count_star(MemCtx* ctx, int32_t db_id, int32_t table_id);
SeqValNode* make_seq_val(MemCtx* ctx, int32_t db_id, int32_t seq_id, bool next);
// A non-empty name is copied into ctx; empty or null: by position only.
ParamVal* make_param_node(MemCtx* ctx, TypeID type, const char* name, int32_t pos);
CurParamVal* make_cursor_param(MemCtx* ctx, TypeID type, const char* name, int32_t pos);
// An IN list over constant members (NULL ones only set the NULL-member
// flag), hashed with tag_hash into count buckets.
InNode* make_in(MemCtx* ctx, Eval* tested, TypeID type, RawCmpFn cmp, const ZVVar* members, uint32_t count,
                bool not_in);

// The shared NULL constant, made once with the program.
ConstNode* const_null();

}  // namespace zv::exec
