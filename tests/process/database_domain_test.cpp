// Databases, tablespaces and domains on a real server over TCP: a database
// created, used by a session of its own and dropped under it; the rights
// each statement needs, refused to GUEST without changing anything; and a
// table of domain definitions with the values a column of the domain takes
// or refuses, before and after the domain changes.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

#include "client/zc_client.h"
#include "zv_proc.h"

using namespace zv::client;

using zvp::Folder;
using zvp::start_listening;

namespace {

constexpr int NO_AUTH = 18012;

ZcConfig dd_login(int port, const std::string& user, const std::string& password, const std::string& db = "") {
    ZcConfig c;
    c.port = port;
    c.user = user;
    c.password = password;
    c.database = db;
    c.timeout_ms = 30000;
    return c;
}

// The error code of sql, 0 when it succeeds; -1 when the connection failed.
int dd_code(ZcConn* c, const std::string& sql) {
    ZcResult r;
    std::string err;
    if (!zc_query(c, sql, &r, &err)) return -1;
    return r.ok ? 0 : r.code;
}

// The first column of every row as text ("NULL" for NULL).
std::vector<std::string> dd_column(ZcConn* c, const std::string& sql) {
    ZcResult r;
    std::string err;
    EXPECT_TRUE(zc_query(c, sql, &r, &err)) << err;
    EXPECT_TRUE(r.ok) << sql << ": " << r.error;
    std::vector<std::string> out;
    for (const auto& row : r.rows) out.push_back(row[0].is_null ? "NULL" : zc_value_text(r.columns[0], row[0], true));
    return out;
}

bool dd_exists(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0;
}

TEST(DatabasesOverTcp, ADatabaseIsCreatedUsedAndDroppedUnderItsSession) {
    Folder f;
    const pid_t pid = start_listening(f);
    ZcConn sys, in_db;
    std::string err;
    ASSERT_TRUE(zc_connect(dd_login(f.port, "ADMIN", "ZOVUDB"), &sys, &err)) << err;
    ASSERT_EQ(dd_code(&sys, "CREATE DATABASE sales"), 0);
    ASSERT_TRUE(zc_connect(dd_login(f.port, "ADMIN", "ZOVUDB", "SALES"), &in_db, &err)) << err;
    ASSERT_EQ(dd_code(&in_db, "CREATE TABLE t (a INTEGER)"), 0);
    ASSERT_EQ(dd_code(&in_db, "INSERT INTO t VALUES (1), (2)"), 0);
    EXPECT_EQ(dd_column(&in_db, "SELECT COUNT(*) FROM t"), std::vector<std::string>{"2"});
    // Only from the system database.
    EXPECT_EQ(dd_code(&in_db, "DROP DATABASE sales"), 2012);
    EXPECT_EQ(dd_code(&sys, "DROP DATABASE system"), 2008);

    ASSERT_EQ(dd_code(&sys, "DROP DATABASE sales"), 0);
    // Its session was closed, its name is free and nobody logs in to it.
    EXPECT_EQ(dd_code(&in_db, "SELECT 1 FROM DUAL"), -1);
    EXPECT_EQ(dd_column(&sys, "SELECT COUNT(*) FROM SYS_DATABASES WHERE DB_NAME = 'SALES'"),
              std::vector<std::string>{"0"});
    ZcConn again;
    EXPECT_FALSE(zc_connect(dd_login(f.port, "ADMIN", "ZOVUDB", "SALES"), &again, &err));
    ASSERT_EQ(dd_code(&sys, "CREATE DATABASE sales"), 0);
    ASSERT_TRUE(zc_connect(dd_login(f.port, "ADMIN", "ZOVUDB", "SALES"), &again, &err)) << err;
    EXPECT_NE(dd_code(&again, "SELECT COUNT(*) FROM t"), 0);
    zc_close(&again);
    zc_close(&in_db);

    // A tablespace's file is made in the data folder.
    ASSERT_EQ(dd_code(&sys, "CREATE TABLESPACE ts1 DATAFILE '/DATA/TS1.DBF'"), 0);
    EXPECT_TRUE(dd_exists(f.top + "/ZHOME/DATA/TS1.DBF")) << f.top;
    EXPECT_EQ(dd_code(&sys, "DROP TABLESPACE ts1"), 19067);
    EXPECT_EQ(dd_code(&sys, "ALTER TABLESPACE ts1 DROP DATAFILE '/DATA/TS1.DBF'"), 3043);
    EXPECT_TRUE(dd_exists(f.top + "/ZHOME/DATA/TS1.DBF"));
    ASSERT_EQ(dd_code(&sys, "ALTER TABLESPACE ts1 RENAME DATAFILE '/DATA/TS1.DBF' TO '/DATA/TS9.DBF'"), 0);
    EXPECT_FALSE(dd_exists(f.top + "/ZHOME/DATA/TS1.DBF"));
    EXPECT_TRUE(dd_exists(f.top + "/ZHOME/DATA/TS9.DBF"));
    // Never over another file, nor outside the mounted folders.
    EXPECT_NE(dd_code(&sys, "ALTER TABLESPACE ts1 RENAME DATAFILE '/DATA/TS9.DBF' TO '/DATA/DATA1.DBF'"), 0);
    EXPECT_NE(dd_code(&sys, "ALTER TABLESPACE ts1 RENAME DATAFILE '/DATA/TS9.DBF' TO '/../TS9.DBF'"), 0);
    EXPECT_TRUE(dd_exists(f.top + "/ZHOME/DATA/TS9.DBF"));
    zc_close(&sys);
    zvp::stop(f, pid);
}

// Each statement as GUEST is refused with the missing right and changes
// nothing; the administrator's same statement then succeeds.
TEST(DatabasesOverTcp, GuestIsRefusedEveryStatementWithoutItsRight) {
    Folder f;
    const pid_t pid = start_listening(f);
    ZcConn admin, guest;
    std::string err;
    ASSERT_TRUE(zc_connect(dd_login(f.port, "ADMIN", "ZOVUDB"), &admin, &err)) << err;
    ASSERT_TRUE(zc_connect(dd_login(f.port, "GUEST", "ZOVUGUESTS"), &guest, &err)) << err;
    ASSERT_EQ(dd_code(&admin, "CREATE DATABASE gone"), 0);
    ASSERT_EQ(dd_code(&admin, "CREATE DOMAIN admin_d AS INTEGER"), 0);
    struct Case {
        const char* sql;
        const char* proof;  // counts 1 once the statement has acted, else 0; none: the code alone
    };
    const Case cases[] = {
        {"CREATE DATABASE other", "SELECT COUNT(*) FROM SYS_DATABASES WHERE DB_NAME = 'OTHER'"},
        {"DROP DATABASE gone", "SELECT 1 - COUNT(*) FROM SYS_DATABASES WHERE DB_NAME = 'GONE'"},
        {"CREATE TABLESPACE ts2 DATAFILE '/DATA/TS2.DBF'", nullptr},  // the file is looked for below
        {"ALTER TABLESPACE DATA1 DROP DATAFILE '/DATA/X.DBF'", nullptr},
        {"CREATE DOMAIN guest.gd AS INTEGER", "SELECT COUNT(*) FROM SYS_DOMAINS WHERE DOMAIN_NAME = 'GD'"},
        {"ALTER DOMAIN ADMIN.admin_d SET NOT NULL",
         "SELECT COUNT(*) FROM SYS_DOMAINS WHERE DOMAIN_NAME = 'ADMIN_D' AND NOTNULL = 1"},
        {"ALTER DOMAIN ADMIN.admin_d OWNER TO GUEST",
         "SELECT COUNT(*) FROM SYS_DOMAINS WHERE DOMAIN_NAME = 'ADMIN_D' AND USER_ID <> 1"},
        {"DROP DOMAIN ADMIN.admin_d", "SELECT 1 - COUNT(*) FROM SYS_DOMAINS WHERE DOMAIN_NAME = 'ADMIN_D'"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dd_code(&guest, c.sql), NO_AUTH) << c.sql;
        if (c.proof) {
            EXPECT_EQ(dd_column(&admin, c.proof), std::vector<std::string>{"0"}) << c.sql;
        }
    }
    EXPECT_FALSE(dd_exists(f.top + "/ZHOME/DATA/TS2.DBF"));
    // The administrator may, and the owner change moves the domain into
    // the new owner's schema.
    EXPECT_EQ(dd_code(&admin, "ALTER DOMAIN admin_d OWNER TO GUEST"), 0);
    EXPECT_EQ(dd_code(&admin, "DROP DOMAIN admin_d"), 5207);
    EXPECT_EQ(dd_code(&admin, "DROP DOMAIN guest.admin_d"), 0);
    EXPECT_EQ(dd_code(&admin, "DROP DATABASE gone"), 0);
    zc_close(&guest);
    zc_close(&admin);
    zvp::stop(f, pid);
}

// A domain's NOT NULL, DEFAULT and CHECK on a column of it, and the same
// after an ALTER DOMAIN: each case makes a domain and a table, changes the
// domain when asked, and inserts one value (none: the column left out).
TEST(DomainsOverTcp, AColumnTakesTheDomainAsItIsAtEachInsert) {
    Folder f;
    const pid_t pid = start_listening(f);
    ZcConn c;
    std::string err;
    ASSERT_TRUE(zc_connect(dd_login(f.port, "ADMIN", "ZOVUDB"), &c, &err)) << err;
    struct Case {
        const char* domain;  // after "CREATE DOMAIN d AS "
        const char* alter;   // after "ALTER DOMAIN d ", or none
        const char* value;   // none: the column is left out
        int code;            // 0: stored as stored
        const char* stored;
    };
    const Case cases[] = {
        {"INTEGER", nullptr, nullptr, 0, "NULL"},
        {"INTEGER NOT NULL", nullptr, "NULL", 16005, nullptr},
        {"INTEGER NOT NULL", nullptr, nullptr, 16005, nullptr},
        {"INTEGER NOT NULL DEFAULT 7", nullptr, nullptr, 0, "7"},
        {"INTEGER DEFAULT 7", nullptr, "8", 0, "8"},
        {"INTEGER CHECK (VALUE > 0)", nullptr, "0", 13008, nullptr},
        {"INTEGER CHECK (VALUE > 0)", nullptr, "1", 0, "1"},
        {"VARCHAR(3) CHECK (VALUE <> 'no')", nullptr, "'no'", 13008, nullptr},
        {"VARCHAR(3) DEFAULT 'abc'", nullptr, nullptr, 0, "abc"},
        {"INTEGER NOT NULL", "DROP NOT NULL", "NULL", 0, "NULL"},
        {"INTEGER", "SET NOT NULL", "NULL", 16005, nullptr},
        {"INTEGER DEFAULT 7", "DROP DEFAULT", nullptr, 0, "NULL"},
        {"INTEGER", "SET DEFAULT 9", nullptr, 0, "9"},
        {"INTEGER CHECK (VALUE > 0)", "DROP CONSTRAINT chk_val", "0", 0, "0"},
        {"INTEGER CONSTRAINT pos CHECK (VALUE > 0)", "DROP CONSTRAINT POS", "-5", 0, "-5"},
        {"INTEGER", "ADD CHECK (VALUE < 10)", "10", 13008, nullptr},
        {"INTEGER CHECK (VALUE > 0)", "ADD CONSTRAINT small CHECK (VALUE < 10)", "0", 0, "0"},
    };
    int n = 0;
    for (const Case& k : cases) {
        const std::string d = "d" + std::to_string(++n), t = "t" + std::to_string(n);
        const std::string what = std::string(k.domain) + " / " + (k.alter ? k.alter : "-") + " / " +
                                 (k.value ? k.value : "-");
        ASSERT_EQ(dd_code(&c, "CREATE DOMAIN " + d + " AS " + k.domain), 0) << what;
        ASSERT_EQ(dd_code(&c, "CREATE TABLE " + t + " (k INTEGER, v " + d + ")"), 0) << what;
        // The table is loaded before the domain changes.
        ASSERT_EQ(dd_code(&c, "SELECT * FROM " + t), 0) << what;
        if (k.alter) {
            ASSERT_EQ(dd_code(&c, "ALTER DOMAIN " + d + " " + k.alter), 0) << what;
        }
        const std::string insert = k.value ? "INSERT INTO " + t + " VALUES (1, " + k.value + ")"
                                           : "INSERT INTO " + t + " (k) VALUES (1)";
        EXPECT_EQ(dd_code(&c, insert), k.code) << what;
        const std::vector<std::string> want = k.code ? std::vector<std::string>{}
                                                     : std::vector<std::string>{k.stored};
        EXPECT_EQ(dd_column(&c, "SELECT v FROM " + t), want) << what;
        // In use: dropped only with CASCADE, and the column stays.
        EXPECT_EQ(dd_code(&c, "DROP DOMAIN " + d), 5206) << what;
        EXPECT_EQ(dd_code(&c, "DROP DOMAIN " + d + " CASCADE"), 0) << what;
        EXPECT_EQ(dd_column(&c, "SELECT COUNT(*) FROM " + t), std::vector<std::string>{want.size() ? "1" : "0"})
            << what;
    }
    zc_close(&c);
    zvp::stop(f, pid);
}

}  // namespace
