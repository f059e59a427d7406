// Service threads: the common entry, the creators and the fault handlers.
#include "runtime/schedule.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "runtime/error.h"
#include "runtime/setup.h"
#include "runtime/sys_state.h"
#include "runtime/trace.h"
#include "runtime/zv_assert.h"


namespace zv::runtime {

namespace {

// Registered at start-up, before the threads of the kind start.
// The task pool's loop for kinds 7 and 8, set when the pool starts.
ThdLoopFn g_task_loop = nullptr;
ThdLoopFn g_aux_task_loop = nullptr;

constexpr size_t FAULT_STACK_SIZE = 64 * 1024;
thread_local void* t_fault_stack = nullptr;

// Writes text to standard error with nothing but write(2): usable in a
// signal handler.
void put_raw(const char* s) {
    size_t n = std::strlen(s);
    while (n > 0) {
        ssize_t w = write(STDERR_FILENO, s, n);
        if (w <= 0) return;
        s += w;
        n -= static_cast<size_t>(w);
    }
}

void put_uint(uint64_t v) {
    char buf[24];
    char* p = buf + sizeof buf;
    *--p = 0;
    do {
        *--p = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v);
    put_raw(p);
}

const char* fault_tag(int sig) {
    switch (sig) {
        case SIGSEGV: return "SEGV";
        case SIGBUS: return "BUS";
        case SIGFPE: return "FPE";
        default: return "ILL";
    }
}

// Reports the fault as the event of the thread's kind and ends the process:
// the watchdog starts the server again and recovery repairs the data.
void on_fault(int sig, siginfo_t* info, void*) {
    Thd* thd = curr_thd();
    if (!thd) _exit(1);
    const char* event = thd->kind == THD_TCP_LISTEN ? "NET_ERR(" : "THD_ERR(";
    const char* what = "Service thread error.";
    if (thd->kind == THD_TCP_LISTEN) what = "Net Listener error.";
    else if (thd->kind == THD_BUFF_MAINT) what = "Buffer manage thread error.";
    else if (thd->kind == THD_WRITE_BACK) what = "Disk writer thread error.";
    put_raw(event);
    put_raw(fault_tag(sig));
    put_raw(") ");
    put_raw(what);
    put_raw(" thread ");
    put_uint(thd->tid);
    put_raw(" kind ");
    put_uint(thd->kind);
    put_raw(" address ");
    put_uint(reinterpret_cast<uintptr_t>(info ? info->si_addr : nullptr));
    put_raw("\r\n");
    // The event log is not safe in a signal handler: should it hang, the
    // alarm still ends the process, by a signal the watchdog restarts on.
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGALRM, &dfl, nullptr);
    alarm(5);
    char name[16] = "THD_ERR(";
    if (thd->kind == THD_TCP_LISTEN) std::memcpy(name, "NET_ERR(", 8);
    std::strcat(name, fault_tag(sig));
    std::strcat(name, ")");
    reg_sys_event(name, "SERVER", nullptr, "%s", what);
    _exit(1);
}

void give_fault_stack() {
    if (t_fault_stack) return;
    void* mem = mc_alloc(&g_mem, FAULT_STACK_SIZE);
    stack_t ss{};
    ss.ss_sp = mem;
    ss.ss_size = FAULT_STACK_SIZE;
    if (sigaltstack(&ss, nullptr) != 0) {
        mc_free(&g_mem, mem);
        return;
    }
    t_fault_stack = mem;
}

void drop_fault_stack() {
    if (!t_fault_stack) return;
    stack_t ss{};
    ss.ss_flags = SS_DISABLE;
    sigaltstack(&ss, nullptr);
    mc_free(&g_mem, t_fault_stack);
    t_fault_stack = nullptr;
}

// An error that no frame of the loop caught; the entry's frame released
// what the thread held. The loop's thread cannot go on and the server must
// not run without it: report and end the process so that the watchdog
// restarts the server.
[[noreturn]] void loop_failed(Thd* thd, ExFrame& fr, uint32_t held) {
    std::fprintf(stderr, "Service thread %u (kind %u) stopped by error row %d level %d: %s; %u held resources released.\r\n",
                 thd->tid, thd->kind, thd->err.row, fr.level, thd->err.text, held);
    std::fflush(nullptr);
    _exit(1);
}

void answer_creator(ThdStart* st, bool ok) {
    st->ok = ok;
    sem_post(&st->done);
}

void run_loop(Thd* thd) {
    ThdLoopFn* slot = thd_loop_slot(thd->kind);
    ThdLoopFn loop = slot ? *slot : nullptr;
    if (!loop) return;
    // Archiving and system maintenance need a running server.
    if (thd->kind == THD_LOG_ARCH || thd->kind == THD_SYS_MAINT) wait_sys_running();
    loop(thd);
    if (thd->kind == THD_TASK || thd->kind == THD_AUX_TASK) PopSomeSysRs(thd, 0);
}

void tear_down(Thd* thd) {
    if (g_txn_up.give_back_own && thd->own_trans) g_txn_up.give_back_own(thd);
    unlink_thd(thd);
    free_proc_stacks(thd);
    drop_fault_stack();
    stop_ex_mode();  // a thread never ends holding the emergency pool
    destroy_thd(thd);
    thd->mem = &g_mem;
    mc_free(as_ctx(&cata_mem), thd);
    set_curr_thd(nullptr);
}

void start_one(uint32_t kind) { make_service_thds(kind, 1); }

}  // namespace

ThdLoopFn* thd_loop_slot(uint32_t kind) {
    switch (kind) {
        case THD_TCP_LISTEN: return &g_net_up.tcp_listen_loop;
        case THD_BUFF_MEM: return &g_storage_up.buff_mem_loop;
        case THD_BUFF_MAINT: return &g_storage_up.buff_maint_loop;
        case THD_WRITE_BACK: return &g_storage_up.write_back_loop;
        case THD_LOG_ARCH: return &g_txn_up.log_arch_loop;
        case THD_TASK: return &g_task_loop;
        case THD_AUX_TASK: return &g_aux_task_loop;
        case THD_JOB_SCHED: return &g_services_up.job_sched_loop;
        case THD_CLU_MAINT: return &g_cluster_up.clu_maint_loop;
        case THD_SYS_MAINT: return &g_catalog_up.sys_maint_loop;
        case THD_STORE_MAINT: return &g_storage_up.store_maint_loop;
        case THD_MSG_RESEND: return &g_cluster_up.msg_resend_loop;
        case THD_MSG_SEND: return &g_cluster_up.msg_send_loop;
        case THD_MSG_READ: return &g_cluster_up.msg_read_loop;
        case THD_MSG_HANDLE:
        case THD_AUX_MSG_HANDLE: return &g_cluster_up.msg_handle_loop;
        case THD_RPC:
        case THD_AUX_RPC: return &g_cluster_up.rpc_loop;
        case THD_RFC:
        case THD_AUX_RFC: return &g_cluster_up.rfc_loop;
        case THD_DSYNC: return &g_cluster_up.dsync_loop;
        case THD_DEADLOCK_CHK: return &g_txn_up.deadlock_chk_loop;
        case THD_GLOCK_MSG: return &g_txn_up.glock_msg_loop;
        case THD_RTRANS: return &g_txn_up.rtrans_loop;
        case THD_LBUFF_MAINT: return &g_storage_up.lbuff_maint_loop;
        default: return nullptr;
    }
}

void install_fault_handlers() {
    give_fault_stack();
    struct sigaction sa{};
    sa.sa_sigaction = on_fault;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) sigaction(sig, &sa, nullptr);
}

void alloc_proc_stacks(Thd* thd) {
    thd->call_frames = mc_alloc0(&g_mem, THD_CALL_FRAMES * THD_CALL_FRAME_SIZE);
    thd->value_stack = mc_alloc0(&g_mem, THD_VALUE_STACK_BYTES);
    thd->except_stack = static_cast<uint32_t*>(mc_alloc0(&g_mem, THD_EXCEPT_ENTRIES * sizeof(uint32_t)));
}

void free_proc_stacks(Thd* thd) {
    if (thd->call_frames) mc_free(&g_mem, thd->call_frames);
    if (thd->value_stack) mc_free(&g_mem, thd->value_stack);
    if (thd->except_stack) mc_free(&g_mem, thd->except_stack);
    thd->call_frames = thd->value_stack = nullptr;
    thd->except_stack = nullptr;
}

void* service_proc_entry(void* start) {
    ThdStart* st = static_cast<ThdStart*>(start);
    Thd* thd = st->thd;
    set_curr_thd(thd);
    pthread_detach(pthread_self());
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
    signal(SIGALRM, SIG_IGN);
    thd->tid = static_cast<uint32_t>(gettid());  // before the reports can see the record
    link_thd(thd);
    init_thd_mem(thd, SERVICE_THD_CHUNK);
    {
        ExFrame fr;
        bool set_up = false;
        try {
            if (g_txn_up.take_own) g_txn_up.take_own(thd);
            alloc_proc_stacks(thd);
            __atomic_store_n(&thd->wait_obj, 0, __ATOMIC_RELAXED);
            thd_set_state(thd, THD_RUNNING);
            install_fault_handlers();
            set_up = true;
            answer_creator(st, true);  // st is the creator's: not touched again
            run_loop(thd);
        } catch (const RkError& e) {
            uint32_t held = thd->res_count;
            fr.caught(e);  // the frame's mark is 0: releases everything held
            // A thread that could not set itself up (memory ran out) did not
            // start: its creator counts it so, and decides.
            if (set_up) loop_failed(thd, fr, held);
            answer_creator(st, false);
        }
    }
    tear_down(thd);
    return nullptr;
}

int make_service_thds(uint32_t kind, int n) {
    // A kind that has a loop is started only once its layer's loop is bound.
    ZV_ASSERT(!thd_loop_slot(kind) || *thd_loop_slot(kind));
    int started = 0;
    ExFrame fr;
    try {
        for (; started < n; ++started) {
            Thd* thd = static_cast<Thd*>(mc_alloc(as_ctx(&cata_mem), sizeof(Thd)));
            prepare_thd(thd, kind);
            ThdStart st{thd, {}, false};
            sem_init(&st.done, 0, 0);
            pthread_t handle;
            if (pthread_create(&handle, nullptr, service_proc_entry, &st) != 0) {
                sem_destroy(&st.done);
                sem_destroy(&thd->sem);
                pthread_mutex_destroy(&thd->mutex);
                mc_free(as_ctx(&cata_mem), thd);
                break;
            }
            while (sem_wait(&st.done) != 0) {
            }
            sem_destroy(&st.done);
            if (!st.ok) break;
        }
    } catch (const RkError& e) {
        // Out of memory: report what was started; the error stays recorded.
        fr.caught(e);
    }
    return started;
}

namespace {

// Auxiliary threads of one service, with the start-up line that counts them.
int make_aux_thds(uint32_t kind, const char* service, int n) {
    int started = make_service_thds(kind, n);
    std::printf("Create %s aux thd (%d).\r\n", service, started);
    return started;
}

}  // namespace

int make_task_thds(int n) { return make_service_thds(THD_TASK, n); }
int make_aux_task_thds(int n) { return make_aux_thds(THD_AUX_TASK, "task", n); }
int make_rpc_thds(int n) { return make_service_thds(THD_RPC, n); }
int make_rpc_aux_thds(int n) { return make_aux_thds(THD_AUX_RPC, "rpc", n); }
int make_rfc_thds(int n) { return make_service_thds(THD_RFC, n); }
int make_rfc_aux_thds(int n) { return make_aux_thds(THD_AUX_RFC, "rfc", n); }

int make_msg_aux_thd(int n) {
    int started = make_service_thds(THD_AUX_MSG_HANDLE, n);
    std::printf("Create msg aux thd (%d).\r\n", started);
    return started;
}

void make_msg_send_thd(int n) { make_service_thds(THD_MSG_SEND, n); }
void make_msg_recv_thd(int n) { make_service_thds(THD_MSG_READ, n); }
void make_msg_check_thd(int n) { make_service_thds(THD_MSG_RESEND, n); }
void make_msg_proc_thd(int n) { make_service_thds(THD_MSG_HANDLE, n); }
void make_rtrans_thd(int n) { make_service_thds(THD_RTRANS, n); }
void make_dsync_thd(int n) { make_service_thds(THD_DSYNC, n); }
void start_tcp_listen() { start_one(THD_TCP_LISTEN); }
void start_job_schedule() { start_one(THD_JOB_SCHED); }
void make_sys_maint_thd() { start_one(THD_SYS_MAINT); }
void make_store_maint_thd() { start_one(THD_STORE_MAINT); }
void make_clu_maint_thd() { start_one(THD_CLU_MAINT); }
void make_dlchk_thd() { start_one(THD_DEADLOCK_CHK); }
void make_gl_msg_proc_thd() { start_one(THD_GLOCK_MSG); }
void make_arch_thd() { start_one(THD_LOG_ARCH); }

void start_buff_thds() {
    start_one(THD_BUFF_MEM);
    start_one(THD_BUFF_MAINT);
    start_one(THD_LBUFF_MAINT);
    make_service_thds(THD_WRITE_BACK, g_write_back_thd_num);
}

}  // namespace zv::runtime
