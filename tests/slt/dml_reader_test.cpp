// The row id and the old values an UPDATE or DELETE reads for each changed
// row. A reader of a column of the source's current row is read in place;
// it must give what the evaluator gives for the same reader (a value, a
// NULL row, a column past the row), and any other reader still goes
// through the evaluator.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "exec/eval/expr.h"
#include "exec/exec_scan.h"
#include "sql/stmt/stmt_dml_run.h"
#include "test_thd.h"
#include "types/type_var.h"

using namespace zv::sql;

namespace {

// A source operator whose only job is to hold a current row of cells.
class HeldRow : public Scan {
public:
    explicit HeldRow(int32_t n) : Scan(0, nullptr, n, nullptr, 0, 0) { state_off = 0; }
};

class DmlReaderTest : public ::testing::Test {
protected:
    TestThd t;
    HeldRow source{3};
    SliceHead head{};
    ZVVar cells[3] = {};
    RowId id{0x0102030405060708, 0x1112131415161718};
    RowId empty{~RowPos{0}, 0};

    DmlReaderTest() {
        SetStrVar(&cells[0], &id, sizeof id);
        var_set<int32_t>(&cells[1], 41);
        head.cells = cells;
    }
    ~DmlReaderTest() override {
        for (ZVVar& c : cells) var_release(&c);
    }

    char* state() { return reinterpret_cast<char*>(&head); }
    Eval* col(int32_t n) { return make_scan_data(curr_mem(), &source, n, TypeID::Binary); }
    Eval* constant(const ZVVar* v) { return make_const_node(curr_mem(), v); }

    // The row id read, or the raised row.
    std::string row_id_of(const Eval* reader) {
        RowId got{};
        const int row = raised_row([&] { got = changed_row_id(reader, state(), ERR_UPD_NO_ROW); });
        if (row != -1) return "raised " + std::to_string(row);
        return std::to_string(got.pos) + "/" + std::to_string(got.extra);
    }
};

const std::string ID_TEXT = std::to_string(0x0102030405060708) + "/" + std::to_string(0x1112131415161718);
const std::string NO_ROW = "raised " + std::to_string(ERR_UPD_NO_ROW);

TEST_F(DmlReaderTest, RowIdOfEveryReaderKind) {
    ZVVar other{};
    SetStrVar(&other, &id, sizeof id);
    struct Case {
        const char* what;
        Eval* reader;
        bool null_row;
        std::string want;
    } cases[] = {
        {"source column", col(0), false, ID_TEXT},
        {"source column, NULL row", col(0), true, NO_ROW},
        {"NULL source column", col(2), false, NO_ROW},
        {"source column past the row", col(3), false, NO_ROW},
        {"source column of another length", col(1), false, NO_ROW},
        {"other reader", constant(&other), false, ID_TEXT},
        {"other reader, NULL", constant(nullptr), false, NO_ROW},
    };
    for (const Case& c : cases) {
        head.null_row = c.null_row;
        EXPECT_EQ(row_id_of(c.reader), c.want) << c.what;
    }
    // The empty position names no row, in place as through the evaluator.
    head.null_row = 0;
    var_release(&cells[0]);
    SetStrVar(&cells[0], &empty, sizeof empty);
    EXPECT_EQ(row_id_of(col(0)), NO_ROW);
    var_release(&other);
    SetStrVar(&other, &empty, sizeof empty);
    EXPECT_EQ(row_id_of(constant(&other)), NO_ROW);
    var_release(&other);
}

TEST_F(DmlReaderTest, OldValuesAreWhatTheEvaluatorReads) {
    ZVVar k{};
    var_set<int32_t>(&k, 7);
    Eval* readers[] = {col(1), nullptr, col(2), col(3), col(0), constant(&k)};
    constexpr int32_t n = 6;
    for (const bool null_row : {false, true}) {
        head.null_row = null_row;
        alignas(Record) char block[sizeof(Record) + n * sizeof(ZVVar)] = {};
        Record* old = reinterpret_cast<Record*>(block);
        build_old(old, readers, n, state());
        ASSERT_EQ(old->count, n);
        const ZVVar* got = record_cells(old);
        for (int32_t i = 0; i < n; ++i) {
            ZVVar want{};
            if (readers[i]) compute_expr(readers[i], &want, state());
            EXPECT_EQ(var_is_null(&got[i]), var_is_null(&want)) << i << " null row " << null_row;
            ASSERT_EQ(var_len(&got[i]), var_len(&want)) << i << " null row " << null_row;
            if (!var_is_null(&want)) {
                EXPECT_EQ(std::memcmp(var_data(&got[i]), var_data(&want), var_len(&want)), 0) << i;
            }
            var_release(&want);
        }
        // Against the evaluator and on their own: the row's column or NULL,
        // NULL where no reader or past the row, the constant whatever the row.
        if (null_row) {
            EXPECT_TRUE(var_is_null(&got[0]));
        } else {
            EXPECT_EQ(var_get<int32_t>(&got[0]), 41);
        }
        EXPECT_TRUE(var_is_null(&got[1]) && var_is_null(&got[2]) && var_is_null(&got[3]));
        EXPECT_EQ(var_is_null(&got[4]), null_row);
        EXPECT_EQ(var_get<int32_t>(&got[5]), 7);
        clear_record(old);
    }
    var_release(&k);
}

}  // namespace
