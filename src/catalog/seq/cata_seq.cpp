// Sequences: creating the row, loading and caching the Sequence, and
// handing out values. ALTER and DROP are in cata_seq_alter.cpp.
#include "catalog/seq/cata_seq.h"

#include <cstring>

#include "access/gstore/gstore.h"
#include "access/gstore/gstore_node.h"
#include "access/seq/seq_cache.h"
#include "access/store/store.h"
#include "catalog/cache/cata_cache.h"
#include "catalog/cache/cata_close.h"
#include "catalog/dep/cata_dep.h"
#include "catalog/ids/cata_ids.h"
#include "catalog/obj/cata_obj.h"
#include "catalog/seq/cata_seq_int.h"
#include "catalog/table/cata_temp.h"
#include "exec/exec_unsupported.h"
#include "runtime/dbc.h"
#include "runtime/error.h"
#include "runtime/sys_state.h"
#include "runtime/thd.h"
#include "txn/lock/glock.h"
#include "txn/log/xlog.h"

namespace zv::catalog {

namespace {

// Repeats of a reservation answered "not the primary copy": the primary
// moves only with a failover, which settles long before this.
constexpr int NOT_PRIMARY_TRIES = 50;

// Serialises loads, so that two threads opening one sequence cache one
// object.
std::mutex seq_load_mutex;

Sequence* build_sequence(int32_t db, const SeqRow& r) {
    auto* s = new Sequence;
    s->name = r.name;
    s->obj.obj_id = r.id;
    s->obj.db_id = db;
    s->obj.schema_id = r.schema;
    s->obj.owner_id = r.owner;
    s->obj.row_pos = r.row_pos;
    s->obj.name = s->name.c_str();
    s->obj.obj_type = OBJ_SEQUENCE;
    s->obj.is_sys = r.is_sys;
    s->current = r.def.start;
    s->max = r.def.max;
    s->min = r.def.min;
    s->step = r.def.step;
    s->cache = r.def.cache;
    s->cycle = r.def.cycle;
    // The first value comes from a new block.
    s->taken = s->cache;
    return s;
}

Sequence* cached(int32_t db, int32_t id) {
    ZVDBObj* o = cache_get_obj(db, id);
    return o && o->obj_type == OBJ_SEQUENCE ? reinterpret_cast<Sequence*>(o) : nullptr;
}

// The sequence of id from the cache, else from its row; null without a row.
Sequence* load_sequence(int32_t db, int32_t id) {
    if (id < 0) return find_temp_sequence(db, id);
    if (Sequence* s = cached(db, id)) return s;
    std::lock_guard<std::mutex> g(seq_load_mutex);
    if (Sequence* s = cached(db, id)) return s;
    SeqRow r;
    if (!read_seq_row(db, id, &r)) return nullptr;
    Sequence* s = build_sequence(db, r);
    cache_add_obj(db, s->obj.schema_id, s->obj.name, &s->obj);
    return s;
}

// Reserves the next block at the primary copy of the row's store.
int64_t reserve_block(const Sequence* s) {
    const RowPos pos = s->obj.row_pos;
    const uint32_t g = rowpos_store(pos);
    int64_t first = 0;
    for (int tries = 0;; ++tries) {
        uint16_t node = 0;
        uint32_t store = 0;
        if (tries == 0) {
            get_major_info(g, &node, &store);
        } else {
            reget_major_info(g, &node, &store);
        }
        if (node != gsto_self()) need_cluster();
        if (alloc_seq_cache(get_store(store), rowpos_blk(pos), rowpos_slot(pos), &first) != SEQ_NOT_PRIMARY) break;
        if (tries == NOT_PRIMARY_TRIES) rk_throw(LV_ERROR, ERR_NOT_PRIMARY);
    }
    // The block is handed out only once its reservation is on disk: after
    // a crash no value of it is handed out again.
    flush_redo_log(0);
    return first;
}

bool outside(const Sequence* s, int64_t v) { return v < s->min || v > s->max; }

// A block that would end beyond the 64-bit range leaves the stored value
// at the range's end (seq_cache.h), which the block before may have handed
// out: a non-cyclic sequence gives no value from a block that begins there.
bool at_range_end(const Sequence* s, int64_t first) {
    return (s->step > 0 && first == INT64_MAX) || (s->step < 0 && first == INT64_MIN);
}

SeqLast** last_of(DBC* session, int32_t db, int32_t id) {
    SeqLast** l = &session->seq_last;
    while (*l && ((*l)->db_id != db || (*l)->seq_id != id)) l = &(*l)->next;
    return l;
}

Sequence* open_for_value(int32_t db, int32_t id) {
    Sequence* s = open_sequence(db, id);
    if (!s) rk_throw(LV_ERROR, ERR_SEQ_NO_EXIST, std::to_string(id).c_str());
    return s;
}

// Writes, registers and caches a new sequence under id; a rollback closes
// it again.
void make_sequence(int32_t db, int32_t id, int32_t schema, int32_t owner, const char* name, const SeqDef& def,
                   const char* comment, bool is_sys) {
    glock(obj_lock_id(db, id), LOCK_X, -1);
    SeqRow r;
    r.id = id;
    r.schema = schema;
    r.owner = owner;
    r.is_sys = is_sys;
    r.name = name;
    r.def = def;
    r.row_pos = write_seq_row(db, r, comment);
    reg_obj_info(db, owner, schema, id, name, OBJ_SEQUENCE, is_sys);
    undo_reg_open_obj(db, id);
    Sequence* s = build_sequence(db, r);
    cache_add_obj(db, schema, s->obj.name, &s->obj);
}

}  // namespace

int32_t cmd_create_sequence(int32_t db, int32_t schema, int32_t owner, const char* name, const SeqDef& def,
                            const char* comment) {
    const int32_t id = alloc_oid(db);
    make_sequence(db, id, schema, owner, name, def, comment, false);
    return id;
}

int32_t create_serial_sequence(int32_t db, const SeqDef& def) {
    const int32_t id = alloc_oid(db);
    const std::string name = "$SYS_SEQ_" + std::to_string(id);
    make_sequence(db, id, SERIAL_SEQ_SCHEMA, static_cast<int32_t>(curr_thd()->user_id), name.c_str(), def, nullptr,
                  true);
    return id;
}

Sequence* open_sequence(int32_t db, int32_t schema, const char* name) {
    const ObjInfo i = get_obj_info(db, schema, name);
    if (i.obj_type != OBJ_SEQUENCE) return nullptr;
    return open_sequence(db, i.obj_id);
}

Sequence* open_sequence(int32_t db, int32_t id) {
    glock(obj_lock_id(db, id), LOCK_S, -1);
    return load_sequence(db, id);
}

int64_t get_next_seq_val(Sequence* s) {
    std::lock_guard<std::mutex> g(s->mutex);
    if (s->exhausted) rk_throw(LV_ERROR, ERR_SEQ_EXHAUSTED, s->obj.name);
    if (s->in_memory) {
        // Every value is its own: nothing to reserve.
    } else if (s->taken >= s->cache) {
        const int64_t first = reserve_block(s);
        if (!s->cycle && (outside(s, first) || at_range_end(s, first)))
            rk_throw(LV_ERROR, ERR_SEQ_EXHAUSTED, s->obj.name);
        s->current = first;
        s->taken = 1;
    } else {
        ++s->taken;
    }
    const int64_t value = s->current;
    const __int128 next = static_cast<__int128>(value) + s->step;
    if (s->cycle) {
        s->current = seq_cycle_into(next, s->min, s->max);
    } else if (next < s->min || next > s->max) {
        s->exhausted = true;
    } else {
        s->current = static_cast<int64_t>(next);
    }
    return value;
}

int64_t seq_next_val(int32_t db, int32_t id) {
    const int64_t v = get_next_seq_val(open_for_value(db, id));
    if (DBC* session = curr_thd()->session) {
        SeqLast** l = last_of(session, db, id);
        if (!*l) {
            *l = static_cast<SeqLast*>(mc_alloc0(session->mem, sizeof(SeqLast)));
            (*l)->db_id = db;
            (*l)->seq_id = id;
        }
        (*l)->value = v;
    }
    return v;
}

int64_t seq_curr_val(int32_t db, int32_t id) {
    const Sequence* s = open_for_value(db, id);
    DBC* session = curr_thd()->session;
    SeqLast* l = session ? *last_of(session, db, id) : nullptr;
    if (!l) rk_throw(LV_ERROR, ERR_SEQ_NO_CURRVAL, s->obj.name);
    return l->value;
}

int64_t serial_next_val(int32_t db, int32_t id) {
    Sequence* s = load_sequence(db, id);
    if (!s) rk_throw(LV_ERROR, ERR_SEQ_NO_EXIST, std::to_string(id).c_str());
    return get_next_seq_val(s);
}

void close_sequence(Sequence* s, bool with_dependants) {
    if (with_dependants) close_depend_objs(s->obj.db_id, s->obj.obj_id, false);
    if (cache_remove_obj(s->obj.db_id, s->obj.obj_id) == &s->obj) delete s;
}

}  // namespace zv::catalog
