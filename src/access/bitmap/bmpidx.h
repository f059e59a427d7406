// Bitmap indexes over lets: the let lists, routing, the insert and delete
// upcalls by which the table layer keeps an index in step with its rows,
// and the row positions a key range gives (bmp_idx.cpp; the deferred bit
// clears: bmp_clear.cpp).
//
// An index is described by the B-tree layer's BtIndex (btidx.h): its let
// descriptors (Bmplet) have the Btlet shape, a let's lowest key, built
// from the first row of the let, so that picking the lets of a key range
// is pick_btlets. Let-level operations run where the let's usable copy
// lives: here, or (once the cluster exists) through remote calls, which
// this build does not make: a let elsewhere raises ERR_NO_SUPPORT. A full
// let is split in two (bmp_split.cpp).
//
// Bits follow rows: an insert sets the row's bit at once; a delete (also
// the delete half of an update) clears it only once every snapshot sees
// the delete's commit and no version a snapshot may see holds the key
// (a rolled-back insert's bit stays). Bits therefore name a superset of
// the rows holding their key: every reader tests the fetched row again.
#pragma once

#include <cstdint>
#include <vector>

#include "access/btree/btidx.h"
#include "access/row/row_fmt.h"

namespace zv::access {

struct Index;

// The leaf row of a table row (its key columns or function keys) into
// out, the full row position in its first word; false (no bit) when the
// first key column is NULL. ERR_IDX_DATA above 1024 bytes.
bool make_bmp_irow(const Index* idx, const Record* rec, RowPos pos, std::vector<uint8_t>& out);

// (Re)builds the let list of a partition from its gstore chain (0: empty),
// formatting empty lets.
void open_bmpidx_parti(BtIndex* idx, int parti, uint32_t first_gstore);
// The let a leaf row goes to: the last one whose lowest key lies strictly
// below the row's key.
BtLetLoc get_bmplet(BtIndex* idx, int parti, const uint8_t* row);

// Splits the let of gstore in two when its split count still is split_num
// (else another caller split it: nothing to do; the caller routes again
// either way), on this node, which holds the let's usable copy and masters
// its gstore. A let of fewer than three rows raises ERR_DISK_SPACE; on any
// error the let stays as it was.
void sys_split_bmplet(BtIndex* idx, int parti, uint32_t gstore, uint32_t split_num);

// The table layer's upcalls (insert_idx, delete_idx). ERR_NO_PARTI,
// ERR_NO_SUBPARTI for a row that fits no partition.
void insert_bmpidx(const Index* idx, const Record* rec, RowPos pos);
void delete_bmpidx(const Index* idx, const Record* rec, RowPos pos);

// Appends to out the row positions whose bits are set for keys between
// low and high (a Key of no fields: no bound on that side) in every let
// list of the index (not sorted).
void bmpidx_get_rowposs(const Index* idx, const Key* low, const Key* high, std::vector<uint64_t>& out);

// Whether a queued clear is due (no transaction needed); the
// store-maintenance thread then runs them all.
bool bmpidx_clears_due();
// Runs up to max queued clears that are due (-1: all), in the calling
// thread's transaction, oldest commit first; returns how many ran. A clear
// that raises is given up (its bit stays) and the error raised.
// Thread-safe.
int run_bmpidx_clears(int max);
// Drops the queued clears of an index about to be freed, after waiting for
// those under way.
void forget_bmpidx_clears(const BtIndex* idx);

}  // namespace zv::access
