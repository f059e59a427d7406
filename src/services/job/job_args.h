// The arguments of a STORED_PROCEDURE job, kept in the JOB_PARAM column of
// its SYS_JOBS row as one packed block:
//
//   1 byte   number of entries n
//   n times: 1 byte parameter position (0-based), 1 byte type id (the low
//            byte of the parameter's type id), 1 byte value length, then
//            that many bytes of the value cell's payload
//
// in increasing position order, one entry per set argument; length 0 is a
// NULL argument. The block is at most 512 bytes, a value at most 127, and
// only the first 100 parameters can be given one: a setter refuses what
// does not fit (ERR_JOB_ARG_ROOM) rather than store it.
#pragma once

#include <cstdint>
#include <string>

#include "services/ns.h"
#include "types/type_var.h"

namespace zv::pl { struct StoredProc; }

namespace zv::services {

constexpr int32_t JOB_ARG_SLOTS = 100;
constexpr uint32_t JOB_ARG_VALUE_MAX = 127;
constexpr size_t JOB_PARAM_MAX = 512;

// One argument: the type id of its value (0: not set) and the value's
// bytes (empty: NULL).
struct JobParam {
    int32_t type_id = 0;
    std::string bytes;
};

// The block of the set slots among the first count; false when it would
// exceed its 512 bytes or a value its 127.
bool pack_job_params(int32_t count, const JobParam* slots, std::string* out);
// Reads block into slots (JOB_ARG_SLOTS of them): true when read whole
// (also for an empty block); false, with every slot empty again, when it is
// missing or its lengths run past its end.
bool unpack_job_params0(JobParam* slots, const std::string& block);
// The argument cells of a run of p: one per formal (p->arg_count cells at
// args, NULL at first), each the set value converted to the formal's type
// or else its default evaluated. An entry at or past the formal count, or
// running past the block, ends the reading. False when a formal has
// neither (the job's arguments are missing).
bool unpack_job_params(const zv::pl::StoredProc* p, const std::string& block, ZVVar* args);

}  // namespace zv::services
