// Global mutexes set up at start-up: the counter mutex and the 32 mutexes
// that guard the change counters of the stores.
#pragma once

#include <pthread.h>

#include "runtime/ns.h"

namespace zv::runtime {

constexpr int OP_SPIN_COUNT = 32;

// Guards the counters updated under a lock rather than atomically.
extern pthread_mutex_t atom_op_spin;
// Guard the change counter of each store; store number % 32 picks one.
extern pthread_mutex_t op_spins[OP_SPIN_COUNT];

void init_spins();

inline pthread_mutex_t* op_spin_of(unsigned store_no) { return &op_spins[store_no % OP_SPIN_COUNT]; }

}  // namespace zv::runtime
