// Global mutexes set up at start-up.
#include "runtime/global_mutex.h"

namespace zv::runtime {

pthread_mutex_t atom_op_spin;
pthread_mutex_t op_spins[OP_SPIN_COUNT];

void init_spins() {
    pthread_mutex_init(&atom_op_spin, nullptr);
    for (pthread_mutex_t& m : op_spins) pthread_mutex_init(&m, nullptr);
}

}  // namespace zv::runtime
