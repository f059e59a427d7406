/*
 * Builds the query catalog by using the catalog test fixture as an ordinary object. The
 * constructor makes the tables and commits them, so a later rollback() undoes what the cases did
 * and keeps the tables.
 */
#include "analyze_query_cata.h"

#include <mutex>

#include "catalog/auth/auth_audit.h"
#include "catalog/cata_tabdef_util.h"

using namespace zv::catalog;

namespace {

class QueryCatalogImpl : public TabDefTest, public QueryCatalog {
public:
    QueryCatalogImpl() {
        static std::once_flag once;
        // The constructor can run once per test object, the audit manager is set up once per
        // process.
        std::call_once(once, [] { init_audit_mgr(64, 4); });
        curr_thd()->db_id = DB;
        TableDef t;
        t.name = "T";
        t.copies = 1;
        t.cols = {col("A", "INTEGER"), col("B", "SMALLINT"), col("C", "NUMERIC", make_num_mod(10, 2)),
                  col("D", "CHAR", 10, true), col("E", "BOOLEAN")};
        create_table(DB, t);
        TableDef u;
        u.name = "U";
        u.copies = 1;
        u.cols = {col("A", "INTEGER"), col("F", "DOUBLE"), col("G", "CHAR", 20)};
        create_table(DB, u);
        // A second T with other columns, told apart from the first only by its schema.
        create_schema(DB, "S2", OWNER, false, false, nullptr);
        TableDef t2;
        t2.schema_id = get_schema_id(DB, "S2");
        t2.name = "T";
        t2.copies = 1;
        t2.cols = {col("Z", "INTEGER")};
        create_table(DB, t2);
        commit();
    }
    void rollback() override { TabDefTest::rollback(); }
    void TestBody() override {}
};

}  // namespace

std::unique_ptr<QueryCatalog> make_query_catalog() { return std::make_unique<QueryCatalogImpl>(); }
