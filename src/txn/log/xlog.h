// The log: one combined redo and undo log of every change, kept in a ring
// buffer in memory and written by one writer thread into a group of two log
// files used in turn (or two mirrored pairs). This header is the interface
// of the whole log: opening and closing it, placing records, waiting until
// they are on disk, and the positions. Reading records back is
// xlog_read.h; the framing of records is xlog_rec.h.
//
// Positions: the log is an endless byte stream; position p lies in log file
// number p / file size, at offset p mod file size, and file number n is kept
// in file n mod 2 of each group. get_x_put_pos is the end of the log (where
// the next record goes), get_curr_xwpos how far the files hold it.
//
// Durability: get_curr_xwpos advances only after the bytes below it were
// written and synced in every group. A failed write, sync, rename or archive
// step stops the server (fatal_stop, sys_state.h): the position never advances past
// bytes that did not reach the files, and threads waiting for them raise
// ERR_XLOG_FAILED instead of returning; from then on placing records raises
// the same. Records nobody waits for are written in bulk and synced once
// something durable waits for them or the log falls quiet: a long
// transaction's records cost no sync until its commit.
//
// Control file: at each switch the writer records the new file number
// (LAST_XFN) and saves the header; a failure there stops the server too.
//
// Reuse: a log file is overwritten only when nothing still needs it: the
// checkpoint and repair positions of the saved control header and the first
// position of every active transaction lie past it. A record that would
// overwrite a needed file waits (new log writes are throttled) while a
// checkpoint is asked for; when an active transaction still holds the file,
// the oldest one is failed through the hooks below.
//
// Thread safety: every function may be called from any thread between
// open_redo_log and close_redo_log, except where noted. Placing takes the
// log's placing mutex and then its counter lock; callers may hold buffer
// locks but no mutex that the writer or a checkpoint takes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "txn/log/xlog_put.h"
#include "txn/log/xlog_rec.h"

namespace zv::txn {

// Start-up: the log is closed; nothing can be placed or read.
void init_redo_mgr();

// Creates the files of a new log at the given database paths (2, or 4 for
// two mirrored groups), each preallocated to size bytes, then closes them.
// No file may exist there: ERR_FILE_EXIST, nothing touched. ERR_LOG_NUM for
// another count; ERR_DB_FILE naming a file that cannot be made, with the
// cause; ERR_CRE_FILE for a path that does not map or a file that cannot be
// sized, ERR_DISK_SPACE when the disk has no room (the files made so far are
// removed).
void create_redo_log(const std::vector<std::string>& paths, int64_t size);

// What the log needs to open: the files, where it starts, what the control
// header says is still needed, and the current file number.
struct XlogOpen {
    std::vector<std::string> paths;  // 2 or 4 database paths
    uint64_t start_pos;              // the end of the log so far (0 for a new log)
    uint64_t chkpt_pos;              // roll-forward start (CHKPT_XPOS)
    uint64_t repair_pos;             // oldest position roll-back may need (REPAIR_XPOS)
    uint32_t last_xfn;               // file number being written (LAST_XFN)
};
// Opens the files, maps the ring (redo_buff_size megabytes) and starts the
// writer. ERR_XLOG_OPEN naming a file that cannot be opened; ERR_XLOG_SIZE
// when the files differ in size or are too small to hold the largest
// records.
void open_redo_log(const XlogOpen& how);
// At start-up, right after open_redo_log of an existing database: raises
// ERR_DB_FILE (level 29) naming the log file and the cause when it does not
// hold this database's record where the control file says the log stands
// (xlog_files_agree): a file of another database, or damaged.
void check_xlog_files(uint64_t pos, bool clean);

// Stops the writer after it wrote everything placed, waits for a running
// archive, and closes the files. With clean set, a forced checkpoint runs
// first (the registered one) and the control header records a clean stop
// at the end of the log (state closed, CHKPT_XPOS the end), unless a write
// failed. Does nothing while the log is not open. ERR_CTL_WRITE.
void close_redo_log(bool clean);

// Whether records can be placed (the writer runs and has not failed).
bool xlog_running();

// Placing one record: reg_redo_item (xlog_put.h), which the open log
// serves.

// Places one record like reg_redo_item and returns only when it is on disk:
// the durable commit. Concurrent callers share one write and one sync, run
// by one of them (xlog_writer.cpp).
uint64_t reg_redo_item_durable(const void* rec, uint16_t len);
// Places rec as reg_redo_item does (durable: as reg_redo_item_durable) and
// calls then(ctx, its position) before any other record can be placed:
// for what must stay in step with the record's place in the log (a
// transaction's start and end, against the checkpoint's list). 0 while the
// log is not open, then is not called. placed(ctx), when given, runs once
// the record is in the log, before a durable placement waits for the disk
// (outside the log's locks).
uint64_t reg_redo_item_then(const void* rec, uint16_t len, bool durable, void (*then)(void* ctx, uint64_t at),
                            void* ctx, void (*placed)(void* ctx) = nullptr);
// Records a checkpoint places right after its own, in the same placement:
// framed, at most room bytes in all (what xlog_add_ckpt_tail kept).
struct XlogTail {
    uint64_t room = 0;
    std::vector<std::vector<uint8_t>> recs;
};
// Places a checkpoint record that build writes into rec (room for max
// bytes; it returns the length) given the record's position, while no
// other record can be placed; returns the position, 0 while the log is not
// open. With tail, build also fills it (room set before the call), and its
// records follow the checkpoint record at once. Neither waits for room
// that only a checkpoint frees: every other placement keeps it. A
// checkpoint whose positions would free no log file (an active
// transaction holds the oldest needed one) takes only room the others
// leave: without it, nothing is placed (0, build not called).
uint64_t reg_ckpt_item(uint16_t max, uint16_t (*build)(void* ctx, uint8_t* rec, uint64_t at), void* ctx,
                       XlogTail* tail = nullptr);
// Changes by delta bytes the room each checkpoint keeps for the records it
// places after its own; every other placement leaves it free. A rise waits,
// holding nothing, until the room is free (asking for the checkpoint that
// frees a log file), as a promise does. Raises ERR_XLOG_FAILED after a
// failed log write.
void xlog_add_ckpt_tail(int64_t delta);

// Places records that replay must apply all or nothing, framed by a group
// head and tail, and returns the head's position (0 while not open). Each
// record's length comes from get_xsize; a record of a type that may not
// stand in a group is refused whole (nothing placed): event "XGRP" and
// ERR_XLOG_GRP_TYPE.
uint64_t reg_xgroup(const uint8_t* const* recs, int n);

// Waits while the end of the log is close to a log file still needed: the
// point where a writing command (holding no locks) yields to the checkpoint
// that frees the file. Asks for that checkpoint; when an active transaction
// holds the file, fails the oldest one through the hooks after a second.
void xlog_throttle();

// Room in the log promised to a change that holds blocks a checkpoint
// waits for (a change of the store directory locks the blocks the
// checkpoint copies records into; a row or index change holds a data block
// X, and the checkpoint flushes every dirty block): taken before the first
// such block, waiting there, holding none, for the checkpoint that frees a
// log file. bytes must cover every placement of the change, each with the
// room it reserves (a block image for each block it names, due or not).
// The holder's placements, up to bytes in all, then never wait for a
// checkpoint, which could never finish while the holder keeps its blocks;
// every other placement leaves the promised room free. Inside a promise a
// nested one adds nothing (the outer one is sized for the whole change);
// the unused rest is handed back at the end of the scope.
// With keep (many small changes: rows and index entries), the thread keeps
// what is left, up to a slice of the log, for its next changes, which then
// take no lock while it lasts; it is handed back when the thread ends. Only
// a few threads keep room at a time; the others get the plain promise.
// Nothing while the log is not open. Raises ERR_XLOG_FAILED after a failed
// log write.
struct XlogRoom {
    explicit XlogRoom(uint64_t bytes, bool keep = false);
    ~XlogRoom();
    XlogRoom(const XlogRoom&) = delete;
    XlogRoom& operator=(const XlogRoom&) = delete;
    bool owner = false;  // this scope holds the thread's promise
};

// Whether the rollbacks of the active transactions (their debt, below)
// might no longer fit before the log file holding first, where a
// transaction's first record lies, must be reused: that transaction holds
// the log back and is to fail (ERR_XLOG_HELD) while its rollback still has
// room. False while the log is not open, for XPOS_NONE, and while no hook
// tells the log of the transactions (they then hold no file).
bool xlog_room_short(uint64_t first);

// Changes the log the active transactions' rollbacks may still need by
// delta bytes. Placements other than a rollback's (the calling thread's
// `undoing` not set) keep that much room free below the reuse limit.
void xlog_add_rollback_debt(int64_t delta);

// Returns when the record at pos is on disk (the files hold the log past
// pos, or all of it; pos 0: up to its current end); at once while the log
// is not open.
void flush_redo_log(uint64_t pos);

// The buffer pool's write-ahead wait: like flush_redo_log, without raising;
// returns how far the files hold the log then (short of pos when the log
// failed). Once the log is closed, everything placed is on disk.
uint64_t xlog_flush_to(uint64_t pos);

// The end of the log, and how far the files hold it (1 while not open).
uint64_t get_x_put_pos();
uint64_t get_curr_xwpos();

// The position at which the log was opened or last reset (the ring holds
// nothing older).
uint64_t get_x_min_pos();

// Recovery: the end of the replayed log becomes the end of the log, so the
// next record overwrites a torn tail. Only while nothing is placed.
void set_xlog_end(uint64_t pos);

// The positions a saved control header keeps (after every checkpoint):
// log files holding them are not reused.
void set_xlog_kept_pos(uint64_t chkpt_pos, uint64_t repair_pos);

// What the log asks of the checkpoint and transaction code, registered by
// them at start-up; an unset entry is skipped.
struct XlogHooks {
    // Starts a forced checkpoint on another thread and returns at once.
    void (*request_ckpt)();
    // Runs a forced checkpoint and returns when it is complete.
    void (*force_ckpt)();
    // The oldest first log position of the active transactions, XPOS_NONE
    // when none has logged. Called while placing: it must not place
    // records or wait for the log.
    uint64_t (*trans_min_xpos)();
    // Fails (rolls back with ERR_XLOG_HELD) the oldest active transaction
    // whose first log position lies below pos.
    void (*fail_oldest_trans)(uint64_t pos);
};
void set_xlog_hooks(const XlogHooks& hooks);

}  // namespace zv::txn
