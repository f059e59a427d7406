// Prepared statements of a real server on a free loopback port through our
// client library: one PREPARE described by '$', then many runs with
// parameters bound to each request, and OUT parameters sent back.
#include "client/zc_client.h"
#include "zv_proc.h"

using namespace zv::client;

using zvp::Folder;
using zvp::START_MS;

namespace {

// Starts the server of f on the default setup and connects to it as ADMIN,
// results in binary.
void start_and_connect(Folder& f, ZcConn* conn) {
    ::mkdir((f.top + "/SETUP").c_str(), 0700);
    zvp::spit(f.top + "/SETUP/zovu.ini", "");
    int status;
    zvp::start_on_free_port(f, &status);
    ASSERT_TRUE(f.wait_text("console.txt", "Listening at port " + std::to_string(f.port), START_MS)) << f.read("console.txt");
    ZcConfig c;
    c.port = f.port;
    c.user = "ADMIN";
    c.password = "ZOVUDB";
    c.timeout_ms = 30000;
    c.text_results = false;
    std::string err;
    ASSERT_TRUE(zc_connect(c, conn, &err)) << err;
}

TEST(ClientPrepare, PrepareOnceExecuteManyWithParameters) {
    Folder f;
    ZcConn conn;
    ASSERT_NO_FATAL_FAILURE(start_and_connect(f, &conn));
    std::string err;
    ZcResult r;
    ASSERT_TRUE(zc_query(&conn, "CREATE TABLE pt (k1 INTEGER, k2 INTEGER, k3 INTEGER, k4 INTEGER)", &r, &err)) << err;
    ASSERT_TRUE(r.ok) << r.error;

    // The statement's one parameter takes the type of the column it meets.
    ASSERT_TRUE(zc_prepare(&conn, "cols", "SELECT col_no FROM sys_columns WHERE col_name = ?", &r, &err)) << err;
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.prepared.size(), 1u);
    EXPECT_EQ(r.prepared[0].name, "");
    EXPECT_EQ(r.prepared[0].position, 0);
    EXPECT_EQ(r.prepared[0].type, 30);
    ASSERT_EQ(r.columns.size(), 1u);
    EXPECT_TRUE(r.rows.empty());

    for (int round = 0; round < 3; ++round)
        for (int k = 1; k <= 4; ++k) {
            ASSERT_TRUE(zc_execute(&conn, "cols", {zc_param_text("K" + std::to_string(k))}, &r, &err)) << err;
            ASSERT_TRUE(r.ok) << r.error;
            ASSERT_EQ(r.rows.size(), 1u) << k;
            EXPECT_EQ(zc_value_text(r.columns[0], r.rows[0][0], false), std::to_string(k - 1));
        }
    ASSERT_TRUE(zc_execute(&conn, "cols", {zc_param_text("NOSUCH")}, &r, &err)) << err;
    EXPECT_TRUE(r.ok && r.rows.empty()) << r.error;
    // A run without its parameter is refused; the session goes on.
    ASSERT_TRUE(zc_execute(&conn, "cols", {}, &r, &err)) << err;
    EXPECT_EQ(r.code, 10035) << r.error;

    // An OUT parameter the statement does not bind comes back as it was sent.
    ZcParam echo = zc_param_bigint(-7);
    echo.out = true;
    ASSERT_TRUE(zc_execute(&conn, "cols", {zc_param_text("K2"), echo}, &r, &err)) << err;
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.out_params.size(), 1u);
    EXPECT_EQ(r.out_params[0].position, 1);
    EXPECT_EQ(r.out_params[0].type, 6);
    ASSERT_TRUE(r.out_params[0].has_value);
    EXPECT_EQ(r.out_params[0].value.bytes, std::string("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xF9", 8));

    ASSERT_TRUE(zc_query(&conn, "DEALLOCATE cols", &r, &err)) << err;
    EXPECT_TRUE(r.ok) << r.error;
    ASSERT_TRUE(zc_execute(&conn, "cols", {zc_param_text("K1")}, &r, &err)) << err;
    EXPECT_EQ(r.code, 19106) << r.error;
    zc_close(&conn);
}

// ":n" and ":name" over the wire: '$' describes a named parameter by its
// name and position -1, numbered ones by ordinal, and a run binds them out
// of their text order.
TEST(ClientPrepare, NumberedAndNamedParametersOverTheWire) {
    Folder f;
    ZcConn conn;
    ASSERT_NO_FATAL_FAILURE(start_and_connect(f, &conn));
    std::string err;
    ZcResult r;
    ASSERT_TRUE(zc_query(&conn, "CREATE TABLE pn (k1 INTEGER, k2 INTEGER, k3 INTEGER, k4 INTEGER)", &r, &err)) << err;
    ASSERT_TRUE(r.ok) << r.error;
    auto col_nos = [&](const ZcResult& res) {
        std::vector<std::string> out;
        for (const auto& row : res.rows) out.push_back(zc_value_text(res.columns[0], row[0], false));
        return out;
    };

    const char* by_num = "SELECT col_no FROM sys_columns WHERE col_name IN ('K1', 'K2', 'K3', 'K4') "
                         "AND col_no >= :2 AND col_no < :1 ORDER BY col_no";
    ASSERT_TRUE(zc_prepare(&conn, "bynum", by_num, &r, &err)) << err;
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.prepared.size(), 2u);
    EXPECT_EQ(r.prepared[0].position, 0);
    EXPECT_EQ(r.prepared[1].position, 1);
    ASSERT_TRUE(zc_execute(&conn, "bynum", {zc_param_int(3), zc_param_int(1)}, &r, &err)) << err;
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(col_nos(r), (std::vector<std::string>{"1", "2"}));

    const char* by_name = "SELECT col_no FROM sys_columns WHERE col_name = :want OR col_name = :also ORDER BY col_no";
    ASSERT_TRUE(zc_prepare(&conn, "byname", by_name, &r, &err)) << err;
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.prepared.size(), 2u);
    EXPECT_EQ(r.prepared[0].name, "WANT");
    EXPECT_EQ(r.prepared[0].position, -1);
    EXPECT_EQ(r.prepared[1].name, "ALSO");
    ZcParam also = zc_param_text("K4");
    also.name = "ALSO";
    ZcParam want = zc_param_text("K2");
    want.name = "WANT";
    ASSERT_TRUE(zc_execute(&conn, "byname", {also, want}, &r, &err)) << err;
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(col_nos(r), (std::vector<std::string>{"1", "3"}));
    // Values without names do not reach named parameters.
    ASSERT_TRUE(zc_execute(&conn, "byname", {zc_param_text("K4"), zc_param_text("K2")}, &r, &err)) << err;
    EXPECT_EQ(r.code, 10036) << r.error;
    zc_close(&conn);
}

// A multi-row INSERT of 600 rows of bound values (1,800 parameters, a
// request some 20 KB long) prepared once and run twice: each run stores
// its own rows, with a NULL and a text converted to a number; a run whose
// row 400 gives the NOT NULL column a NULL stores none of its rows.
TEST(ClientPrepare, AMultiRowInsertRunsTwiceWithItsOwnValues) {
    Folder f;
    ZcConn conn;
    ASSERT_NO_FATAL_FAILURE(start_and_connect(f, &conn));
    std::string err;
    ZcResult r;
    ASSERT_TRUE(zc_query(&conn, "CREATE TABLE pm (k INTEGER NOT NULL, s VARCHAR(8), d NUMERIC(8,2))", &r, &err)) << err;
    ASSERT_TRUE(r.ok) << r.error;
    constexpr int ROWS = 600;
    std::string sql = "INSERT INTO pm VALUES ";
    for (int i = 0; i < ROWS; ++i) sql += i ? ", (?, ?, ?)" : "(?, ?, ?)";
    ASSERT_TRUE(zc_prepare(&conn, "multi", sql, &r, &err)) << err;
    ASSERT_TRUE(r.ok) << r.error;
    // Run `run`'s values: k = run * 1000 + i, s "r" and i, d the text of
    // i / 4; row 7's s NULL; with bad_row, that row's k NULL.
    auto values = [](int run, int bad_row) {
        std::vector<ZcParam> p;
        for (int i = 0; i < ROWS; ++i) {
            p.push_back(i == bad_row ? zc_param_null(5) : zc_param_int(run * 1000 + i));
            p.push_back(i == 7 ? zc_param_null(30) : zc_param_text("r" + std::to_string(i)));
            p.push_back(zc_param_text(std::to_string(i / 4) + "." + std::to_string(i % 4 * 25)));
        }
        return p;
    };
    auto one = [&](const std::string& q) {
        EXPECT_TRUE(zc_query(&conn, q, &r, &err)) << err;
        EXPECT_TRUE(r.ok && r.rows.size() == 1) << q << ": " << r.error;
        std::string row;
        for (size_t i = 0; r.ok && r.rows.size() == 1 && i < r.rows[0].size(); ++i)
            row += (i ? "|" : "") + zc_value_text(r.columns[i], r.rows[0][i], false);
        return row;
    };
    // Each run's rows: the count, the sum of k, the texts, and the sum of
    // d (4 * (0 + ... + 149) + 150 * 1.5 = 44,925) in cents.
    auto check = [&](int run) {
        const std::string base = std::to_string(run * 1000);
        const std::string where = " FROM pm WHERE k >= " + base + " AND k < " + base + " + 1000";
        EXPECT_EQ(one("SELECT COUNT(*), SUM(k - " + base + "), COUNT(s), CAST(SUM(d) * 100 AS INTEGER)" + where),
                  "600|179700|599|4492500")
            << run;
        EXPECT_EQ(one("SELECT s, CAST(d * 100 AS INTEGER) FROM pm WHERE k = " + base + " + 599"), "r599|14975") << run;
    };
    for (int run : {1, 2}) {
        ASSERT_TRUE(zc_execute(&conn, "multi", values(run, -1), &r, &err)) << err;
        ASSERT_TRUE(r.ok) << r.error;
        check(run);
    }
    ASSERT_TRUE(zc_execute(&conn, "multi", values(3, 400), &r, &err)) << err;
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(one("SELECT COUNT(*) FROM pm"), "1200");
    check(1);
    check(2);
    zc_close(&conn);
}

}  // namespace
