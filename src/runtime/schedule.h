// Service threads. Every service thread is started by a creator of its kind
// and runs service_proc_entry, which builds its record (own context, error
// frame, resource stack and list, procedure stacks, transaction block),
// installs the fault handlers and runs the loop of its kind. The loops of
// the layers above and the transaction layer's part in every thread come
// through the upcall tables, so the runtime never calls upward.
#pragma once

#include <semaphore.h>

#include <cstdint>

#include "runtime/thd.h"
#include "runtime/upcall.h"

namespace zv::runtime {

// Chunk sizes of the own context: service threads and the main thread.
constexpr uint32_t SERVICE_THD_CHUNK = 64 * 1024;
constexpr uint32_t MAIN_THD_CHUNK = 32 * 1024;

// Where the loop of a thread kind is kept: an entry of the owning layer's
// upcall table (upcall.h), or the task pool's own for kinds 7 and 8; null
// for a kind without a loop, whose threads end at once after their set-up.
// The composition root fills the tables; tests set loops through this.
ThdLoopFn* thd_loop_slot(uint32_t kind);

// What a creator hands a new service thread: its record, prepared by the
// creator, and the answer the thread posts once it has set itself up.
struct ThdStart {
    Thd* thd;
    sem_t done;
    bool ok;  // false: the set-up failed and the thread ended
};

// The stacks of stored code on a thread (every service thread has them;
// a thread made otherwise that runs statements needs them for triggers and
// blocks), and their release.
void alloc_proc_stacks(Thd* thd);
void free_proc_stacks(Thd* thd);

// The start routine of every service thread; the argument is its ThdStart.
// Ends the thread.
void* service_proc_entry(void* start);

// Starts n threads of a kind at service_proc_entry, records from cata_mem,
// each one set up before the next is made. Returns how many started: a
// record that cannot be allocated, a thread that cannot be created or one
// that cannot set itself up stops the creation.
int make_service_thds(uint32_t kind, int n);

// The creators of the thread kinds.
int make_task_thds(int n);
int make_aux_task_thds(int n);  // prints "Create task aux thd (%d)."
int make_rpc_thds(int n);
int make_rpc_aux_thds(int n);
int make_rfc_thds(int n);
int make_rfc_aux_thds(int n);
int make_msg_aux_thd(int n);
void make_msg_send_thd(int n);
void make_msg_recv_thd(int n);
void make_msg_check_thd(int n);
void make_msg_proc_thd(int n);
void make_rtrans_thd(int n);
void make_dsync_thd(int n);
void start_tcp_listen();
void start_job_schedule();
void make_sys_maint_thd();
void make_store_maint_thd();
void make_clu_maint_thd();
void make_dlchk_thd();
void make_gl_msg_proc_thd();
void make_arch_thd();
// One each of the kinds 2, 3 and 35, and write_back_thd_num of kind 4.
void start_buff_thds();

// Installs the handlers of SIGSEGV, SIGBUS, SIGFPE and SIGILL and gives the
// calling thread an alternate signal stack, so that a stack overflow is
// reported too. A fault is written to standard error and ends the process
// with status 1.
void install_fault_handlers();

}  // namespace zv::runtime
