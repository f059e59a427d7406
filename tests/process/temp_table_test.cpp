// Temporary tables over TCP with real sessions side by side: each session
// sees only its own rows of a global temporary table, which deletes them
// at commit and rollback or keeps them to the session's end; a session
// temporary table is the creating session's alone, another may make its
// own of the same name, and it goes with the session's end, also when the
// server is killed and started again; a global temporary table held by
// another session cannot be dropped. The stores of the tables are counted
// through SYS_STORES (types 1 and 3) and SYS_GSTORES.
#include <string>
#include <vector>

#include "client/zc_client.h"
#include "zv_proc.h"

using namespace zv::client;

namespace temp_table {

ZcConfig admin(int port) {
    ZcConfig c;
    c.port = port;
    c.user = "ADMIN";
    c.password = "ZOVUDB";
    c.timeout_ms = 30000;
    return c;
}

struct Client {
    ZcConn c;
    explicit Client(int port) {
        std::string err;
        EXPECT_TRUE(zc_connect(admin(port), &c, &err)) << err;
    }
    ~Client() { close(); }
    void close() {
        if (c.fd >= 0) zc_close(&c);
    }
    // "ok", the error's code, or "closed".
    std::string run(const std::string& sql) {
        ZcResult r;
        std::string err;
        if (!zc_query(&c, sql, &r, &err)) return "closed";
        return r.ok ? "ok" : std::to_string(r.code);
    }
    // The first column of every row, joined by ','; "!" and the error when
    // the query fails.
    std::string col(const std::string& sql) {
        ZcResult r;
        std::string err;
        if (!zc_query(&c, sql, &r, &err) || !r.ok) return "!" + err + r.error;
        std::string out;
        for (const auto& row : r.rows) out += (out.empty() ? "" : ",") + zc_value_text(r.columns[0], row[0], true);
        return out;
    }
};

const char TEMP_STORES[] = "SELECT COUNT(*) FROM SYS_STORES WHERE STORE_TYPE IN (1, 3)";
const char GSTORES[] = "SELECT COUNT(*) FROM SYS_GSTORES";
const std::string TABLE_GONE = "5021";
const std::string IN_USE = "5295";

TEST(TempTables, EachSessionHasItsOwnRowsOfAGlobalTemporaryTable) {
    zvp::Folder f;
    const pid_t pid = zvp::start_listening(f);
    Client a(f.port), b(f.port);
    ASSERT_EQ(a.run("CREATE GLOBAL TEMPORARY TABLE gp (k INTEGER PRIMARY KEY, v VARCHAR(10)) ON COMMIT PRESERVE ROWS"),
              "ok");
    ASSERT_EQ(a.run("CREATE GLOBAL TEMPORARY TABLE gd (k INTEGER UNIQUE) ON COMMIT DELETE ROWS"), "ok");

    // PRESERVE ROWS: each session's rows, kept across its commits; the
    // same key in two sessions is no duplicate, in one it is.
    EXPECT_EQ(a.run("INSERT INTO gp VALUES (1, 'a1'), (2, 'a2')"), "ok");
    EXPECT_EQ(b.run("INSERT INTO gp VALUES (1, 'b1')"), "ok");
    EXPECT_EQ(b.run("INSERT INTO gp VALUES (1, 'b2')"), "13001");
    EXPECT_EQ(a.col("SELECT v FROM gp ORDER BY k"), "a1,a2");
    EXPECT_EQ(b.col("SELECT v FROM gp ORDER BY k"), "b1");
    EXPECT_EQ(a.col("SELECT v FROM gp WHERE k = 2"), "a2");
    EXPECT_EQ(b.col("SELECT COUNT(*) FROM gp WHERE k = 2"), "0");

    // DELETE ROWS: the rows live to the end of their transaction, seen by
    // its session alone, whether it commits or rolls back.
    ASSERT_EQ(a.run("SET AUTO COMMIT OFF"), "ok");
    EXPECT_EQ(a.run("INSERT INTO gd VALUES (1), (2)"), "ok");
    EXPECT_EQ(a.col("SELECT COUNT(*) FROM gd"), "2");
    EXPECT_EQ(b.col("SELECT COUNT(*) FROM gd"), "0");
    EXPECT_EQ(a.run("COMMIT"), "ok");
    EXPECT_EQ(a.col("SELECT COUNT(*) FROM gd"), "0");
    EXPECT_EQ(a.run("INSERT INTO gd VALUES (1)"), "ok");
    EXPECT_EQ(a.run("ROLLBACK"), "ok");
    EXPECT_EQ(a.col("SELECT COUNT(*) FROM gd"), "0");
    EXPECT_EQ(a.run("INSERT INTO gd VALUES (1)"), "ok");
    EXPECT_EQ(a.run("COMMIT"), "ok");
    EXPECT_EQ(a.col("SELECT COUNT(*) FROM gd"), "0");
    EXPECT_EQ(a.col("SELECT COUNT(*) FROM gp"), "2");
    ASSERT_EQ(a.run("SET AUTO COMMIT ON"), "ok");

    // The rows go with their session; another session starts with none.
    b.close();
    Client c(f.port);
    EXPECT_EQ(c.col("SELECT COUNT(*) FROM gp"), "0");

    // Held by other sessions (each that used it), the table keeps its
    // definition; a refused statement leaves the session that made it
    // holding nothing, and once the holders are gone, the table may go.
    EXPECT_EQ(c.run("DROP TABLE gp"), IN_USE);
    Client d(f.port);
    EXPECT_EQ(d.run("CREATE INDEX gpv ON gp (v)"), IN_USE);
    EXPECT_EQ(a.col("SELECT COUNT(*) FROM gp"), "2");
    a.close();
    c.close();
    Client e(f.port);
    EXPECT_TRUE(zvp::wait_until([&] { return e.run("DROP TABLE gp") == "ok"; }, 10000));
    EXPECT_EQ(d.run("SELECT * FROM gp"), TABLE_GONE);
    zvp::stop(f, pid);
}

TEST(TempTables, ASessionTemporaryTableIsItsSessionsAloneAndGoesWithIt) {
    zvp::Folder f;
    pid_t pid = zvp::start_listening(f);
    Client watch(f.port);
    const std::string stores = watch.col(TEMP_STORES);
    const std::string gstores = watch.col(GSTORES);
    {
        Client a(f.port), b(f.port);
        ASSERT_EQ(a.run("CREATE TEMPORARY TABLE t (k INTEGER PRIMARY KEY, v VARCHAR(10))"), "ok");
        EXPECT_EQ(a.run("CREATE TEMPORARY TABLE t (x INTEGER)"), "5022");
        EXPECT_EQ(b.run("SELECT * FROM t"), TABLE_GONE);
        EXPECT_EQ(b.run("INSERT INTO t VALUES (1, 'b')"), TABLE_GONE);
        ASSERT_EQ(b.run("CREATE TEMPORARY TABLE t (k INTEGER PRIMARY KEY, v VARCHAR(10))"), "ok");
        EXPECT_EQ(a.run("INSERT INTO t VALUES (1, 'a1'), (2, 'a2')"), "ok");
        EXPECT_EQ(b.run("INSERT INTO t VALUES (1, 'b1')"), "ok");
        EXPECT_EQ(a.run("INSERT INTO t VALUES (2, 'a3')"), "13001");
        EXPECT_EQ(a.col("SELECT v FROM t WHERE k = 2"), "a2");
        EXPECT_EQ(b.col("SELECT v FROM t ORDER BY k"), "b1");
        // Two tables, each with its data and its key's index.
        EXPECT_EQ(std::stoi(watch.col(TEMP_STORES)), std::stoi(stores) + 4);

        // A's table goes with A; B's stays.
        a.close();
        EXPECT_TRUE(zvp::wait_until([&] { return std::stoi(watch.col(TEMP_STORES)) == std::stoi(stores) + 2; }, 10000));
        EXPECT_EQ(b.col("SELECT v FROM t"), "b1");
    }
    EXPECT_TRUE(zvp::wait_until([&] { return watch.col(TEMP_STORES) == stores; }, 10000));
    EXPECT_EQ(watch.col(GSTORES), gstores);
    watch.close();

    // Killed while a session holds both kinds: the next start has neither
    // the tables nor their stores.
    {
        Client a(f.port);
        ASSERT_EQ(a.run("CREATE TEMPORARY TABLE t (k INTEGER PRIMARY KEY, c CLOB)"), "ok");
        ASSERT_EQ(a.run("CREATE GLOBAL TEMPORARY TABLE g (k INTEGER PRIMARY KEY)"), "ok");
        ASSERT_EQ(a.run("INSERT INTO t VALUES (1, 'one')"), "ok");
        ASSERT_EQ(a.run("INSERT INTO g VALUES (1)"), "ok");
        EXPECT_EQ(std::stoi(a.col(TEMP_STORES)), std::stoi(stores) + 5);
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        EXPECT_NE(zvp::wait_exit(pid, zvp::START_MS), -1);
    }
    pid = f.start({"-console", "-child"});
    ASSERT_TRUE(f.wait_text("console.txt", "Listening at port " + std::to_string(f.port), zvp::START_MS, 2))
        << f.read("console.txt");
    Client after(f.port);
    EXPECT_EQ(after.col(TEMP_STORES), stores);
    EXPECT_EQ(after.col(GSTORES), gstores);
    EXPECT_EQ(after.run("SELECT * FROM t"), TABLE_GONE);
    EXPECT_EQ(after.col("SELECT COUNT(*) FROM g"), "0");
    after.close();
    zvp::stop(f, pid);
}

}  // namespace temp_table
