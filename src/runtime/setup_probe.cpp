// The start-up probe of the process resource limits and of asynchronous
// file I/O.
#include <aio.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "runtime/setup.h"

namespace zv::runtime {

namespace {

// A limit in the unit printed: -1 when unlimited, else value / unit cut to
// 32 bits.
int limit_in(rlim_t value, rlim_t unit) {
    if (value == RLIM_INFINITY) return -1;
    rlim_t v = value / unit;
    return v > INT32_MAX ? INT32_MAX : static_cast<int>(v);
}

// Prints one limit and raises its soft value to the hard one.
void show_and_raise(int resource, const char* fmt, rlim_t unit, rlimit* out) {
    rlimit lim;
    if (::getrlimit(resource, &lim) != 0) return;
    std::printf(fmt, limit_in(lim.rlim_max, unit), limit_in(lim.rlim_cur, unit));
    if (lim.rlim_cur != lim.rlim_max) {
        lim.rlim_cur = lim.rlim_max;
        ::setrlimit(resource, &lim);
    }
    if (out) *out = lim;
}

bool probe_aio() {
    // A name of its own, made here (O_EXCL): never a file that a link at a
    // fixed name points to.
    char probe[] = "./___zovu_aio_test__XXXXXX";
    int fd = ::mkostemp(probe, O_CLOEXEC);
    if (fd < 0) return false;
    static char data[32] = "This is AIO ability test data.";
    aiocb cb;
    std::memset(&cb, 0, sizeof cb);
    cb.aio_fildes = fd;
    cb.aio_buf = data;
    cb.aio_nbytes = sizeof data;
    // Completion is polled rather than signalled through a callback thread:
    // the same answer, without a thread that the library starts behind the
    // process's back.
    cb.aio_sigevent.sigev_notify = SIGEV_NONE;
    bool ok = false;
    if (::aio_write(&cb) == 0) {
        // Up to 500 ms for the write to complete.
        for (int i = 0; i < 50 && ::aio_error(&cb) == EINPROGRESS; ++i) ::usleep(10000);
        ok = ::aio_error(&cb) == 0;
        if (::aio_error(&cb) == EINPROGRESS && ::aio_cancel(fd, &cb) == AIO_NOTCANCELED) {
            const aiocb* list[1] = {&cb};
            while (::aio_error(&cb) == EINPROGRESS) ::aio_suspend(list, 1, nullptr);
        }
        ::aio_return(&cb);
    }
    ::close(fd);
    ::unlink(probe);
    return ok;
}

}  // namespace

void ability_test() {
    std::printf("Resource limit:\r\n");
    show_and_raise(RLIMIT_NOFILE, "\tFile number:     hard limit=%d,soft limit=%d\r\n", 1, nullptr);
    rlimit fsize{RLIM_INFINITY, RLIM_INFINITY};
    show_and_raise(RLIMIT_FSIZE, "\tFile size(M):    hard limit=%d,soft limit=%d\r\n", 1 << 20, &fsize);
    g_max_file_size = fsize.rlim_max == RLIM_INFINITY ? -1 : static_cast<int64_t>(fsize.rlim_max);
    show_and_raise(RLIMIT_DATA, "\tData memory(M):  hard limit=%d,soft limit=%d\r\n", 1 << 20, nullptr);
    show_and_raise(RLIMIT_RSS, "\tResident(M):     hard limit=%d,soft limit=%d\r\n", 1 << 20, nullptr);
    show_and_raise(RLIMIT_AS, "\tProc's total memory(M): hard limit=%d,soft limit=%d\r\n", 1 << 20, nullptr);
    if (probe_aio()) {
        std::printf("Test AIO ability...supported.\r\n");
    } else {
        std::printf("Test AIO ability...not supported.\r\n");
        g_datafile_use_aio = false;
    }
}

}  // namespace zv::runtime
