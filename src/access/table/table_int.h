// Internal to the table-level row operations: helpers shared by its files.
#pragma once

#include <cstdint>

#include "access/gstore/gstore.h"
#include "access/gstore/gstore_node.h"
#include "access/heap/heap.h"
#include "access/row/row_fmt.h"
#include "access/store/store.h"
#include "runtime/error.h"

namespace zv::access {

struct Table;

// The slot of the row's partition and subpartition among the table's
// chains (partition major; 0 for an unpartitioned table). ERR_NO_PARTI or
// ERR_NO_SUBPARTI when none takes the row; with online, ERR_PARTI_OFFLINE
// for a partition that is offline.
uint32_t row_chain_slot(const Table* t, const Record* rec, bool online);
// ERR_VAL_NUM unless rec holds one cell per column of the table.
void check_record_width(const Table* t, const Record* rec);
// Every cell of rec that is neither assigned nor non-NULL takes its value
// from the stored row image (stamp and packed row); fields the image lacks
// stay NULL.
void fill_from_image(Record* rec, const uint8_t* image);
// ERR_TAB_DEF_CHANGED when the calling transaction began before the
// newest change of a column of t: its rows would read as older ones.
void check_def_stamp(const Table* t);

// Runs a call on the primary copy of global store g, first taken to be
// store on node: local(store) on this node, remote(node, store number) on
// another, until the answer is not HEAP_NOT_PRIMARY; that answer. The
// primary is looked up again after each refusal, with no lock held.
template <class Local, class Remote>
int on_primary_at(uint32_t g, uint16_t node, uint32_t store, Local local, Remote remote) {
    for (;;) {
        int r;
        if (node == gsto_self()) {
            Store* s = get_store(store);
            if (!s) rk_throw(LV_ERROR, ERR_STORE_CREATE);
            r = local(s);
        } else {
            r = remote(node, store);
        }
        if (r != HEAP_NOT_PRIMARY) return r;
        reget_major_info(g, &node, &store);
    }
}

// on_primary_at from the primary get_major_info names.
template <class Local, class Remote>
int on_primary(uint32_t g, Local local, Remote remote) {
    uint16_t node = 0;
    uint32_t store = 0;
    get_major_info(g, &node, &store);
    return on_primary_at(g, node, store, local, remote);
}

}  // namespace zv::access
