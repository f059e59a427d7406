// The claims of row changes: each thread's stack of open scopes, and the
// holds handed to the innermost one until it closes.
#include "txn/lock/lock.h"

namespace zv::txn {

namespace {

constinit thread_local ClaimScope* open_scope = nullptr;

}  // namespace

ClaimScope::ClaimScope() : outer(open_scope) { open_scope = this; }

ClaimScope::~ClaimScope() {
    open_scope = outer;
    for (const uint64_t id : ids) unlock(id, LOCK_X);
}

bool keep_claim(uint64_t id) {
    if (!open_scope) return false;
    open_scope->ids.push(id);
    return true;
}

}  // namespace zv::txn
