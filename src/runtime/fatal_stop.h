// The stop after a fault the server must not run on from: a write or sync
// of the log or of a data file that did not reach the disk. Carrying on
// would acknowledge work that a crash then loses, so the server logs the
// error (ERROR.LOG, level 29), prints it on the console and ends with
// status 1: the watchdog starts it again and recovery repairs what the
// fault left.
//
// The end itself goes through a replaceable function so that tests can see
// the stop and keep the process: fatal_stop then returns. Callers therefore
// leave undone whatever failed (a position is not advanced, a buffer stays
// dirty) before or without relying on the process ending.
//
// Thread-safe; callable on threads without a thread record.
#pragma once

#include "runtime/err_format.h"

// Ends the process (default: status 1 at once) after the error was logged;
// the row and its formatted text describe the fault.
using FatalStopFn = void (*)(int row, const char* text);
// Installs the stop function; null puts the default back.
void set_fatal_stop_fn(FatalStopFn fn);

void fatal_stop_v(int row, const ErrArg* args, int count);

// Stops the server for an error already logged (one that was raised and
// caught): prints text and ends the process.
void fatal_stop_logged(int row, const char* text);

// Logs row with its message's arguments and stops the server.
template <class... A>
inline void fatal_stop(int row, A... a) {
    const ErrArg args[sizeof...(A) + 1] = {err_arg(a)...};
    fatal_stop_v(row, args, static_cast<int>(sizeof...(A)));
}
