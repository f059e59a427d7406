// The registry rows of the date and time types: parameter counts match their
// chains, parameter and result types are known type names, commutators and
// negators pair up, every row names a routine, and the counts are those of
// the type's operations.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "types/datetime/type_date.h"
#include "types/datetime/type_datetime.h"
#include "types/datetime/type_datetimez.h"
#include "types/datetime/type_time.h"
#include "types/datetime/type_timez.h"

using namespace zv::types;

namespace {

// Walks the operator, method and aggregate tables of the date and time types and checks that each
// row is consistent in itself and with the rows it points to. The type names in this set are the
// vocabulary: a row naming a type outside it fails. The test first compares table sizes with the
// expected counts, then follows the pointers inside the rows.
const std::set<std::string> kTypes = {"DATE", "TIME", "DATETIME", "DATETIME WITH TIME ZONE", "TIME WITH TIME ZONE",
                                      "CHAR", "INTEGER", "DOUBLE", "BOOLEAN", "INTERVAL DAY TO SECOND",
                                      "INTERVAL YEAR TO MONTH", "INTERVAL MONTH", "INTERVAL YEAR"};

TEST(DtRows, RowsAreWellFormed) {
    struct Named {
        const char* file;
        TypeRows rows;
        // Expected table sizes; adding or removing a row in a registry table means changing its
        // number here.
        int ops, mthds, aggrs;
    } all[] = {
        {"date", get_date_rows(), 14, 21, 2},         {"datetime", get_datetime_rows(), 14, 34, 2},
        {"time", get_time_rows(), 11, 16, 2},         {"datetimez text", get_datetimez_text_rows(), 0, 8, 0},
        {"datetimez", get_datetimez_rows(), 16, 24, 2}, {"timez", get_timez_rows(), 9, 16, 2},
    };
    for (const Named& n : all) {
        EXPECT_EQ(n.rows.op_count, n.ops) << n.file;
        EXPECT_EQ(n.rows.mthd_count, n.mthds) << n.file;
        EXPECT_EQ(n.rows.aggr_count, n.aggrs) << n.file;
        for (int i = 0; i < n.rows.op_count; ++i) {
            const Operator& o = n.rows.ops[i];
            EXPECT_NE(o.fn, nullptr) << n.file << " " << o.symbol;
            EXPECT_TRUE(kTypes.count(o.left) && kTypes.count(o.right) && kTypes.count(o.result)) << n.file << " " << o.symbol;
            if (o.commutator) {
                // The link must lead back to this very table element, since addresses are
                // compared, not contents. An operator that is its own commutator passes.
                EXPECT_EQ(o.commutator->commutator, &o) << n.file << " " << o.symbol;
            }
            if (o.negator) {
                EXPECT_EQ(o.negator->negator, &o) << n.file << " " << o.symbol;
                EXPECT_STREQ(o.result, "BOOLEAN");
            }
        }
        for (int i = 0; i < n.rows.mthd_count; ++i) {
            const Method& m = n.rows.mthds[i];
            int chain = 0;
            // The chain must end in null; its length is counted on the way and then held against
            // param_count, so a parameter added to only one of them fails.
            for (const MethodParam* p = m.params; p; p = p->next, ++chain) EXPECT_TRUE(kTypes.count(p->type)) << m.name;
            EXPECT_EQ(chain, m.param_count) << n.file << " " << m.name;
            EXPECT_NE(m.fn, nullptr) << m.name;
            EXPECT_TRUE(kTypes.count(m.result)) << m.name;
        }
        for (int i = 0; i < n.rows.aggr_count; ++i) {
            const Aggre& a = n.rows.aggrs[i];
            // An aggregate needs all five routines; one null pointer fails the row.
            EXPECT_TRUE(a.init && a.step && a.final && a.merge && a.result_fn) << n.file << " " << a.name;
            EXPECT_LE(a.state_size, AGG_STATE_SIZE);
        }
    }
}

}  // namespace
