/*
 * Builds stored tables for planner tests on top of the catalog's own test base. Tables and indexes
 * are created, committed and then loaded again by id, so the caller gets the table as it stands
 * after the change. set_stats instead edits the loaded catalog entry in place.
 */
#include "plan_support/plan_db.h"

#include <mutex>

#include "catalog/auth/auth_audit.h"
#include "catalog/cata_tabdef_util.h"
#include "access/store/store.h"
#include "catalog/index/cata_idx_def.h"

using namespace zv::catalog;

struct PlanDb::Impl : TabDefTest {
    // gtest leaves TestBody pure virtual; the empty override lets Impl be created as a plain
    // object outside a test.
    void TestBody() override {}
    using TabDefTest::col;
    using TabDefTest::commit;
    using TabDefTest::DB;
    using TabDefTest::load;
};

PlanDb::PlanDb() : impl_(std::make_unique<Impl>()) {
    static std::once_flag once;
    std::call_once(once, [] { init_audit_mgr(64, 4); });
    curr_thd()->db_id = Impl::DB;
}
// Defined here because unique_ptr needs the complete Impl to delete it.
PlanDb::~PlanDb() = default;

const Table* PlanDb::int_table(const char* name, const std::vector<const char*>& cols, const std::vector<IntRow>& rows) {
    TableDef d;
    d.name = name;
    d.copies = 1;
    for (const char* c : cols) d.cols.push_back(Impl::col(c, "INTEGER"));
    const int32_t id = create_table(Impl::DB, d);
    impl_->commit();
    CataTable* t = Impl::load(id);
    for (const IntRow& row : rows) {
        Record* r = new_record(curr_mem(), static_cast<int16_t>(cols.size()));
        // A cell without a value is left as new_record made it, and the tests read it back as
        // NULL.
        for (size_t i = 0; i < row.size(); ++i)
            if (row[i]) var_set<int32_t>(&record_cells(r)[i], *row[i]);
        insert_table_row(&t->tab, r);
    }
    impl_->commit();
    return &Impl::load(id)->tab;
}

const Table* PlanDb::add_index(const Table* t, const char* name, const std::vector<const char*>& cols) {
    const auto id = static_cast<int32_t>(t->id);
    IndexDef d;
    d.name = name;
    for (const char* c : cols) d.cols.emplace_back(c);
    create_index(Impl::DB, Impl::load(id), d);
    impl_->commit();
    return &Impl::load(id)->tab;
}

void PlanDb::set_stats(const Table* t, int64_t rows, int32_t col, double repet_rate) {
    CataTable* c = cata_table(const_cast<Table*>(t));
    // As if the planner had counted rows in the stores as they are now: it
    // counts again only once some store's count changed.
    c->rows_seen = c->row_num = c->rates_rows = rows;
    c->rows_seen_gen = store_rows_gen();
    // A negative col leaves the per-column rates alone.
    if (col >= 0) c->cols[col].repet_rate = repet_rate;
}
