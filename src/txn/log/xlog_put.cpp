// The hand-over of records to the log writer.
#include "txn/log/xlog_put.h"

#include <atomic>

namespace zv::txn {

namespace {

std::atomic<XPutFn> put_fn{nullptr};

}  // namespace

void set_xlog_put(XPutFn fn) { put_fn.store(fn); }

uint64_t reg_redo_item(const void* rec, uint16_t len) {
    XPutFn fn = put_fn.load(std::memory_order_acquire);
    return fn ? fn(rec, len) : 0;
}

bool xlog_put_ready() { return put_fn.load(std::memory_order_acquire) != nullptr; }

}  // namespace zv::txn
