// The base scans over hand-built heap tables: the sequential scan with its
// two filters, snapshots, partitions and chains, a scan that cannot start;
// the row-id scan; the virtual-table scan; SubQry over a scan; ROWNUM; and
// CURRENT OF columns read through a cursor's ROWID.
#include <chrono>
#include <functional>

#include "access/table_util.h"
#include "exec/exec_scan.h"
#include "exec/scan/seq_scan.h"
#include "exec/scan/tid_scan.h"
#include "exec_util.h"
#include "types/type_int.h"

using namespace zv::exec;

namespace {

using Ints = std::vector<int32_t>;
using Rows = std::vector<Ints>;

// One plan: its root and the state size, run in a fresh zero-filled buffer.
struct Plan {
    // Every call on the plan (init, begin, next, stop, clean) starts here and takes the state
    // buffer as its argument.
    Scan* root = nullptr;
    // Bytes the state buffer must have, as end_plan_state reported them for this build; a smaller
    // buffer would not hold what the scans keep there.
    uint32_t size = 0;
};

// Fixture that builds scan plans by hand over small heap tables and runs them to their end. A test
// inserts rows, calls next_command so that a scan can see them, wraps the making of the scan nodes
// in plan, and passes the result to run. The plan object and its run state are separate: run
// supplies a new zeroed buffer each time, so one Plan can be run repeatedly. Tests that check a
// single step drive init, begin, next, stop and clean themselves, in that order.
class ScanTest : public TableTest {
protected:
    ScanTest() {
        static std::once_flag conv;
        // The fixture is constructed anew for each test, while the conversion map is set up once
        // per process.
        std::call_once(conv, [] { init_converts_map(); });
        // Cleared here and again in the destructor, so that no evaluation registers carry over
        // from one test to another.
        eval_regs() = EvalRegs{};
    }
    ~ScanTest() override { eval_regs() = EvalRegs{}; }

    // A heap table of BIGINT columns a, b, c.
    TestTable abc(int partitions = 0) {
        auto big = [](const char* name) { return Field{name, type_num(TypeID::BigInt), false, false, false, false, 0, 8}; };
        return heap_table("T", {big("A"), big("B"), big("C")}, partitions);
    }
    // Widens each value to 64 bits, because the columns are BIGINT. The returned RowId is what the
    // tests later use to delete the row or to name it in a row-id scan.
    RowId insert(const Table* tab, const Ints& vals) {
        Record* r = new_record(curr_mem(), static_cast<int16_t>(vals.size()));
        for (size_t i = 0; i < vals.size(); ++i) var_set<int64_t>(&record_cells(r)[i], vals[i]);
        return insert_table_row(tab, r);
    }
    // A new command that sees what the earlier ones wrote.
    void next_command() {
        // The order matters: the command that wrote the rows ends, visibility is renewed, and only
        // then does the next command begin. The transaction stays open, so a test can look at its
        // own uncommitted rows.
        end_command();
        renew_trans_visibility();
        begin_command(false);
    }

    Eval** cols(const Table* tab, int n) {
        // Allocated from curr_mem and not on the stack, because the scan uses the target array
        // after this helper has returned.
        auto** t = static_cast<Eval**>(mc_alloc0(curr_mem(), static_cast<uint32_t>(n) * sizeof(Eval*)));
        for (int i = 0; i < n; ++i) t[i] = make_field_val(curr_mem(), tab, i, 0, 0);
        return t;
    }
    Eval* col(const Table* tab, int i) { return make_field_val(curr_mem(), tab, i, 0, 0); }
    Eval* int_op(const char* sym, Eval* a, Eval* b) {
        return make_oper_node(curr_mem(), find_oper(sym, "INTEGER", "INTEGER"), a, b, nullptr);
    }
    Eval* big_op(const char* sym, Eval* a, Eval* b) {
        return make_oper_node(curr_mem(), find_oper(sym, "BIGINT", "BIGINT"), a, b, nullptr);
    }

    template <class Build>
    Plan plan(Build build) {
        // Nodes must be created between start_plan_state and end_plan_state, since the size of the
        // run state is collected over that span. The saved value is handed back at the end.
        const uint32_t saved = start_plan_state();
        Plan p;
        p.root = build();
        p.size = end_plan_state(saved);
        return p;
    }
    // Delivers the first three columns. The two conditions are separate arguments, filter before
    // post, and update asks for a scan that locks the rows it reads.
    SeqScan* seq(const Table* tab, Eval* filter = nullptr, Eval* post = nullptr, bool update = false) {
        return new_scan<SeqScan>(curr_mem(), tab, cols(tab, 3), 3, filter, post, update, false);
    }

    // Runs the plan to its end: the integer cells of each row (INT32_MIN
    // for NULL). begin_answer receives begin's answer when given.
    Rows run(const Plan& p, bool* begin_answer = nullptr) {
        std::vector<char> state(p.size, 0);
        Rows out;
        p.root->init(state.data());
        const bool began = p.root->begin(state.data());
        if (begin_answer) *begin_answer = began;
        // A scan whose begin answered false is neither read nor stopped, but clean still has to
        // follow init in both cases.
        if (began) {
            while (p.root->next(state.data())) {
                Ints row;
                const ZVVar* cells = p.root->head(state.data())->cells;
                // The cell's length picks the reader: 8 bytes is a BIGINT and is narrowed to 32
                // bits, any other length is read as a 32-bit integer. Test values must therefore
                // fit 32 bits, and a stored INT32_MIN would look like NULL.
                for (int i = 0; i < p.root->target_count; ++i)
                    row.push_back(var_is_null(&cells[i])     ? INT32_MIN
                                  : var_len(&cells[i]) == 8 ? static_cast<int32_t>(var_get<int64_t>(&cells[i]))
                                                            : var_get<int32_t>(&cells[i]));
                out.push_back(row);
            }
            EXPECT_FALSE(p.root->next(state.data())) << "asked again after the end";
            p.root->stop(state.data());
        }
        p.root->clean(state.data());
        return out;
    }
    static Ints firsts(const Rows& rows) {
        Ints out;
        for (const Ints& r : rows) out.push_back(r[0]);
        return out;
    }
};

}  // namespace

TEST_F(ScanTest, SequentialScanReadsWhatTheSnapshotSeesThroughBothFilters) {
    TestTable tt = abc();
    const Table* tab = tt.table();
    RowId gone{};
    for (int i = 1; i <= 6; ++i) {
        const RowId id = insert(tab, {i, i * 10, 100});
        if (i == 2) gone = id;
    }
    // The six rows are committed first, so the delete of row 2 belongs to a later transaction,
    // which then sees its own delete after next_command.
    commit_trans();
    begin_command(false);
    delete_table_row(tab, gone, nullptr);
    next_command();
    // The worker runs a second transaction and leaves it open, so row 7 exists but is uncommitted
    // during the first two scans.
    zvt::Worker w;
    w.now([&] {
        begin_command(false);
        insert(tab, {7, 70, 0});
    });
    // Store filter a + b * 2 > c, post filter b <> 50.
    Eval* filter = big_op(">", big_op("+", col(tab, 0), big_op("*", col(tab, 1), Ev::i64(2))), col(tab, 2));
    Eval* post = big_op("<>", col(tab, 1), Ev::i64(50));
    const Rows rows = run(plan([&] { return seq(tab, filter, post); }));
    // 1: 21 > 100 no; 2 deleted; 3: 63 no; 4: 84 no; 5: 105 yes but b = 50; 6: 126 yes.
    EXPECT_EQ(rows, (Rows{{6, 60, 100}}));
    EXPECT_EQ(firsts(run(plan([&] { return seq(tab); }))), (Ints{1, 3, 4, 5, 6})) << "not the other's row";
    // Two things have to happen before row 7 shows up: its transaction commits, and this one
    // renews its visibility through next_command.
    w.now([] { commit_trans(); });
    next_command();
    EXPECT_EQ(firsts(run(plan([&] { return seq(tab); }))), (Ints{1, 3, 4, 5, 6, 7}));
}

TEST_F(ScanTest, PartitionsAreReadInOrderAndOfflineOnesSkipped) {
    TestTable tt = abc(2);
    const Table* tab = tt.table();
    // Keys 2 and 4 land in partition 0, keys 1 and 3 in partition 1. Reading partition 0 first
    // gives 2, 4, 1, 3, which differs from insertion order.
    for (int i = 1; i <= 4; ++i) insert(tab, {i, 0, 0});
    next_command();
    // Partition of a row: a % 2.
    EXPECT_EQ(firsts(run(plan([&] { return seq(tab); }))), (Ints{2, 4, 1, 3}));
    // Bit p stands for partition p: 0x2 is binary 10, so partition 0 is off and partition 1 is on.
    // The table keeps only a pointer to this byte, so it must live until the scan has run.
    const uint8_t only_p1 = 0x2;
    tt.t.parti_online = &only_p1;
    EXPECT_EQ(firsts(run(plan([&] { return seq(tab); }))), (Ints{1, 3}));
}

TEST_F(ScanTest, AChainOfSeveralStoresIsReadInChainOrder) {
    TestTable tt = abc();
    const Table* tab = tt.table();
    insert(tab, {1, 0, 0});
    // A second store on the chain: rows go to the chain's last store.
    const uint32_t head = tt.chains[0];
    // Placed between the inserts so that each store holds one row; a scan that ended with the
    // first store would return only row 1.
    ASSERT_NE(append_gstore(head, head, nullptr), 0u);
    insert(tab, {2, 0, 0});
    next_command();
    EXPECT_EQ(firsts(run(plan([&] { return seq(tab); }))), (Ints{1, 2}));
}

TEST_F(ScanTest, AScanWhoseStoreIsGoneRaises) {
    TestTable tt = abc();
    const Table* tab = tt.table();
    const RowId id = insert(tab, {1, 0, 0});
    commit_trans();
    begin_command(false);
    drop_gstores(tt.chains[0]);
    commit_trans();
    begin_command(false);
    // Building the plan and calling init are outside the checks: the table still names the dropped
    // chain, and the missing store is noticed only in begin.
    const Plan p = plan([&] { return seq(tab); });
    std::vector<char> state(p.size, 0);
    p.root->init(state.data());
    EXPECT_EQ(raised_row([&] { p.root->begin(state.data()); }), ERR_STORE_CREATE) << "never \"no rows\"";
    // begin raised, so there is no stop, but the state that init set up is still cleaned.
    p.root->clean(state.data());
    const Plan by_id =
        plan([&] { return new_scan<TidScan>(curr_mem(), curr_mem(), tab, cols(tab, 3), 3, &id, 1, nullptr, nullptr, false); });
    std::vector<char> st2(by_id.size, 0);
    by_id.root->init(st2.data());
    EXPECT_EQ(raised_row([&] { by_id.root->begin(st2.data()); }), ERR_STORE_CREATE);
    by_id.root->clean(st2.data());
}

TEST_F(ScanTest, AConstantFilterThatIsNotTrueReadsNothing) {
    TestTable tt = abc();
    const Table* tab = tt.table();
    insert(tab, {1, 0, 0});
    next_command();
    // False, NULL and Unknown are different values, yet none of them is true, so each must leave
    // the scan without rows.
    for (Eval* f : {Ev::truth(Truth::False), Ev::null(TypeID::Bool), Ev::truth(Truth::Unknown)}) {
        const Plan p = plan([&] { return seq(tab, f); });
        std::vector<char> state(p.size, 0);
        p.root->init(state.data());
        // The scan ends already in begin: the head is marked as at its end, next keeps answering
        // false, and no stop is called.
        EXPECT_FALSE(p.root->begin(state.data()));
        EXPECT_TRUE(p.root->head(state.data())->eod);
        EXPECT_FALSE(p.root->next(state.data()));
        p.root->clean(state.data());
    }
    EXPECT_EQ(run(plan([&] { return seq(tab, Ev::truth(Truth::True)); })).size(), 1u);
}

TEST_F(ScanTest, RownumCountsTheRowsReturnedBefore) {
    TestTable tt = abc();
    const Table* tab = tt.table();
    for (int i = 1; i <= 5; ++i) insert(tab, {i, 0, 0});
    next_command();
    // Post filter a > 1 AND ROWNUM <= 2: the first passing row sees 1.
    SeqScan* s = nullptr;
    const Plan p = plan([&] {
        // The ROWNUM node needs the scan and the filter needs the ROWNUM node, so the scan is made
        // without a filter and the post filter is attached afterwards.
        s = seq(tab);
        RowNumNode* rn = make_rownum_node(curr_mem(), s);
        s->post_filter = make_bool_and(curr_mem(), big_op(">", col(tab, 0), Ev::i64(1)),
                                       int_op("<=", Ev::typed(rn, TypeID::Integer), Ev::i32(2)));
        return s;
    });
    // Row 1 fails a > 1 and is not counted. Row 2 sees ROWNUM 1 and row 3 sees 2; rows 4 and 5
    // would see 3 and fail.
    EXPECT_EQ(firsts(run(p)), (Ints{2, 3}));
    EXPECT_EQ(firsts(run(p)), (Ints{2, 3})) << "a plan runs again from a fresh state";
}

TEST_F(ScanTest, SubQueryPassesTheRowsItsFilterAccepts) {
    TestTable tt = abc();
    const Table* tab = tt.table();
    for (int i = 1; i <= 4; ++i) insert(tab, {i, i * 2, 0});
    next_command();
    const Plan p = plan([&] {
        SeqScan* s = seq(tab);
        auto** t = static_cast<Eval**>(mc_alloc0(curr_mem(), sizeof(Eval*)));
        // Scan-data nodes address the child's output by position: 1 is b and 0 is a. With a > 2
        // the rows (3, 6) and (4, 8) pass, and only b is delivered.
        t[0] = make_scan_data(curr_mem(), s, 1, TypeID::BigInt);
        Eval* f = big_op(">", make_scan_data(curr_mem(), s, 0, TypeID::BigInt), Ev::i64(2));
        return new_scan<SubQry>(curr_mem(), s, t, 1, f);
    });
    EXPECT_EQ(firsts(run(p)), (Ints{6, 8}));
    // A child whose null-row flag is set reads as NULL, whatever its cells
    // hold (the NULL-extended row of an outer join).
    SeqScan* child = nullptr;
    const Plan q = plan([&] { return child = seq(tab); });
    std::vector<char> state(q.size, 0);
    child->init(state.data());
    ASSERT_TRUE(child->begin(state.data()));
    ASSERT_TRUE(child->next(state.data()));
    Eval* a = make_scan_data(curr_mem(), child, 0, TypeID::BigInt);
    Cell v1, v2;
    // The same expression is computed twice on the same current row with only the null-row flag
    // changed in between, so the change from 1 to NULL can come from nothing else.
    compute_expr(a, &v1.c, state.data());
    child->head(state.data())->null_row = 1;
    compute_expr(a, &v2.c, state.data());
    EXPECT_EQ(v1.i64(), 1);
    EXPECT_TRUE(v2.null());
    child->stop(state.data());
    child->clean(state.data());
}

TEST_F(ScanTest, RowIdScanFetchesEachNamedRowOnceStoreByStore) {
    TestTable tt = abc(2);
    const Table* tab = tt.table();
    RowId ids[5];
    // ids[i] names the row with key i + 1, so ids 0, 2 and 4 are in partition 1 and ids 1 and 3 in
    // partition 0.
    for (int i = 0; i < 5; ++i) ids[i] = insert(tab, {i + 1, 0, 0});
    next_command();
    delete_table_row(tab, ids[2], nullptr);
    next_command();
    // Rows 5, 1 (partition 1), 2, 4 (partition 0), 3 deleted, 1 twice.
    const RowId named[] = {ids[4], ids[0], ids[1], ids[3], ids[2], ids[0]};
    const Plan p = plan(
        [&] { return new_scan<TidScan>(curr_mem(), curr_mem(), tab, cols(tab, 3), 3, named, 6, nullptr, nullptr, false); });
    Ints got = firsts(run(p));
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (Ints{1, 2, 4, 5})) << "once each, the deleted one not at all";
    // Rows of one store come together, in position order.
    const Ints order = firsts(run(p));
    // The order of the stores is left open, so the parity of the first key tells which partition
    // came first. Within a store the order is fixed: 1 comes before 5 although 5 was named first.
    const bool p0_first = order[0] % 2 == 0;
    EXPECT_EQ(order, p0_first ? (Ints{2, 4, 1, 5}) : (Ints{1, 5, 2, 4}));
    bool began = false;
    const Plan empty =
        plan([&] { return new_scan<TidScan>(curr_mem(), curr_mem(), tab, cols(tab, 3), 3, nullptr, 0, nullptr, nullptr, false); });
    EXPECT_TRUE(run(empty, &began).empty());
    EXPECT_TRUE(began) << "an empty list begins and ends at the first next";
    // A filter and a post filter.
    const Plan filtered = plan([&] {
        return new_scan<TidScan>(curr_mem(), curr_mem(), tab, cols(tab, 3), 3, named, 6,
                                 big_op(">", col(tab, 0), Ev::i64(1)), big_op("<", col(tab, 0), Ev::i64(5)), false);
    });
    // The filter drops 1, the post filter drops 5, and 3 was deleted, which leaves 2 and 4.
    got = firsts(run(filtered));
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (Ints{2, 4}));
}

namespace {

// Rows of a virtual table: the integers of vt_values, one column each.
Ints vt_values;
// Returns a circular doubly linked list whose head carries no row. New rows are linked in just
// before the head, which keeps the order of vt_values; with no values the head points to itself.
// All of it is allocated from ctx.
TmpRow* make_vt_rows(MemCtx* ctx, const VTable*) {
    auto* head = static_cast<TmpRow*>(mc_alloc0(ctx, sizeof(TmpRow)));
    head->next = head->prev = head;
    for (int32_t v : vt_values) {
        Record* r = new_record(ctx, 1);
        var_set<int32_t>(&record_cells(r)[0], v);
        TmpRow* row = make_tmp_row(ctx, r);
        // The old last row is reached through head->prev, so that pointer has to be used here and
        // for the forward link before it is moved to the new row.
        row->prev = head->prev;
        row->next = head;
        head->prev->next = row;
        head->prev = row;
    }
    return head;
}

}  // namespace

TEST_F(ScanTest, VirtualTableRowsAreMadeAtBeginAndDroppedAtStop) {
    static const VTable vt{1, "V", make_vt_rows};
    Field f = int_col("X");
    // Only the field list is filled in, which is what the field nodes need to refer to column X;
    // no heap table stands behind it.
    Table vtab{};
    vtab.field_num = 1;
    vtab.fields = &f;
    // Building a plan does not read vt_values. The maker runs in begin, so a test can change the
    // values between making a plan and starting it.
    auto make = [&](Eval* filter) {
        return plan([&] {
            auto** t = static_cast<Eval**>(mc_alloc0(curr_mem(), sizeof(Eval*)));
            t[0] = make_field_val(curr_mem(), &vtab, 0, 0, 0);
            return new_scan<VTScan>(curr_mem(), &vt, t, 1, filter);
        });
    };
    vt_values = {3, 1, 2};
    EXPECT_EQ(firsts(run(make(nullptr))), (Ints{3, 1, 2})) << "in the order the maker added them";
    EXPECT_EQ(firsts(run(make(int_op("<>", make_field_val(curr_mem(), &vtab, 0, 0, 0), Ev::i32(1))))), (Ints{3, 2}));
    vt_values = {};
    EXPECT_TRUE(run(make(nullptr)).empty());
    // A filter that rejects every row: the cells are released at the end.
    vt_values = {5};
    const Plan p = make(Ev::typed(int_op(">", make_field_val(curr_mem(), &vtab, 0, 0, 0), Ev::i32(9)), TypeID::Bool));
    std::vector<char> state(p.size, 0);
    p.root->init(state.data());
    ASSERT_TRUE(p.root->begin(state.data()));
    EXPECT_FALSE(p.root->next(state.data()));
    // Key 5 was loaded to test the filter; once next reports the end, the cell must be NULL and no
    // longer hold 5.
    EXPECT_TRUE(var_is_null(&p.root->head(state.data())->cells[0]));
    EXPECT_FALSE(p.root->next(state.data()));
    p.root->stop(state.data());
    // After stop, a new begin makes the rows again.
    vt_values = {8};
    // The same state buffer is used again without another init: after stop, begin alone is enough
    // to restart the scan.
    ASSERT_TRUE(p.root->begin(state.data()));
    EXPECT_FALSE(p.root->next(state.data())) << "8 > 9 is false";
    p.root->stop(state.data());
    // A cancelled request: the scan stops itself and raises ERR_ABORT.
    vt_values = {1, 2};
    ASSERT_TRUE(p.root->begin(state.data()));
    // Set after begin has succeeded, so that the cancellation is met by next while rows are still
    // waiting.
    t.thd.interrupt = THD_INT_CANCEL;
    EXPECT_EQ(raised_level([&] { p.root->next(state.data()); }), LV_ABORT);
    EXPECT_EQ(t.thd.err.row, ERR_ABORT);
    // Cleared by hand, so that the restarted scan below does not meet the same request again.
    t.thd.interrupt = 0;
    vt_values = {4};
    ASSERT_TRUE(p.root->begin(state.data())) << "stopped: the rows are made again";
    EXPECT_FALSE(p.root->next(state.data()));
    p.root->stop(state.data());
    p.root->clean(state.data());
}

TEST_F(ScanTest, CursorColumnsReadTheRowTheSnapshotSees) {
    TestTable tt = abc();
    const Table* tab = tt.table();
    const RowId id = insert(tab, {11, 22, 33});
    next_command();
    ZVVar idv{};
    // The ROWID is passed as a string value made of the raw bytes of the RowId.
    SetStrVar(&idv, &id, sizeof id);
    Eval* rowid_expr = make_const_node(curr_mem(), &idv);
    var_release(&idv);
    const Table* tabs[] = {tab};
    Eval* exprs[] = {rowid_expr};
    // Describes one cursor row source: entry 0 of the tables goes with entry 0 of the ROWID
    // expressions, and index 0 is what read asks for.
    const CursorRows cur{1, tabs, exprs};
    auto read = [&](int colno) {
        Cell v;
        // An answer of -1 means that nothing was raised: a column past the row's fields, or a row
        // that is no longer visible, has to give NULL and not an error. Column numbers start at 0,
        // so 1 is b.
        EXPECT_EQ(raised_row([&] { compute_expr_st(make_cursor_data(curr_mem(), &cur, 0, colno, TypeID::BigInt), &v.c); }),
                  -1);
        return v.null() ? INT32_MIN : static_cast<int32_t>(v.i64());
    };
    EXPECT_EQ(read(1), 22);
    EXPECT_EQ(read(5), INT32_MIN) << "past the row's fields";
    delete_table_row(tab, id, nullptr);
    next_command();
    EXPECT_EQ(read(1), INT32_MIN) << "no longer visible";
}

TEST_F(ScanTest, ALockingScanReadsAndLocksTheRows) {
    TestTable tt = abc();
    const Table* tab = tt.table();
    for (int i = 1; i <= 3; ++i) insert(tab, {i, 0, 0});
    // Committed first, so that the locking scans meet rows of a finished transaction and not this
    // transaction's own new rows.
    commit_trans();
    begin_command(false);
    EXPECT_EQ(firsts(run(plan([&] { return seq(tab, big_op("<>", col(tab, 0), Ev::i64(2)), nullptr, true); }))),
              (Ints{1, 3}));
    // Another transaction's locking scan waits for these row locks: here
    // it is enough that this one still reads them.
    EXPECT_EQ(firsts(run(plan([&] { return seq(tab, nullptr, nullptr, true); }))), (Ints{1, 2, 3}));
}

TEST_F(ScanTest, AStoreCopyThatMigratesOnceIsReadAfterAWait) {
    TestTable tt = abc();
    const Table* tab = tt.table();
    for (int i = 1; i <= 2; ++i) insert(tab, {i, 0, 0});
    commit_trans();
    begin_command(false);
    uint16_t node = 0;
    uint32_t store = 0;
    get_major_info(tt.chains[0], &node, &store);
    // The copy is not the primary one until another thread makes it so.
    set_store_state(store, STA_MIRROR);
    zvt::Worker w;
    auto back = w.run([&] {
        ::usleep(150 * 1000);
        set_store_state(store, STA_PRIMARY);
    });
    // The clock starts after the worker was launched, so slightly less than its 150 ms may be
    // measured; the bound of 100 ms leaves room for that.
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(firsts(run(plan([&] { return seq(tab, nullptr, nullptr, true); }))), (Ints{1, 2}));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(100)) << "waited for the copy";
    // Waits for the worker's task, which uses the local variable store by reference, before the
    // test returns.
    back.get();
}

TEST_F(ScanTest, PseudoColumnsDescribeTheScannedRow) {
    TestTable tt = abc();
    const Table* tab = tt.table();
    const RowId id = insert(tab, {1, 0, 0});
    next_command();
    const Plan p = plan([&] {
        auto** t = static_cast<Eval**>(mc_alloc0(curr_mem(), 3 * sizeof(Eval*)));
        // These column numbers select properties of the scanned row in place of stored fields;
        // they are passed to make_field_val just like ordinary ones.
        t[0] = make_field_val(curr_mem(), tab, COL_ROWPOS, 0, 0);
        t[1] = make_field_val(curr_mem(), tab, COL_ROWVER, 0, 0);
        t[2] = make_field_val(curr_mem(), tab, COL_TRANS_ID, 0, 0);
        return new_scan<SeqScan>(curr_mem(), tab, t, 3, nullptr, nullptr, false, false);
    });
    // Driven by hand because run narrows its cells to 32 bits, while positions and transaction ids
    // are compared here at their full 64 bits.
    std::vector<char> state(p.size, 0);
    p.root->init(state.data());
    ASSERT_TRUE(p.root->begin(state.data()));
    ASSERT_TRUE(p.root->next(state.data()));
    const ZVVar* cells = p.root->head(state.data())->cells;
    EXPECT_EQ(static_cast<uint64_t>(var_get<int64_t>(&cells[0])), id.pos);
    EXPECT_EQ(static_cast<uint64_t>(var_get<int64_t>(&cells[1])), trans()->tid) << "written by this transaction";
    EXPECT_EQ(static_cast<uint64_t>(var_get<int64_t>(&cells[2])), trans()->tid);
    p.root->stop(state.data());
    p.root->clean(state.data());
}
