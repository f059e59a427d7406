// The job routines of the built-in table (pl_bldin_job.cpp) and the texts
// of ZV_JOB, the package that declares them. Each routine checks its
// arguments for NULL, converts its texts to UTF-8 and hands the work to
// the job routines of the services layer (through its upcall table) for
// the thread's current database; their errors reach the calling code.
#pragma once

#include "pl/ns.h"
#include "types/type_var.h"

namespace zv::pl {

// The argument setters, one by position and one by name for each type of
// value: X(suffix of the routine's name, type).
#define ZV_JOB_ARG_TYPES(X) \
    X(str, Char)            \
    X(i4, Integer)          \
    X(i8, BigInt)           \
    X(r4, Float)            \
    X(r8, Double)           \
    X(num, Numeric)         \
    X(bool, Bool)           \
    X(time, Time)           \
    X(date, Date)           \
    X(dt, DateTime)

#define ZV_JOB_ARG_SETTER(suffix, type)                                  \
    void bldin_set_job_##suffix##_arg_by_ord(ZVVar* args, ZVVar* result); \
    void bldin_set_job_##suffix##_arg_by_name(ZVVar* args, ZVVar* result);
ZV_JOB_ARG_TYPES(ZV_JOB_ARG_SETTER)
#undef ZV_JOB_ARG_SETTER

void bldin_create_job(ZVVar* args, ZVVar* result);
void bldin_set_str_attr(ZVVar* args, ZVVar* result);
void bldin_set_i4_attr(ZVVar* args, ZVVar* result);
void bldin_set_dt_attr(ZVVar* args, ZVVar* result);
void bldin_set_bool_attr(ZVVar* args, ZVVar* result);
void bldin_run_job(ZVVar* args, ZVVar* result);
void bldin_get_next_runtime(ZVVar* args, ZVVar* result);
void bldin_get_job_next_runtime(ZVVar* args, ZVVar* result);
void bldin_enable_job(ZVVar* args, ZVVar* result);
void bldin_disable_job(ZVVar* args, ZVVar* result);
void bldin_drop_job(ZVVar* args, ZVVar* result);

// ZV_JOB's header and body: one member per row above, named as its row
// without "BLDIN_".
const char* job_pack_spec();
const char* job_pack_body();

}  // namespace zv::pl
