// The builders of executable expressions.
#include <cstring>

#include "access/table/table.h"
#include "exec/eval/expr_fast.h"
#include "exec/eval/node.h"
#include "exec/exec_unsupported.h"
#include "runtime/error.h"
#include "runtime/hash_func.h"
#include "types/type_lob.h"
#include "types/type_table.h"

namespace zv::exec {

namespace {

// The tag comes from R::TAG, so only the concrete node structs fit here; shared bases such as
// MaxMinNode have none and do not compile.
template <class R>
R* new_eval(MemCtx* ctx) {
    static_assert(std::is_trivially_destructible_v<R>, "nodes are released with their context");
    return reinterpret_cast<R*>(mcNewNode(ctx, static_cast<int>(sizeof(R)), static_cast<NodeTag>(R::TAG)));
}

template <class R>
R* typed(MemCtx* ctx, TypeID type) {
    R* n = new_eval<R>(ctx);
    n->result_type = static_cast<uint32_t>(type_num(type));
    return n;
}

// Flattens the list into an array of exactly argc slots. A longer list is cut at argc, and a
// shorter one leaves null slots at the end: argc 3 with two entries gives e0, e1, null. The
// argument nodes themselves are shared, not copied.
Eval** copy_args(MemCtx* ctx, List* args, int32_t argc) {
    if (argc <= 0) return nullptr;
    auto** out = static_cast<Eval**>(mc_alloc0(ctx, static_cast<uint32_t>(argc) * sizeof(Eval*)));
    int32_t i = 0;
    for (List* c = args; c && i < argc; c = lnext(c)) out[i++] = static_cast<Eval*>(lfirst(c));
    return out;
}

// Whether a value is plain bytes: not null, no object of the procedural
// runtime, no large-object handle.
bool plain_value(const ZVVar* v) { return !var_is_null(v) && !(v->len & VAR_OBJ) && !lob_is_handle(v); }

// A plain value copied into dst (a cell of its own): inline up to 8 bytes,
// longer ones to bytes, which has room for them.
void place_plain(const ZVVar* src, ZVVar* dst, char* bytes) {
    // dst is cleared before the bytes of src are read, so the two must not be the same cell.
    const uint32_t n = var_len(src);
    *dst = ZVVar{};
    // Exactly 8 bytes still go inline; from 9 on the cell holds a pointer, marked by VAR_PTR.
    if (n > 8) {
        std::memcpy(bytes, var_data(src), n);
        dst->v.ptr = bytes;
        dst->len = VAR_NOTNULL | VAR_PTR | n;
    } else {
        std::memcpy(dst->v.bytes, var_data(src), n);
        dst->len = VAR_NOTNULL | n;
    }
}

// A value copied into dst in ctx, as constants and IN members are held.
void copy_value(MemCtx* ctx, const ZVVar* src, ZVVar* dst) {
    *dst = ZVVar{};
    // The cleared cell is already the NULL, so nothing more is stored for it.
    if (var_is_null(src)) return;
    if (lob_is_handle(src)) {
        lob_copy_to(ctx, src, dst);
        return;
    }
    // Records and collections would need a deep copy of the procedural
    // runtime's objects.
    if (src->len & VAR_OBJ) need_pl_runtime();
    const uint32_t n = var_len(src);
    // The buffer may be null for short values, since place_plain writes to it only above 8 bytes.
    place_plain(src, dst, n > 8 ? static_cast<char*>(mc_alloc(ctx, n)) : nullptr);
}

// One body for NEW and OLD columns, whose nodes differ only in their tag.
template <class R>
R* trig_data(MemCtx* ctx, int32_t n, TypeID type, uint32_t w0, uint32_t w1) {
    R* d = typed<R>(ctx, type);
    d->col = n;
    d->words[0] = w0;
    d->words[1] = w1;
    return d;
}

template <class R>
R* max_min(MemCtx* ctx, RawCmpFn cmp, Eval* l, Eval* r) {
    R* m = new_eval<R>(ctx);
    m->cmp = cmp;
    m->left = l;
    m->right = r;
    return m;
}

// The caller's array is copied, so it may be a temporary; the argument nodes it points to must
// live as long as the new node.
template <class R>
R* least_greatest(MemCtx* ctx, RawCmpFn cmp, Eval* const* args, int32_t argc) {
    R* m = new_eval<R>(ctx);
    m->cmp = cmp;
    m->argc = argc;
    // At least one slot is allocated, so args is not null even when argc is 0.
    m->args = static_cast<Eval**>(mc_alloc0(ctx, static_cast<uint32_t>(argc > 0 ? argc : 1) * sizeof(Eval*)));
    for (int32_t i = 0; i < argc; ++i) m->args[i] = args[i];
    return m;
}

template <class R>
R* member(MemCtx* ctx, Eval* value, int32_t n) {
    R* m = new_eval<R>(ctx);
    m->value = value;
    m->n = n;
    return m;
}

template <class R>
R* elem(MemCtx* ctx, Eval* coll, Eval* index) {
    R* m = new_eval<R>(ctx);
    m->coll = coll;
    m->index = index;
    return m;
}

template <class R>
R* param(MemCtx* ctx, TypeID type, const char* name, int32_t pos) {
    R* p = typed<R>(ctx, type);
    if (name && *name) p->name = mc_strdup(ctx, name);
    p->pos = pos;
    return p;
}

// The bucket of a value: tag_hash over its bytes, read unsigned, modulo
// the bucket count (a negative hash never gives a negative bucket).
uint32_t bucket_of(const ZVVar* v, uint32_t count) {
    // The hash covers the raw bytes, so a probe reaches the right bucket only with its value in
    // the same byte form as the member.
    const int32_t h = tag_hash(0, var_data(v), static_cast<int32_t>(var_len(v)));
    // A hash of -1 reads as 4294967295, which with 10 buckets gives bucket 5; the signed remainder
    // would be -1. count must not be 0.
    return static_cast<uint32_t>(h) % count;
}

}  // namespace

// t is read only when n is 0 or more, so a pseudo column does not depend on it. Character sets and
// history stay zero for pseudo columns.
FieldVal* make_field_val(MemCtx* ctx, const Table* t, int32_t n, uint32_t cs_stored, uint32_t cs_out) {
    if (n < 0) {
        FieldVal* f = typed<FieldVal>(ctx, n == COL_ROWID ? TypeID::RowId : TypeID::BigInt);
        f->col = n;
        f->mod = -1;
        return f;
    }
    // n indexes the fields without a range check, so the caller must pass an existing column.
    const Field& fd = t->fields[n];
    FieldVal* f = new_eval<FieldVal>(ctx);
    f->result_type = static_cast<uint32_t>(fd.type_id);
    f->col = n;
    // NUMERIC packs its declared length and scale into one modifier, whatever the length is. Other
    // types use a positive declared length as it is, so 20 gives 20, while 0 gives -1 for no
    // modifier.
    f->mod = fd.type_id == type_num(TypeID::Numeric) ? make_num_mod(fd.decl_len, fd.scale)
             : fd.decl_len > 0                       ? fd.decl_len
                                                     : -1;
    f->cs_stored = cs_stored;
    f->cs_out = cs_out;
    // The history is referenced, not copied, so it must outlive the node. def_val is not set here
    // and stays null.
    f->history = fd.history;
    return f;
}

NewData* make_new_data(MemCtx* ctx, int32_t n, TypeID type, uint32_t w0, uint32_t w1) {
    return trig_data<NewData>(ctx, n, type, w0, w1);
}
OldData* make_old_data(MemCtx* ctx, int32_t n, TypeID type, uint32_t w0, uint32_t w1) {
    return trig_data<OldData>(ctx, n, type, w0, w1);
}

ScanData* make_scan_data(MemCtx* ctx, Scan* child, int32_t n, TypeID type) {
    ScanData* d = typed<ScanData>(ctx, type);
    d->child = child;
    d->col = n;
    return d;
}

EjectData* make_eject_data(MemCtx* ctx, uint8_t source, int32_t n, TypeID type) {
    EjectData* d = typed<EjectData>(ctx, type);
    d->source = source;
    d->col = n;
    return d;
}

CursorData* make_cursor_data(MemCtx* ctx, const CursorRows* cursor, int32_t table_no, int32_t n, TypeID type) {
    CursorData* d = new_eval<CursorData>(ctx);
    d->value_type = static_cast<uint32_t>(type_num(type));
    d->cursor = cursor;
    d->table_no = table_no;
    d->col = n;
    return d;
}

FunCall* make_funcall_node(MemCtx* ctx, const Method* func, int32_t argc, List* args, uint32_t user) {
    FunCall* f = new_eval<FunCall>(ctx);
    f->func = func;
    f->user = user;
    f->argc = argc;
    // For a user-written function func points to a procedure, not a Method, so its number must not
    // be read; func_id then stays 0.
    if (!user && func) f->func_id = static_cast<uint32_t>(func->number);
    f->args = copy_args(ctx, args, argc);
    return f;
}

Constructor* make_constructor(MemCtx* ctx, const TType* type, const void* proc, int32_t argc, List* args) {
    Constructor* c = new_eval<Constructor>(ctx);
    c->obj_type = type;
    c->proc = proc;
    c->argc = argc;
    c->args = copy_args(ctx, args, argc);
    return c;
}

CastNode* make_cast_node(MemCtx* ctx, Eval* arg, TypeID src, TypeID dst, int32_t mod) {
    CastNode* c = new_eval<CastNode>(ctx);
    c->arg = arg;
    c->src_type = static_cast<uint32_t>(type_num(src));
    c->dst_type = static_cast<uint32_t>(type_num(dst));
    c->mod = mod;
    // The code is chosen once, when the node is built. Code that later changes src_type or
    // dst_type must set fast again, and a cast built before the types are started may find the
    // conversion table incomplete.
    c->fast = fast_cast_of(src, dst);
    return c;
}

OperNode* make_oper_node(MemCtx* ctx, const Operator* op, Eval* a, Eval* b, Eval* c) {
    OperNode* o = new_eval<OperNode>(ctx);
    o->oper_id = static_cast<uint32_t>(op->number);
    // The routine and number are copied and op is not kept. fast is derived from this same
    // routine, so replacing fn later means recomputing fast too.
    o->fn = op->fn;
    o->args[0] = a;
    o->args[1] = b;
    o->args[2] = c;
    // Only two operands have a fast form.
    if (a && b && !c) o->fast = fast_op_of(op->fn);
    return o;
}

IsNullNode* make_isnul(MemCtx* ctx, Eval* arg) {
    IsNullNode* n = new_eval<IsNullNode>(ctx);
    n->arg = arg;
    return n;
}
NotNullNode* make_notnul(MemCtx* ctx, Eval* arg) {
    NotNullNode* n = new_eval<NotNullNode>(ctx);
    n->arg = arg;
    return n;
}

AndNode* make_bool_and(MemCtx* ctx, Eval* l, Eval* r) {
    AndNode* n = typed<AndNode>(ctx, TypeID::Bool);
    n->left = l;
    n->right = r;
    return n;
}
OrNode* make_bool_or(MemCtx* ctx, Eval* l, Eval* r) {
    // Unlike make_bool_and, this leaves the result type at 0.
    OrNode* n = new_eval<OrNode>(ctx);
    n->left = l;
    n->right = r;
    return n;
}
NotNode* make_bool_not(MemCtx* ctx, Eval* arg) {
    NotNode* n = new_eval<NotNode>(ctx);
    n->arg = arg;
    return n;
}

MaxNode* make_max(MemCtx* ctx, RawCmpFn cmp, Eval* l, Eval* r) { return max_min<MaxNode>(ctx, cmp, l, r); }
MinNode* make_min(MemCtx* ctx, RawCmpFn cmp, Eval* l, Eval* r) { return max_min<MinNode>(ctx, cmp, l, r); }

LeastNode* make_least(MemCtx* ctx, RawCmpFn cmp, Eval* const* args, int32_t argc) {
    return least_greatest<LeastNode>(ctx, cmp, args, argc);
}
GreatestNode* make_greatest(MemCtx* ctx, RawCmpFn cmp, Eval* const* args, int32_t argc) {
    return least_greatest<GreatestNode>(ctx, cmp, args, argc);
}

RowMember* make_row_member(MemCtx* ctx, Eval* row, int32_t n) { return member<RowMember>(ctx, row, n); }
RecMember* make_rec_member(MemCtx* ctx, Eval* rec, int32_t n) { return member<RecMember>(ctx, rec, n); }
CurMember* make_cur_member(MemCtx* ctx, Eval* cursor, int32_t n) { return member<CurMember>(ctx, cursor, n); }
TabMember* make_tab_member(MemCtx* ctx, Eval* coll, Eval* index) { return elem<TabMember>(ctx, coll, index); }
ItabMember* make_itab_member(MemCtx* ctx, Eval* coll, Eval* key) { return elem<ItabMember>(ctx, coll, key); }
VarrayMember* make_varray_member(MemCtx* ctx, Eval* coll, Eval* index) {
    return elem<VarrayMember>(ctx, coll, index);
}
CvarrayMember* make_cvarray_member(MemCtx* ctx, Eval* value, Eval* index) {
    return elem<CvarrayMember>(ctx, value, index);
}

// The node's next link stays null; chaining the ROWNUM nodes of a plan is not done here.
RowNumNode* make_rownum_node(MemCtx* ctx, Scan* scan) {
    RowNumNode* r = typed<RowNumNode>(ctx, TypeID::Integer);
    r->scan = scan;
    return r;
}

SubLinkRef* make_sublk_ref(MemCtx* ctx, void* link, int32_t n) {
    SubLinkRef* r = new_eval<SubLinkRef>(ctx);
    r->link = link;
    r->col = n;
    return r;
}

CaseNode* make_case_node(MemCtx* ctx, WhenNode* whens, Eval* else_expr) {
    CaseNode* c = new_eval<CaseNode>(ctx);
    c->whens = whens;
    c->else_expr = else_expr;
    return c;
}

// Returns the new branch, not the head of the chain, so the caller must keep the first one for
// make_case_node. Passing the latest branch as prev spares the walk along the chain.
WhenNode* make_when(MemCtx* ctx, WhenNode* prev, Eval* cond, Eval* result) {
    // A WHEN branch is no Eval and carries no tag, so it is allocated directly rather than through
    // new_eval.
    auto* w = static_cast<WhenNode*>(mc_alloc0(ctx, sizeof(WhenNode)));
    w->cond = cond;
    w->result = result;
    if (prev) {
        while (prev->next) prev = prev->next;
        // The walk has reached the end, so prev may be any branch of the chain without cutting off
        // those behind it.
        prev->next = w;
    }
    return w;
}

NvlNode* make_nvl_node(MemCtx* ctx, Eval* tested, Eval* if_null, Eval* if_not_null) {
    NvlNode* n = new_eval<NvlNode>(ctx);
    n->tested = tested;
    n->if_null = if_null;
    n->if_not_null = if_not_null;
    return n;
}

ConstNode* make_const_node(MemCtx* ctx, const ZVVar* value) {
    ConstNode* c = new_eval<ConstNode>(ctx);
    if (value) copy_value(ctx, value, &c->value);
    return c;
}

ConstNode* make_const_nodes(MemCtx* ctx, uint32_t n) {
    // The block size is cut to 32 bits below, so without this check a very large n would get a
    // block too small for the loop that tags it.
    if (n > UINT32_MAX / sizeof(ConstNode)) MemError();
    auto* c = static_cast<ConstNode*>(mc_alloc0(ctx, static_cast<uint32_t>(n * sizeof(ConstNode))));
    // The nodes share one allocation, so each tag is written by hand; without it eval_tag could
    // not tell the kind.
    for (uint32_t i = 0; i < n; ++i) c[i].type = static_cast<NodeTag>(ConstNode::TAG);
    return c;
}

// Works in two passes, first adding up the buffer size and then moving each value into ctx. The
// memory the cells point to must stay valid until this returns.
void own_const_values(MemCtx* ctx, ConstNode* c, uint32_t n) {
    // The plain values longer than 8 bytes, which copy_value gives a buffer
    // each, share one.
    uint64_t bytes = 0;
    // Lengths round up to a multiple of 16: 9 and 16 take 16 bytes, 17 takes 32. The second pass
    // must pick and round values in the same way, or it would run past the buffer.
    for (uint32_t i = 0; i < n; ++i)
        if (plain_value(&c[i].value) && var_len(&c[i].value) > 8) bytes += (var_len(&c[i].value) + 15) & ~uint64_t{15};
    // The sum is kept in 64 bits so that a total too large for the 32-bit allocation size is seen
    // here instead of being cut.
    if (bytes > UINT32_MAX) MemError();
    char* buf = bytes ? static_cast<char*>(mc_alloc(ctx, static_cast<uint32_t>(bytes))) : nullptr;
    for (uint32_t i = 0; i < n; ++i) {
        // The cell is both source and destination, and copying clears the destination first, so
        // the source is read from this local copy.
        const ZVVar v = c[i].value;
        // NULLs, large-object handles and runtime objects were left out of the sum, so they must
        // not take space in the shared buffer; copy_value stores them or raises.
        if (!plain_value(&v)) {
            copy_value(ctx, &v, &c[i].value);
            continue;
        }
        place_plain(&v, &c[i].value, buf);
        if (var_len(&v) > 8) buf += (var_len(&v) + 15) & ~uint32_t{15};
    }
}

CountStar* make_count_star(MemCtx* ctx, int32_t db_id, int32_t table_id) {
    CountStar* c = typed<CountStar>(ctx, TypeID::BigInt);
    c->db_id = db_id;
    c->table_id = table_id;
    return c;
}

SeqValNode* make_seq_val(MemCtx* ctx, int32_t db_id, int32_t seq_id, bool next) {
    SeqValNode* n = typed<SeqValNode>(ctx, TypeID::BigInt);
    n->db_id = db_id;
    n->seq_id = seq_id;
    n->next = next;
    return n;
}

ParamVal* make_param_node(MemCtx* ctx, TypeID type, const char* name, int32_t pos) {
    return param<ParamVal>(ctx, type, name, pos);
}
CurParamVal* make_cursor_param(MemCtx* ctx, TypeID type, const char* name, int32_t pos) {
    return param<CurParamVal>(ctx, type, name, pos);
}

InNode* make_in(MemCtx* ctx, Eval* tested, TypeID type, RawCmpFn cmp, const ZVVar* members, uint32_t count,
                bool not_in) {
    InNode* in = typed<InNode>(ctx, TypeID::Bool);
    in->not_in = not_in;
    in->tested = tested;
    in->value_type = static_cast<uint32_t>(type_num(type));
    in->cmp = cmp;
    in->count = count;
    // An empty list still gets one slot, so buckets is not null. count stays 0, however, so a
    // bucket number must not be computed for such a node.
    in->buckets = static_cast<InBucket**>(mc_alloc0(ctx, (count ? count : 1) * sizeof(InBucket*)));
    for (uint32_t i = 0; i < count; ++i) {
        // A NULL member goes into no bucket but still counts in count, which the probe has to use
        // as the modulus just as it is used here.
        if (var_is_null(&members[i])) {
            in->has_null = true;
            continue;
        }
        auto* b = static_cast<InBucket*>(mc_alloc0(ctx, sizeof(InBucket)));
        copy_value(ctx, &members[i], &b->value);
        // head refers to the bucket slot itself, so assigning it below puts the member at the
        // front of the chain. Duplicates are kept: the list (3, NULL, 3) gives three buckets,
        // has_null set, and both 3s chained in one bucket.
        InBucket*& head = in->buckets[bucket_of(&b->value, count)];
        b->next = head;
        head = b;
    }
    return in;
}

// Every caller gets the same node, which belongs to no memory context. It must not be changed, not
// even its result type, as the change would show in every tree that uses it.
ConstNode* const_null() {
    // Zero-filled and never written: the NULL of the NULL type.
    static ConstNode node = [] {
        ConstNode n{};
        n.type = static_cast<NodeTag>(EV_CONST);
        n.result_type = static_cast<uint32_t>(type_num(TypeID::Null));
        return n;
    }();
    return &node;
}

}  // namespace zv::exec
