// Service threads. Every service thread is started by a creator of its kind
// and runs service_proc_entry, which builds its record (own context, error
// frame, resource stack and list, procedure stacks, transaction block),
// installs the fault handlers and runs the loop that the owning layer
// registered for the kind. Layers above the runtime register their loops and
// the transaction hooks at start-up, so the runtime never calls upward.
#pragma once

#include <cstdint>

#include "runtime/thd.h"

// Chunk sizes of the own context: service threads and the main thread.
constexpr uint32_t SERVICE_THD_CHUNK = 64 * 1024;
constexpr uint32_t MAIN_THD_CHUNK = 32 * 1024;

// The loop of a thread kind; returns when the thread is to end.
using ThdLoopFn = void (*)(Thd* thd);
void reg_thd_loop(uint32_t kind, ThdLoopFn loop);

// What the transaction layer does for every service thread: give it its own
// control block and attach it (at start), take the block back (at the end).
// Unset hooks are skipped.
struct ThdTransOps {
    void (*take_own)(Thd* thd);
    void (*give_back_own)(Thd* thd);
};
extern ThdTransOps g_thd_trans_ops;

// The start routine of every service thread; the argument is its record,
// prepared by a creator. Ends the thread.
void* service_proc_entry(void* record);

// Starts n threads of a kind at service_proc_entry, records from cata_mem.
// Returns how many started: a record that cannot be allocated or a thread
// that cannot be created stops the creation.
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
