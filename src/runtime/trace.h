// The server's text logs in the log directory: ERROR.LOG (errors raised by
// rk_raise and set_error, filtered by err_level, rolled over at
// err_log_size megabytes to ERROR_yy_mm_dd_hh_mm_ss.LOG), EVENT.LOG (system
// events) and TRACE.LOG (diagnostic lines). Files are created with mode
// 0600 (an existing file is brought to 0600); a log that cannot be opened
// stays closed and writes nothing. Logs are not data: a write that fails
// (full disk, size limit) loses its line, is reported once on the console,
// and the server goes on.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "runtime/ns.h"

namespace zv::runtime {

// Opens the three logs in log_dir ("./ZVLOG" for the server), making the
// directory (mode 0700) when missing. Start-up calls it once. False when a
// log cannot be opened; *failed (when given) then names its path, errno
// tells why.
bool init_err_mgr(const char* log_dir, const char** failed = nullptr);
// Closes the three logs.
void close_err_mgr();

// Appends one error line when the level passes the err_level filter.
void reg_err_log(int32_t level, int32_t row, uint32_t code, const char* msg);

// Appends an event line: name, time, subject, object and, when fmt is not
// null, the formatted text (at most 127 bytes).
void reg_sys_event(const char* event, const char* subject, const char* object, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));

// Appends a trace line: tag, time and, when fmt is not null, the formatted
// text (at most 127 bytes, password clauses hidden).
void reg_sys_trace(const char* tag, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Writes one whole record to the log at path through fd. A failed write
// loses the record; the first failure since *reported was cleared (when the
// log was opened) is reported on the console. Thread-safe.
bool write_log(int fd, const void* data, size_t len, const char* path, std::atomic<bool>* reported);

// Writes the tag, a blank and the formatted text (at most 159 bytes) to
// standard output.
void debug_printf(const char* tag, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

}  // namespace zv::runtime
