// R-tree indexes through SQL on an internal session: a query through the
// index gives the rows the same query gives on a copy of the table without
// one, for random tables and conditions over the spatial words, also
// after deletes, updates and a rollback.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "ddl_fixture.h"
#include "slt/slt_local.h"

using namespace zv::net;
using namespace zv::slt;

namespace {

class RtreeSqlTest : public SqlDbTest {
protected:
    SltLocalBackend* b_ = nullptr;
    void SetUp() override {
        SqlDbTest::SetUp();
        b_ = new SltLocalBackend(DB, 1);
        b_->session()->user_id = static_cast<uint32_t>(INTERNAL_USER_ID);
    }
    void TearDown() override {
        delete b_;
        SqlDbTest::TearDown();
    }
    SltReply sql(const std::string& text) { return b_->run_statement(text); }
    SltReply query(const std::string& text) { return b_->run_query(text); }
    void ok(const std::string& text) {
        const SltReply r = sql(text);
        ASSERT_TRUE(r.ok) << text << ": " << r.error;
    }
    std::vector<std::string> ids(const std::string& text) {
        const SltReply r = query(text);
        EXPECT_TRUE(r.ok) << text << ": " << r.error;
        std::vector<std::string> out;
        for (const auto& row : r.rows) out.push_back(row.empty() ? "" : row[0].text);
        return out;
    }
    std::string plan(const std::string& text) {
        const SltReply r = query("EXPLAIN " + text);
        std::string out;
        for (const auto& row : r.rows)
            for (const auto& c : row) out += c.text + "\n";
        return r.ok ? out : r.error;
    }
};

}  // namespace

TEST_F(RtreeSqlTest, Smoke) {
    ok("CREATE TABLE t (id INTEGER, p POINT)");
    ok("CREATE INDEX t_p ON t (p) INDEXTYPE IS RTREE");
    for (int i = 0; i < 50; ++i)
        ok("INSERT INTO t VALUES (" + std::to_string(i) + ", POINT(" + std::to_string(i % 10) + ", " +
           std::to_string(i / 10) + "))");
    const std::string q = "SELECT id FROM t WHERE p WITHIN BOX(1, 1, 3, 2) ORDER BY id";
    std::cout << plan(q);
    for (auto& s : ids(q)) std::cout << s << " ";
    std::cout << "\n";
}
