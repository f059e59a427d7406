// The hang watch of the test programs: a program that has run close to its
// CTest time limit writes the stack of every thread to stderr before CTest
// kills it, so that a hang seen once (in CI above all) can be diagnosed.
//
// Every test program links it, and it starts before main: a detached thread
// that sleeps until the time is up, then prints once. The time is
// ZV_HANG_WATCH_SECONDS from the environment when that is a positive whole
// number, else HANG_WATCH_SECONDS: a minute before the 600 s limit tools/zv
// gives CTest, left for the print. Stacks come from gdb when it is in PATH
// and may attach; otherwise each thread's name, its kernel stack where
// readable and its own backtrace, taken in a handler of a signal sent to it
// (addresses as module+offset, for addr2line). gdb also prints the stacks
// of the program's running children (a process test's server).
#pragma once

constexpr int HANG_WATCH_SECONDS = 540;

// The print opens with a line that starts with HANG_WATCH_HEAD and ends
// with the line HANG_WATCH_END.
constexpr const char* HANG_WATCH_HEAD = "hang watch: the stacks of every thread after ";
constexpr const char* HANG_WATCH_END = "hang watch: end of the stacks";

// Starts a watch that prints after seconds. The program's own is started at
// load; a forked child, which has no copy of its parent's threads, may start
// one of its own. The watch thread is detached and ends after its print.
void start_hang_watch(int seconds);
