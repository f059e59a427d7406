// The command log: when reg_command is on, every client request is appended
// to COMMAND.LOG in the log directory once it has been parsed (a text that
// did not parse is given with its literals and password words already
// hidden, runtime/redact.h): who sent it, the
// text in UTF-8 with password clauses hidden, and its bound parameters by
// number and type with their values hidden. The file is opened at the first
// logged request (created with mode 0600 and a UTF-8 mark) and never rolls
// over.
#pragma once

#include <cstdint>
#include <pthread.h>

#include "runtime/ns.h"

namespace zv::exec { struct ZVParam; }

namespace zv::runtime {

using zv::exec::ZVParam;

struct DBC;

// Guards the open file and keeps the pieces of one entry together.
extern pthread_mutex_t cmd_log_mutex;

// Start-up: the log is closed until the first logged request.
void init_reg_command(const char* log_dir);
// Appends the entry of one request (length bytes of text in the session's
// character set, the parameters from the thread record). A text of exactly
// two bytes is not logged.
void reg_command(DBC* session, const char* text, int32_t length);
// Closes the file when it is open (the setting was switched off).
void close_reg_command();
// Shut-down: closes the file.
void cleanup_reg_command();

}  // namespace zv::runtime
