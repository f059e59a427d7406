// Changing a job after its creation: one attribute at a time, and the
// arguments of a STORED_PROCEDURE job one at a time. Each change rewrites
// only its columns of the job's row in the caller's transaction; a change
// the scheduler must see queues the job again from its row once that
// transaction commits.
#include <strings.h>

#include <string>
#include <vector>

#include "catalog/builtin/bi_text.h"
#include "catalog/cache/cata_name.h"
#include "catalog/job/cata_job.h"
#include "pl/pl_routine.h"
#include "pl/stored/pl_stored.h"
#include "runtime/error.h"
#include "services/job/job_args.h"
#include "services/job/job_cata.h"
#include "services/job/job_cata_int.h"
#include "sql/job/job_sched.h"
#include "types/type_conver.h"

namespace zv::services {

namespace {

using namespace zv::catalog;

bool same_word(const char* a, const char* b) { return ::strcasecmp(a, b) == 0; }

// A value of the attribute's type, else ERR_JOB_ATTR_TYPE.
void need_type(int32_t type_id, TypeID want) {
    if (type_id != type_num(want)) rk_throw(LV_ERROR, ERR_JOB_ATTR_TYPE);
}

std::string text_value(int32_t type_id, const ZVVar* value) {
    need_type(type_id, TypeID::Char);
    return bi_utf8_of(value);
}

bool known_type(const std::string& type) {
    return same_word(type.c_str(), "PLSQL_BLOCK") || same_word(type.c_str(), "STORED_PROCEDURE") ||
           same_word(type.c_str(), "PLSQL_COMMAND");
}

// The column attr names, written into row from value; ERR_JOB_ATTR_NAME
// for a name that is no attribute or one that cannot be changed.
uint32_t apply_attr(JobRow* row, const char* attr, int32_t type_id, const ZVVar* value) {
    if (same_word(attr, "START_DATE")) {
        need_type(type_id, TypeID::DateTime);
        row->begin_t = var_get<int64_t>(value);
        return JOB_COL_BEGIN;
    }
    if (same_word(attr, "END_DATE")) {
        need_type(type_id, TypeID::DateTime);
        row->end_t = var_get<int64_t>(value);
        return JOB_COL_END;
    }
    if (same_word(attr, "REPEAT_INTERVAL")) {
        row->interval = text_value(type_id, value);
        if (row->interval.size() > JOB_INTERVAL_MAX) rk_throw(LV_ERROR, ERR_JOB_SCHED_FORMAT);
        // Checked whole; nothing is kept.
        JobSchedule checked{};
        parse_job_sched_str(nullptr, row->interval.c_str(), &checked);
        return JOB_COL_INTERVAL;
    }
    if (same_word(attr, "JOB_ACTION")) {
        row->action = text_value(type_id, value);
        // A block is held to what creating its job holds it to.
        if (same_word(row->type.c_str(), "PLSQL_BLOCK")) check_job_block(row->action.c_str());
        return JOB_COL_ACTION;
    }
    if (same_word(attr, "JOB_TYPE")) {
        row->type = text_value(type_id, value);
        if (!known_type(row->type)) rk_throw(LV_ERROR, ERR_JOB_TYPE, row->type.c_str());
        return JOB_COL_TYPE;
    }
    if (same_word(attr, "NUMBER_OF_ARGUMENTS")) {
        need_type(type_id, TypeID::Integer);
        const auto n = static_cast<uint32_t>(var_get<int32_t>(value));
        if (n > static_cast<uint32_t>(JOB_ARG_SLOTS)) rk_throw(LV_ERROR, ERR_JOB_ARG_NUM);
        row->param_num = static_cast<int32_t>(n);
        return JOB_COL_PARAM_NUM;
    }
    if (same_word(attr, "AUTO_DROP")) {
        need_type(type_id, TypeID::Bool);
        row->auto_drop = var_truth(value) == BOOL_TRUE;
        return JOB_COL_AUTO_DROP;
    }
    if (same_word(attr, "COMMENTS")) {
        row->comments = text_value(type_id, value);
        return JOB_COL_COMMENTS;
    }
    rk_throw(LV_ERROR, ERR_JOB_ATTR_NAME, attr);
}

// The common part of the argument setters: the job's procedure opened,
// its arguments read, the slot of formal i (from pick) given value, and
// the block written back.
template <class Pick>
void set_job_param(int32_t db, const char* name, int32_t type_id, ZVVar* value, Pick pick) {
    JobRow row = job_row_or_raise(db, name, false);
    check_job_change(db, row, true);
    if (!same_word(row.type.c_str(), "STORED_PROCEDURE")) rk_throw(LV_ERROR, ERR_JOB_ARG_NOT_PROC, name);
    // The action names a procedure of the owner's schema.
    const zv::pl::StoredProc* p = zv::pl::open_stored_proc(db, row.user_id, row.action.c_str());
    if (!p) rk_throw(LV_ERROR, ERR_JOB_ARG_PROC_OPEN, row.action.c_str());
    const int32_t i = pick(p, row.action.c_str());
    if (i >= JOB_ARG_SLOTS) rk_throw(LV_ERROR, ERR_JOB_ARG_ROOM, name);
    std::vector<JobParam> slots(JOB_ARG_SLOTS);
    unpack_job_params0(slots.data(), row.param);
    const zv::pl::RoutineParam& a = p->args[i];
    JobParam& slot = slots[static_cast<size_t>(i)];
    slot = JobParam{type_num(a.type->type_id), {}};
    if (!var_is_null(value)) {
        // Converted from a borrowed copy: the caller keeps its value.
        ZVVar src{};
        var_head_copy(&src, value);
        ZVVar dst{};
        int done = 0;
        const int failed =
            ex_run([&] { done = convert_data(&src, static_cast<TypeID>(type_id), &dst, a.type->type_id, a.mod); });
        if (failed || !done || var_is_null(&dst)) {
            var_release(&dst);
            rk_throw(LV_ERROR, ERR_JOB_ARG_TYPE, row.action.c_str());
        }
        slot.bytes.assign(var_data(&dst), var_len(&dst));
        var_release(&dst);
    }
    const int32_t count = p->arg_count < JOB_ARG_SLOTS ? p->arg_count : JOB_ARG_SLOTS;
    if (!pack_job_params(count, slots.data(), &row.param)) rk_throw(LV_ERROR, ERR_JOB_ARG_ROOM, name);
    update_job_cols(db, row.job_id, row, JOB_COL_PARAM);
}

}  // namespace

void set_job_attr(int32_t db, const char* name, const char* attr, int32_t type_id, ZVVar* value) {
    JobRow row = job_row_or_raise(db, name, false);
    check_job_change(db, row, same_word(attr, "JOB_ACTION") || same_word(attr, "JOB_TYPE"));
    const uint32_t cols = apply_attr(&row, attr, type_id, value);
    update_job_cols(db, row.job_id, row, cols);
    // The queued job takes its new times, rule and auto-drop flag from the
    // committed row.
    const uint32_t queued = JOB_COL_BEGIN | JOB_COL_END | JOB_COL_INTERVAL | JOB_COL_AUTO_DROP;
    if (row.enable && (cols & queued)) requeue_at_commit(db, row.job_id);
}

void set_job_param_by_ord(int32_t db, const char* name, int32_t pos, int32_t type_id, ZVVar* value) {
    set_job_param(db, name, type_id, value, [pos](const zv::pl::StoredProc* p, const char* action) {
        if (pos < 1 || pos > p->arg_count) rk_throw(LV_ERROR, ERR_JOB_ARG_POS, action);
        return pos - 1;
    });
}

void set_job_param_by_name(int32_t db, const char* name, const char* param, int32_t type_id, ZVVar* value) {
    set_job_param(db, name, type_id, value, [param](const zv::pl::StoredProc* p, const char*) {
        for (int32_t i = 0; i < p->arg_count; ++i)
            if (p->args[i].name && same_word(p->args[i].name, param)) return i;
        rk_throw(LV_ERROR, ERR_PARAM_UNDEF, param);
    });
}

}  // namespace zv::services
