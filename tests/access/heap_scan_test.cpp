// Sequential scans of a heap store: the versions a snapshot sees, the
// filter, and a locking scan that waits for a row's locker and tests the
// row again once it is free.
#include <gtest/gtest.h>

#include <future>

#include "access/heap/heap_scan.h"
#include "heap_util.h"
#include "storage/buffer/buff_pool.h"
#include "txn/trans/snapshot.h"

using namespace zv::access;

namespace {

// Passes rows whose first field is not "drop".
bool not_drop(const uint8_t* row, uint32_t, void*) {
    // The field is compared by its stored length, with no reliance on a terminating zero, so
    // "dropped" passes and just the four bytes "drop" are refused.
    uint32_t off, len;
    row_field_span(row, 0, &off, &len);
    return std::string(reinterpret_cast<const char*>(row + off), len) != "drop";
}

// The blocks the shared pool has read so far.
uint64_t fetch_pool_reads() {
    // The total is summed over the pool's groups and not reset, so a test takes the difference of
    // two calls.
    uint64_t n = 0;
    for (uint32_t g = 0; g < data_pool.group_num; ++g) n += data_pool.groups[g].reads;
    return n;
}

// The first fields of the rows a scan yields.
std::vector<std::string> scan_firsts(HeapScan& sc) {
    // The first field is dereferenced unchecked, so rows scanned this way need a first field that
    // holds a value.
    std::vector<std::string> out;
    while (heap_scan_next(sc)) out.push_back(*row_vals(sc.row)[0]);
    return out;
}

// Helpers for scanning the fixture's heap and rewriting one of its rows by position. Neither
// begins or ends a command: the caller does that first, on the thread whose transaction is to do
// the work.
class HeapScanTest : public HeapTest {
protected:
    // A function that returns a value can't use the ASSERT_ macros, so a failed begin is reported
    // and the scan still runs.
    std::vector<std::string> scan(bool lock_rows = false, HeapScanFilter f = nullptr) {
        HeapScan sc{};
        EXPECT_EQ(heap_scan_begin(sc, heap, lock_rows, f, nullptr), 0);
        return scan_firsts(sc);
    }
    // The new version is found under the old position, so a test may replace the same pos several
    // times.
    void replace(uint64_t pos, const Vals& v) {
        std::vector<uint8_t> r = make_test_row(v);
        ASSERT_EQ(update_heap_row(heap, static_cast<int>(row_pos_blk(pos)), static_cast<int>(row_pos_slot(pos)),
                                  r.data()),
                  HEAP_OK);
    }
};

using Strs = std::vector<std::string>;

}  // namespace

TEST_F(HeapScanTest, YieldsTheVersionsTheSnapshotSeesThatPassTheFilter) {
    begin_command(true);
    EXPECT_EQ(scan(), Strs{}) << "an empty store";
    commit_trans();
    begin_command(false);
    const uint64_t gone = insert({"gone"});
    const uint64_t theirs_del = insert({"kept by the snapshot"});
    insert({"drop"});
    commit_trans();
    begin_command(false);
    // Block 0 is written out because the store starts empty and these few short rows fit in its
    // first block.
    ASSERT_EQ(delete_heap_row(heap, 0, static_cast<int>(row_pos_slot(gone))), HEAP_OK);
    commit_trans();
    zvt::Worker w;
    begin_command(false);
    insert({"earlier command"});
    // Ending the command and renewing the visibility lets the next command see "earlier command".
    // The row inserted after that belongs to the command that scans, and so stays unseen.
    end_command();
    renew_trans_visibility();
    begin_command(false);
    insert({"this command"});
    // The worker's transaction stays open across the scan. Its delete must therefore not hide
    // "kept by the snapshot", and its insert must not show.
    w.now([&] {
        begin_command(false);
        ASSERT_EQ(delete_heap_row(heap, 0, static_cast<int>(row_pos_slot(theirs_del))), HEAP_OK);
        insert({"theirs, active"});
    });
    EXPECT_EQ(scan(false, not_drop), (Strs{"kept by the snapshot", "earlier command"}));
    w.now([] { commit_trans(); });
    rollback_trans();
}

// A scan that reads a block at a time: over many blocks, with long rows
// (overflow tails), deleted rows, rows another active transaction changed
// (their older versions) and the filter, every row the snapshot sees comes
// once, in position order, at its own position; the locking scan agrees.
TEST_F(HeapScanTest, BlockAtATimeYieldsEachSeenRowOnceAtItsPosition) {
    begin_command(false);
    std::vector<std::pair<uint64_t, std::string>> rows;
    for (int i = 0; i < 600; ++i) {
        // Rows 7, 57, 107 and so on up to 557 are the long ones, twelve in all; the others are a
        // few bytes each.
        const std::string v = i % 50 == 7 ? big(9000, static_cast<char>('a' + i % 20)) : "r" + std::to_string(i);
        rows.emplace_back(insert({v}), v);
    }
    commit_trans();
    ASSERT_GT(row_pos_blk(rows.back().first), 3u) << "the rows fill several blocks";
    begin_command(false);
    // Rows 0, 9, 18 up to 594 go, 67 of them, which leaves 533 for the scan to yield.
    for (int i = 0; i < 600; i += 9) ASSERT_EQ(delete_heap_row(heap, static_cast<int>(row_pos_blk(rows[i].first)),
                                                               static_cast<int>(row_pos_slot(rows[i].first))),
                                               HEAP_OK);
    commit_trans();
    zvt::Worker w;
    // The new value is one the filter refuses, so a scan that wrongly took the uncommitted version
    // would lose the row. Multiples of 9 such as 81 are skipped because they are already deleted.
    w.now([&] {
        begin_command(false);
        for (int i = 1; i < 600; i += 10)
            if (i % 9 != 0) replace(rows[i].first, {"drop"});
    });
    begin_command(false);
    std::vector<std::pair<uint64_t, std::string>> want;
    for (int i = 0; i < 600; ++i)
        if (i % 9 != 0) want.push_back(rows[i]);
    for (const bool lock_rows : {false, true}) {
        // The plain scan runs first, against the worker's open changes. A locking scan would wait
        // for those rows, so the worker rolls back before it; the rollback brings the old versions
        // back, and the same list is expected.
        if (lock_rows) w.now([] { rollback_trans(); });
        HeapScan sc{};
        ASSERT_EQ(heap_scan_begin(sc, heap, lock_rows, not_drop, nullptr), 0);
        std::vector<std::pair<uint64_t, std::string>> got;
        while (heap_scan_next(sc)) got.emplace_back(sc.pos, *row_vals(sc.row)[0]);
        // Comparing the whole vectors checks order, positions and duplicates at once. EXPECT_TRUE
        // keeps a failure message to the two counts, where EXPECT_EQ would print the long rows.
        EXPECT_TRUE(got == want) << "locking " << lock_rows << ": " << got.size() << " rows, " << want.size()
                                 << " expected";
    }
    commit_trans();
}

TEST_F(HeapScanTest, LockingScanWaitsForTheLockerAndTestsTheRowAgain) {
    begin_command(false);
    const uint64_t a = insert({"a"});
    const uint64_t b = insert({"b"});
    insert({"c"});
    commit_trans();
    zvt::Worker w;
    w.now([&] {
        begin_command(false);
        replace(b, {"b2"});
    });
    // The scan needs a thread and a transaction of its own, since it blocks on row b while this
    // thread goes on to direct the worker.
    auto locked = std::async(std::launch::async, [&] {
        TestThd other;
        take_own_trans(&other.thd);
        begin_command(false);
        HeapScan sc{};
        EXPECT_EQ(heap_scan_begin(sc, heap, true, not_drop, nullptr), 0);
        Strs rows = scan_firsts(sc);
        // A row's lock stamp holds the low 24 bits of the transaction's tid. It is compared before
        // the commit, while the scan's transaction is still the current one.
        const uint32_t own = static_cast<uint32_t>(curr_trans()->tid & 0xFFFFFF);
        RowImage img;
        copy_ai_row(heap, 0, static_cast<int>(row_pos_slot(a)), img);
        EXPECT_EQ(row_lock_stamp(img.data()), own) << "a yielded row carries the scan's stamp";
        commit_trans();
        free_trans_locks(0);
        give_back_own_trans(&other.thd);
        return rows;
    });
    // EXPECT, not ASSERT: leaving the test here would destroy the future, whose destructor waits
    // for the scan's thread while the worker still holds row b.
    EXPECT_TRUE(zvt::still_waiting(locked)) << "row b is locked by an active writer";
    // Both "b" and "b2" pass the filter, so b can drop out of the result only if the scan tests
    // the version committed after its wait began.
    w.now([&] {
        replace(b, {"drop"});
        commit_trans();
    });
    EXPECT_EQ(locked.get(), (Strs{"a", "c"})) << "b, read again after the wait, fails the filter";
}

TEST_F(HeapScanTest, LockingScanOfACopyThatIsNotThePrimaryHoldsNothing) {
    begin_command(false);
    put_store_state(heap, STA_MIRROR);
    HeapScan sc{};
    EXPECT_EQ(heap_scan_begin(sc, heap, true, nullptr, nullptr), HEAP_SCAN_MOVED);
    // The state is put back before the commit, and the EXPECT above lets this line run even when
    // the check fails.
    put_store_state(heap, STA_PRIMARY);
    commit_trans();
}

TEST_F(HeapScanTest, LockingARowChangedAfterTheSnapshotFailsAboveReadCommitted) {
    // An isolation level and whether locking a row changed since the snapshot must raise an error
    // there.
    struct Case {
        int32_t level;
        bool fails;
    };
    const Case cases[] = {{ISO_READ_COMMITTED, false}, {ISO_REPEATABLE_READ, true}, {ISO_SERIALIZABLE, true}};
    for (const Case& c : cases) {
        begin_command(false);
        const uint64_t pos = insert({"old"});
        commit_trans();
        // The level is set on the new transaction before its first command, so the snapshot taken
        // by the scan below already follows it.
        curr_trans()->iso_level = c.level;
        begin_command(false);
        EXPECT_EQ(scan(), Strs{"old"}) << "the snapshot is taken";
        zvt::Worker w;
        w.now([&] {
            begin_command(false);
            replace(pos, {"new"});
            commit_trans();
        });
        // A new command gets a fresh view at read committed, so it locks "new". At the two higher
        // levels the transaction keeps the snapshot that saw "old", and locking the changed row
        // raises ERR_SERIALIZE.
        end_command();
        begin_command(false);
        if (c.fails) {
            EXPECT_EQ(raised_row([&] { scan(true); }), ERR_SERIALIZE) << c.level;
        } else {
            EXPECT_EQ(scan(true), Strs{"new"}) << "a new command sees the committed change";
        }
        rollback_trans();
        // The level is restored and the row deleted so that the next case starts with no visible
        // rows; otherwise its first scan would yield more than "old".
        curr_trans()->iso_level = ISO_READ_COMMITTED;
        begin_command(false);
        ASSERT_EQ(delete_heap_row(heap, 0, static_cast<int>(row_pos_slot(pos))), HEAP_OK);
        commit_trans();
    }
}

// A locking scan's filter sees a whole row where it lies and a row with an
// overflow tail joined, fetched by position or met in order; rows it
// refuses are not yielded.
TEST_F(HeapScanTest, LockingScanFiltersRowsWithAndWithoutTailsWhole) {
    // Records the length passed to each filter call. The filter is a plain function and can't
    // capture, so the object travels through the scan's argument and has to outlive the scan.
    struct Seen {
        std::vector<uint32_t> lens;
        static bool filter(const uint8_t* row, uint32_t len, void* arg) {
            static_cast<Seen*>(arg)->lens.push_back(len);
            return not_drop(row, len, nullptr);
        }
    };
    // Short and long rows, each once passing and once refused by the filter.
    const Vals rows[] = {{"keep", "v"}, {"drop", "v"}, {"long", big(9000, 'a')}, {"drop", big(9000, 'b')}};
    begin_command(false);
    std::vector<uint64_t> pos;
    for (const Vals& v : rows) pos.push_back(insert(v));
    commit_trans();
    // The fetches and the final scan share one transaction, so rows locked by an earlier round are
    // its own and cause no wait.
    begin_command(false);
    for (size_t i = 0; i < pos.size(); ++i) {
        Seen seen;
        HeapScan sc{};
        ASSERT_EQ(heap_scan_begin(sc, heap, true, Seen::filter, &seen), 0);
        const bool got = heap_scan_fetch(sc, row_pos_blk(pos[i]), row_pos_slot(pos[i]));
        EXPECT_EQ(got, *rows[i][0] != "drop") << i;
        if (got) {
            EXPECT_EQ(row_vals(sc.row), rows[i]) << i;
        }
        // One call per fetch, refused rows included, and with the length of the whole row: for the
        // 9000-character rows the tail is counted too.
        ASSERT_EQ(seen.lens.size(), 1u) << i;
        EXPECT_EQ(seen.lens[0], make_test_row(rows[i]).size()) << i;
    }
    Seen seen;
    HeapScan sc{};
    ASSERT_EQ(heap_scan_begin(sc, heap, true, Seen::filter, &seen), 0);
    EXPECT_EQ(scan_firsts(sc), (Strs{"keep", "long"}));
    commit_trans();
}

TEST_F(HeapScanTest, FetchYieldsTheStoredRowAtItsOwnLengthWithTheLockStamp) {
    // A short row is stored padded; a long one with an overflow tail.
    const Vals rows[] = {{"a"}, {"mid", big(200, 'm')}, {"long", big(9000, 'l')}};
    begin_command(false);
    std::vector<uint64_t> pos;
    for (const Vals& v : rows) pos.push_back(insert(v));
    commit_trans();
    // Guards the short case: if "a" encoded to ROW_PAD bytes or more, no padding would be there to
    // strip.
    ASSERT_LT(make_test_row(rows[0]).size(), ROW_PAD);
    begin_command(false);
    const uint32_t own = static_cast<uint32_t>(curr_trans()->tid & 0xFFFFFF);
    // The plain fetches come first, before this transaction has stamped the rows.
    for (const bool lock_rows : {false, true}) {
        for (size_t i = 0; i < pos.size(); ++i) {
            HeapScan sc{};
            ASSERT_EQ(heap_scan_begin(sc, heap, lock_rows, nullptr, nullptr), 0);
            ASSERT_TRUE(heap_scan_fetch(sc, row_pos_blk(pos[i]), row_pos_slot(pos[i]))) << i;
            EXPECT_EQ(sc.row.size(), make_test_row(rows[i]).size()) << lock_rows << i;
            EXPECT_EQ(row_vals(sc.row), rows[i]) << lock_rows << i;
            // A whole row is copied straight from its page: byte for byte
            // what the general copy gives.
            RowImage img;
            copy_ai_row(heap, static_cast<int>(row_pos_blk(pos[i])), static_cast<int>(row_pos_slot(pos[i])), img);
            EXPECT_EQ(sc.row, img) << lock_rows << i;
            if (lock_rows) {
                EXPECT_EQ(row_lock_stamp(sc.row.data()), own) << "the copy is taken after the stamp " << i;
            }
        }
    }
    commit_trans();
}

TEST_F(HeapScanTest, FetchOfAPositionHoldingNoRowYieldsNothing) {
    begin_command(false);
    const uint64_t p = insert({"a"});
    commit_trans();
    begin_command(false);
    const uint32_t blk = row_pos_blk(p), slot = row_pos_slot(p);
    // In turn: the slot just after the only row, a slot far beyond it, a slot number that turns
    // negative as a signed 32-bit int, and a block far past the first.
    const struct {
        uint32_t blk, slot;
    } cases[] = {{blk, slot + 1}, {blk, slot + 1000}, {blk, 0x80000000u}, {blk + 1000, slot}};
    for (const bool lock_rows : {false, true}) {
        for (const auto& c : cases) {
            HeapScan sc{};
            ASSERT_EQ(heap_scan_begin(sc, heap, lock_rows, nullptr, nullptr), 0);
            // A successful fetch fills sc.row first, so the check below proves that a failed fetch
            // clears it and leaves no stale row behind.
            ASSERT_TRUE(heap_scan_fetch(sc, blk, slot));
            EXPECT_FALSE(heap_scan_fetch(sc, c.blk, c.slot)) << lock_rows << " " << c.blk << " " << c.slot;
            EXPECT_TRUE(sc.row.empty()) << lock_rows << " " << c.blk << " " << c.slot;
        }
    }
    commit_trans();
}

// A fetch whose blocks were read ahead from disk (heap_scan_load) yields
// what the fetch of the same positions yields from the pool: the versions
// the snapshot sees, changed and deleted rows among them, and nothing for
// a slot without a row; and the fetch itself then reads no block.
TEST_F(HeapScanTest, FetchAfterReadingAheadYieldsWhatTheFetchFromThePoolYields) {
    begin_command(false);
    std::vector<uint64_t> pos;
    for (int i = 0; i < 40; ++i) pos.push_back(insert({"row " + std::to_string(i), big(900, static_cast<char>('a' + i % 20))}));
    commit_trans();
    begin_command(false);
    // Rows 0, 7, 14, 21, 28 and 35 change and row 3 is deleted, so the snapshot has to pick
    // versions in several places.
    for (int i = 0; i < 40; i += 7) replace(pos[static_cast<size_t>(i)], {"changed " + std::to_string(i)});
    ASSERT_EQ(delete_heap_row(heap, static_cast<int>(row_pos_blk(pos[3])), static_cast<int>(row_pos_slot(pos[3]))),
              HEAP_OK);
    commit_trans();
    pos.push_back(pos.back() + 1);  // a slot past the last row
    const uint32_t last_blk = row_pos_blk(pos.back());
    ASSERT_GE(last_blk, 3u) << "rows over several blocks";
    begin_command(false);
    const auto fetch_all = [&] {
        std::vector<std::optional<RowImage>> out;
        HeapScan sc{};
        EXPECT_EQ(heap_scan_begin(sc, heap, false, nullptr, nullptr), 0);
        // Only neighbouring repeats are dropped, which lists a block once as long as the positions
        // come grouped by block.
        std::vector<uint16_t> blks;
        for (uint64_t p : pos)
            if (blks.empty() || blks.back() != row_pos_blk(p)) blks.push_back(static_cast<uint16_t>(row_pos_blk(p)));
        heap_scan_load(sc, blks.data(), blks.size());
        // Counted after the load, so a difference later can come only from the fetches.
        const uint64_t reads = fetch_pool_reads();
        for (uint64_t p : pos)
            out.push_back(heap_scan_fetch(sc, row_pos_blk(p), row_pos_slot(p)) ? std::optional(sc.row) : std::nullopt);
        EXPECT_EQ(fetch_pool_reads(), reads) << "every block was read ahead";
        return out;
    };
    const auto from_pool = fetch_all();
    EXPECT_FALSE(from_pool[3].has_value());
    EXPECT_FALSE(from_pool.back().has_value());
    EXPECT_EQ(row_vals(*from_pool[7]), (Vals{"changed 7"}));
    // Each block's image goes to disk and leaves the pool.
    Tablespace* space = store_space(heap);
    // The image is written before the buffers are given up; the other way round, the reread would
    // miss changes held only in the pool.
    for (uint32_t b = 0; b <= last_blk; ++b) {
        std::vector<uint8_t> img = page_of(heap, b);
        write_blk(space, store_blk(heap, b), img.data(), blk_size());
        yield_store_buffs(space, store_blk(heap, b), 1);
    }
    const uint64_t before = fetch_pool_reads();
    EXPECT_EQ(fetch_all(), from_pool);
    // Blocks 0 to last_blk are read once each, so a last_blk of 4 means five reads. The count
    // spans the load as well as the fetches.
    EXPECT_EQ(fetch_pool_reads() - before, last_blk + 1);
    commit_trans();
}
