// Start-up, main loop and shut-down of the server process: the one ordered
// list of start-up steps (boot_system) and of shut-down steps (exit_system).
#pragma once

#include <cstdint>

#include "server/ns.h"

namespace zv::server {

// Brings the server up on the main thread in a fixed order, then runs the
// main loop; never returns (the loop ends in exit_system). Null directories
// mean: configuration beside the working directory, stay in the current
// directory.
[[noreturn]] void boot_system(const char* install_dir, const char* work_dir);

// Called once on the main thread when every service has started, right
// after "All service started." is printed; the process entry uses it to tell
// the watchdog and the waiting command. Null: nothing is told.
extern void (*g_on_server_running)();

// The orderly shut-down, once: later calls return at once. Ends the process
// with the status (3 stops for good; the watchdog restarts after others).
void exit_system(int32_t status);

}  // namespace zv::server
