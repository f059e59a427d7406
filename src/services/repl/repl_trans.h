// The transaction a replication or refresh step runs in.
#pragma once

#include "runtime/error.h"
#include "txn/trans/trans.h"

namespace zv::services {

// Runs body in a transaction of its own: committed when it returns,
// rolled back when it raises. The level caught (0: none); levels of 19
// and above pass on.
template <class Body>
int in_trans(Body&& body) {
    return ex_run(
        [&] {
            begin_command(false);
            body();
            end_command();
            commit_trans();
        },
        [](int) { abort_trans(); });
}

}  // namespace zv::services
