// Aggregate slots: the state areas and DISTINCT sorts of the grouping
// operators.
#include "exec/group/agg_slot.h"

#include <cstring>

#include "exec/eval/expr.h"
#include "runtime/error.h"
#include "types/numeric.h"
#include "types/type_numeric.h"
#include "types/type_table.h"

namespace zv::exec {

namespace {

// Runs the life of an array of aggregate slots: creation, reset, folding of values, finishing and
// release. A folded value takes one of three paths: straight into the aggregate's step, into a
// DISTINCT sort, or into a 128-bit integer total. The last two reach step only in
// finish_agg_slots, which must therefore run before results are read. use_int_sums selects the
// integer path and has to be called before the first fold_agg_arg.
constexpr uint32_t id_of(TypeID t) { return static_cast<uint32_t>(type_num(t)); }

bool integer_type(uint32_t t) {
    return t == id_of(TypeID::TinyInt) || t == id_of(TypeID::SmallInt) || t == id_of(TypeID::Integer) ||
           t == id_of(TypeID::BigInt);
}

int64_t integer_of(const ZVVar* v, uint32_t t) {
    if (t == id_of(TypeID::BigInt)) return var_get<int64_t>(v);
    if (t == id_of(TypeID::Integer)) return var_get<int32_t>(v);
    if (t == id_of(TypeID::SmallInt)) return var_get<int16_t>(v);
    // What remains is TinyInt, because use_int_sums admits only the types integer_type accepts.
    return var_get<int8_t>(v);
}

// Steps the state with the integer total, as one NUMERIC value.
void step_int_sum(AggSlot* s, const Aggre* agg) {
    // Without a non-NULL integer the state is not stepped, so a SUM over nothing but NULLs stays
    // as init left it instead of becoming 0.
    if (!s->int_seen) return;
    const bool neg = s->int_sum < 0;
    // Negating after the conversion to unsigned is defined even for the lowest 128-bit value; -5
    // gives the magnitude 5 with DEC_SIGN set.
    const unsigned __int128 m = neg ? -static_cast<unsigned __int128>(s->int_sum) : s->int_sum;
    Decimal d{};
    d.head = neg ? DEC_SIGN : 0;
    // The magnitude is stored lowest byte first: 300 becomes mag[0] = 44 and mag[1] = 1.
    for (int k = 0; k < 16; ++k) d.mag[k] = static_cast<uint8_t>(m >> (8 * k));
    ZVVar v{};
    set_numeric(&v, &d);
    agg->step(s->area, &v);
    var_release(&v);
    // Clearing the total keeps a second finish from adding it again.
    s->int_seen = false;
    s->int_sum = 0;
}

}  // namespace

AggSlot* new_agg_slots(int32_t n, const Aggre* const* aggs, const bool* distinct, Eval* const* args) {
    (void)aggs;
    auto* slots = static_cast<AggSlot*>(mc_alloc0(curr_mem(), static_cast<uint32_t>(n) * sizeof(AggSlot)));
    for (int32_t i = 0; i < n; ++i) {
        if (!distinct || !distinct[i]) continue;
        const auto type = static_cast<TypeID>(args[i]->result_type);
        const TType* t = type_by_id(type);
        if (!t || !t->cmp) rk_raise(LV_ERROR, ERR_NO_COMP_FUNC, t ? t->name : "?");
        slots[i].key = CmpItem{nullptr, -1, 1, static_cast<int32_t>(type), t->cmp};
        slots[i].dsort = create_sort(curr_mem(), SORT_DATA | SORT_ONCE);
        // The sort points at the key inside the slot, so the slot array must not move while the
        // sort lives.
        slots[i].dsort->keys = &slots[i].key;
    }
    return slots;
}

void use_int_sums(AggSlot* slots, int32_t n, const Aggre* const* aggs, const bool* distinct, Eval* const* args) {
    for (int32_t i = 0; i < n; ++i) {
        slots[i].int_arg = nullptr;
        if ((distinct && distinct[i]) || std::strcmp(aggs[i]->name, "SUM") || std::strcmp(aggs[i]->result, "NUMERIC") ||
            eval_tag(args[i]) != EV_CAST)
            continue;
        const auto* c = static_cast<const CastNode*>(args[i]);
        // The cast's argument must really have the source type, since integer_of later reads the
        // cell at that type's width.
        if (c->dst_type != id_of(TypeID::Numeric) || c->mod != -1 || !integer_type(c->src_type) ||
            c->arg->result_type != c->src_type)
            continue;
        // Folding evaluates the expression below the cast, so no NUMERIC is built per row.
        slots[i].int_arg = c->arg;
        slots[i].int_type = c->src_type;
    }
}

void fold_agg_arg(AggSlot* slot, const Aggre* agg, Eval* arg, ZVVar* v, char* state) {
    if (!slot->int_arg) {
        compute_expr(arg, v, state);
        return fold_agg_value(slot, agg, v);
    }
    compute_expr(slot->int_arg, v, state);
    if (var_is_null(v)) return SetErr(LV_NOTICE, ERR_NULL_IGNORED);
    slot->int_sum += integer_of(v, slot->int_type);
    slot->int_seen = true;
}

void reset_agg_slots(AggSlot* slots, int32_t n, const Aggre* const* aggs) {
    for (int32_t i = 0; i < n; ++i) {
        slots[i].int_seen = false;
        slots[i].int_sum = 0;
        // The area is zeroed before init, so init finds nothing to release here. A state that
        // still owns memory must go through free_agg_slots instead. int_arg is left alone, so the
        // choice made by use_int_sums survives a reset.
        std::memset(slots[i].area, 0, AGG_STATE_SIZE);
        aggs[i]->init(slots[i].area);
        if (slots[i].dsort) cleanup_sort(slots[i].dsort);
    }
}

void fold_agg_value(AggSlot* slot, const Aggre* agg, ZVVar* value) {
    if (var_is_null(value)) return SetErr(LV_NOTICE, ERR_NULL_IGNORED);
    if (!slot->dsort) return agg->step(slot->area, value);
    // The sort's length word is 16 bits: a longer value must not wrap.
    if (var_len(value) > SORT_MAX_ROW) rk_raise(LV_ERROR, SORT_OBJ_OVERSIZE);
    insert_data_to_sort(slot->dsort, static_cast<uint16_t>(var_len(value)), var_data(value));
}

void finish_agg_slots(AggSlot* slots, int32_t n, const Aggre* const* aggs) {
    for (int32_t i = 0; i < n; ++i) {
        AggSlot* s = &slots[i];
        if (Sort* d = s->dsort) {
            do_sort(d);
            sort_begin(d);
            const uint8_t* prev = nullptr;
            int prev_len = 0;
            int len;
            ZVVar v{};
            while (const uint8_t* item = sort_next_data(d, &len)) {
                // Equal values are neighbours after the sort, so comparing with the last stepped
                // value is enough: 3, 1, 3 is read as 1, 3, 3 and steps 1 and 3.
                if (prev && s->key.cmp(prev, prev_len, item, len) == 0) continue;
                // The sort's previous item stays readable only until the
                // next read: keep the value in the cell for comparison.
                SetStrVar(&v, item, static_cast<uint32_t>(len));
                // prev must point at the copy in the cell, not at item, which the next read may
                // invalidate.
                prev = reinterpret_cast<const uint8_t*>(var_data(&v));
                prev_len = len;
                aggs[i]->step(s->area, &v);
            }
            var_release(&v);
            cleanup_sort(d);
        }
        // The total has to enter the state before final. For DISTINCT slots this does nothing,
        // because use_int_sums never gives them an int_arg.
        step_int_sum(s, aggs[i]);
        aggs[i]->final(s->area);
    }
}

// The caller's pointer is set to null, so a stop followed by a clean releases the slots once.
void free_agg_slots(AggSlot*& slots, int32_t n, const Aggre* const* aggs) {
    if (!slots) return;
    for (int32_t i = 0; i < n; ++i) {
        if (slots[i].dsort) delete_sort(slots[i].dsort);
        slots[i].dsort = nullptr;
        aggs[i]->init(slots[i].area);
    }
    mc_free_owned(slots);
    slots = nullptr;
}

}  // namespace zv::exec
