// Reader blocks. A cursor that outlives the transaction that opened it (one
// handed to the client by name, which the statement's auto-commit leaves
// open) reads through a block of its own that stands for that transaction
// as the cursor's snapshot saw it: the ended transaction's id and the
// command id of the OPEN, so that what the transaction wrote before the
// OPEN stays seen and what it wrote after stays unseen, and the snapshot's
// bounds and bits. The block is never active: no id of its own, no bit in
// the registry, no log record, so it holds back neither the log nor other
// transactions. It is in the registry ring, so that get_min_snapshot_low
// counts its snapshot and no row version the cursor may still read is
// reclaimed, while the snapshot is less than READER_SPAN ids behind the
// next one: a cursor left open for good would otherwise hold back
// reclaiming for good, as an open transaction does until the cleanup ends
// it after that many ids. Past it the cursor may have lost row versions:
// reader_expired tells, and its reads must fail. It holds no lock between
// reads: the tables the cursor reads are held by the transaction of the
// statement that reads it.
#pragma once

#include <cstdint>

#include "txn/trans/trans.h"

namespace zv::txn {

// What a reader block reads as. snap (snap_len bytes, may be null) is the
// caller's and must outlive the block.
struct ReaderSnap {
    uint64_t tid;
    uint32_t cmd_id;
    uint64_t low;
    uint64_t high;
    uint8_t* snap;
    uint32_t snap_len;
};

// A new reader block; raises the memory error as take_trans_ctl does.
TransCtl* take_reader_trans(const ReaderSnap& s);
constexpr uint64_t READER_SPAN = 0x20001;

// Whether the reclaiming no longer waits for t's snapshot (any thread).
// Once true it stays true, so a read that finds it false after reading
// read only what was kept for it.
bool reader_expired(const TransCtl* t);
// Returns the block to the pool; no thread may be attached to it.
void give_back_reader_trans(TransCtl* t);

// The calling thread works on the reader block t for the guard's scope,
// then goes back to the block it was attached to; what t took meanwhile is
// released.
struct ReadThrough {
    Thd* thd;
    TransCtl* was;
    TransCtl* reader;
    explicit ReadThrough(TransCtl* t);
    ~ReadThrough();
    ReadThrough(const ReadThrough&) = delete;
    ReadThrough& operator=(const ReadThrough&) = delete;
};

}  // namespace zv::txn
