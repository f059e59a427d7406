// The registry rows of the CHAR, binary, large-object and identifier files:
// parameter counts match their chains, commutators and negators pair up,
// and every row names a routine.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "types/str_func.h"
#include "types/str_pinyin.h"
#include "types/str_regexp.h"
#include "types/type_binary.h"
#include "types/type_blob.h"
#include "types/type_clob.h"
#include "types/type_guid.h"
#include "types/type_nchar.h"
#include "types/type_nchar_agg.h"
#include "types/type_nchar_conv.h"
#include "types/type_rowid.h"
#include "types/type_rowver.h"

using namespace zv::types;

namespace {

// Walks the registry rows of several type files and checks that their hand-linked tables agree
// with themselves. No routine is called: the tests follow the pointers between rows, parameters
// and partner operators. The file label travels with each set of rows so that a failure tells
// which table is wrong.
struct Named {
    const char* file;
    TypeRows rows;
};

// A new rows file is covered by the method and operator tests only once it is listed here.
std::vector<Named> all_rows() {
    return {
        {"nchar", get_nchar_rows()},     {"str_func", get_str_func_rows()}, {"nchar_agg", get_nchar_agg_rows()},
        {"nchar_conv", get_nchar_conv_rows()}, {"binary", get_binary_rows()}, {"blob", get_blob_rows()},
        {"clob", get_clob_rows()},       {"guid", get_guid_rows()},         {"rowid", get_rowid_rows()},
        {"rowver", get_rowver_rows()},   {"regexp", get_regexp_rows()},     {"pinyin", get_pinyin_rows()},
    };
}

// The type names a row may use. A misspelt name in a row fails against this set, and a row with a
// new type needs it added here.
const std::set<std::string> kTypeNames = {"CHAR", "INTEGER", "BIGINT", "DOUBLE", "BOOLEAN", "BINARY", "BLOB",
                                          "CLOB", "GUID", "ROWID", "ROWVERSION", "POINT", "BOX"};

// The declared count must equal the length of the linked parameter chain, since the two are stored
// separately.
TEST(TypeRowsTest, MethodsCountTheirParameters) {
    int methods = 0;
    for (const Named& n : all_rows()) {
        for (int i = 0; i < n.rows.mthd_count; ++i) {
            const Method& m = n.rows.mthds[i];
            int chain = 0;
            for (const MethodParam* p = m.params; p; p = p->next) {
                EXPECT_TRUE(kTypeNames.count(p->type)) << m.name << " " << p->type;
                ++chain;
            }
            EXPECT_EQ(chain, m.param_count) << n.file << " " << m.name;
            EXPECT_NE(m.fn, nullptr) << m.name;
            EXPECT_TRUE(kTypeNames.count(m.result)) << m.name;
            ++methods;
        }
    }
    // 38 string functions, 5 binary, 3 BLOB, 6 CLOB, 3 GUID, TO_CHAR, ATOL, ATOF, POINT and BOX,
    // 15 forms of the regular-expression functions, PINYIN and PINYIN1.
    EXPECT_EQ(methods, 38 + 5 + 3 + 6 + 3 + 5 + 15 + 2);
}

TEST(TypeRowsTest, OperatorsPairUp) {
    for (const Named& n : all_rows()) {
        for (int i = 0; i < n.rows.op_count; ++i) {
            const Operator& o = n.rows.ops[i];
            EXPECT_NE(o.fn, nullptr) << o.symbol;
            EXPECT_TRUE(kTypeNames.count(o.left) && kTypeNames.count(o.right)) << o.symbol;
            // Partners are compared by address, so each must point back to this very row. A row
            // without a partner is accepted.
            if (o.commutator) {
                EXPECT_EQ(o.commutator->commutator, &o) << n.file << " " << o.symbol;
            }
            if (o.negator) {
                EXPECT_EQ(o.negator->negator, &o) << n.file << " " << o.symbol;
                EXPECT_EQ(std::string(o.negator->left), o.left);
            }
        }
    }
}

// Each state here is exactly one value cell, and it must fit the fixed-size buffer that holds
// aggregate states.
TEST(TypeRowsTest, AggregatesFitTheState) {
    TypeRows r = get_nchar_agg_rows();
    ASSERT_EQ(r.aggr_count, 3);
    for (int i = 0; i < r.aggr_count; ++i) {
        EXPECT_LE(r.aggrs[i].state_size, AGG_STATE_SIZE);
        EXPECT_EQ(r.aggrs[i].state_size, static_cast<int>(sizeof(ZVVar)));
    }
}

}  // namespace
