// ALTER and DROP of sequences. Both hold the object's lock exclusive, so no
// other transaction takes values meanwhile; both take the object out of
// the cache, and its next user loads it from the row as committed (a new
// block, so no value of the old one is handed out twice).
#include "catalog/auth/auth_check.h"
#include "catalog/auth/auth_grant.h"
#include "catalog/cache/cata_cache.h"
#include "catalog/dep/cata_dep.h"
#include "catalog/obj/cata_obj.h"
#include "catalog/obj/cata_synonym.h"
#include "catalog/seq/cata_seq_int.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "txn/lock/glock.h"

namespace zv::catalog {

namespace {

void check_auth(int32_t db, const ObjInfo& i, int32_t code) {
    if (!sys_check_auth(db, curr_thd()->session, i.obj_id, i.schema_id, i.owner_id, AOBJ_SEQUENCE, code))
        rk_throw(LV_ERROR, ERR_NO_AUTH);
}

void uncache(int32_t db, int32_t id) {
    if (ZVDBObj* o = cache_get_obj(db, id); o && o->obj_type == OBJ_SEQUENCE)
        close_sequence(reinterpret_cast<Sequence*>(o), false);
}

// The first value a new block of the row would give, unless the cached
// object still has values of its block to hand out.
int64_t pending_val(int32_t db, const SeqRow& r) {
    if (const ZVDBObj* o = cache_get_obj(db, r.id); o && o->obj_type == OBJ_SEQUENCE) {
        const auto* s = reinterpret_cast<const Sequence*>(o);
        if (s->taken < s->cache && !s->exhausted) return s->current;
    }
    return r.def.start;
}

}  // namespace

void cmd_alt_sequence(int32_t db, const char* name, int32_t flags, const SeqDef& def) {
    const ObjInfo i = get_obj_info(db, 0, name);
    if (i.obj_type != OBJ_SEQUENCE) rk_throw(LV_ERROR, ERR_SEQ_NO_EXIST, name);
    check_auth(db, i, AUTH_ALTER);
    glock(obj_lock_id(db, i.obj_id), LOCK_X, -1);
    SeqRow r;
    if (!read_seq_row(db, i.obj_id, &r)) return;
    SeqDef d = r.def;
    // Without a new start the sequence goes on from the value it would
    // hand out next.
    d.start = pending_val(db, r);
    if (flags & SEQ_CHG_CYCLE) d.cycle = def.cycle;
    if (flags & SEQ_CHG_START) d.start = def.start;
    if (flags & SEQ_CHG_MIN) d.min = def.min;
    if (flags & SEQ_CHG_MAX) d.max = def.max;
    if (flags & SEQ_CHG_STEP) d.step = def.step;
    if (flags & SEQ_CHG_CACHE) d.cache = def.cache;
    if (d.max < d.min) rk_throw(LV_ERROR, ERR_SEQ_VALUE);
    if (d.start < d.min || d.start > d.max) rk_throw(LV_ERROR, ERR_SEQ_START);
    update_seq_row_values(db, i.obj_id, d);
    uncache(db, i.obj_id);
}

void drop_sequence(int32_t db, const char* name, int32_t mode) {
    const ObjInfo i = get_obj_info(db, 0, name);
    if (i.obj_type != OBJ_SEQUENCE) rk_throw(LV_ERROR, ERR_SEQ_NO_EXIST, name);
    if (i.is_sys && mode != SEQ_DROP_SYSTEM) rk_throw(LV_ERROR, ERR_SEQ_SYS_DROP, name);
    if (mode != SEQ_DROP_SYSTEM && !may_drop(db, i.obj_id, i.schema_id, i.owner_id, AOBJ_SEQUENCE))
        rk_throw(LV_ERROR, ERR_NO_AUTH);
    if (mode == SEQ_DROP_CHECK && check_depend(db, i.obj_id)) rk_throw(LV_ERROR, ERR_SEQ_DEPEND, name);
    drop_sequence(db, i);
}

void drop_sequence(int32_t db, const ObjInfo& info) {
    // Its users' locks before its own (lock_for_change).
    lock_for_change(db, info.obj_id);
    if (!info.is_sys) {
        close_depend_objs(db, info.obj_id, true);
        invalidate_depend_objs(db, info.obj_id);
    }
    remove_depend(db, info.obj_id);
    if (info.name) drop_synonym_of(db, info.schema_id, info.name);
    remove_acls(db, info.obj_id, AOBJ_SEQUENCE);
    uncache(db, info.obj_id);
    delete_seq_row(db, info.obj_id);
    del_obj_info(db, info.obj_id);
}

int64_t seq_pending_val(int32_t db, int32_t id) {
    SeqRow r;
    return read_seq_row(db, id, &r) ? pending_val(db, r) : 0;
}

void cata_drop_serial(int32_t db, int32_t id) {
    uncache(db, id);
    delete_seq_row(db, id);
    del_obj_info(db, id);
}

}  // namespace zv::catalog
