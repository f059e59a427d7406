// External tables over TCP, on a server whose mounted area /DATA holds the
// test's files in /DATA/ext: a table of text files (delimiters, quotes,
// missing and extra fields, bad lines) checked by the rows read and the
// bad file written; the paths CREATE TABLE accepts and refuses (outside
// the mounted areas, links leading out, ".."), checked again at each
// scan; the bad, discard and log files, which hold the latest scan's
// records and never take over another file; a heap file with a damaged
// trailer; queries, refused writes, a restart and DROP TABLE; and a
// session temporary external table, its session's alone.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "client/zc_client.h"
#include "runtime/errdef.h"
#include "zv_proc.h"

using namespace zv::client;
using namespace zv::runtime;

using zvp::Folder;
using zvp::start_listening;

namespace {

int32_t extp_code(int row) { return static_cast<int32_t>(err_info_tab[row].code); }

class ExtProcTest : public ::testing::Test {
protected:
    Folder f;
    pid_t pid = -1;
    ZcConn c;
    std::string area;     // the folder of /DATA/ext
    std::string outside;  // a folder outside every mounted area

    void SetUp() override {
        pid = start_listening(f);
        area = f.top + "/ZHOME/DATA/ext";
        outside = f.top + "/outside";
        ASSERT_EQ(::mkdir(area.c_str(), 0700), 0);
        ASSERT_EQ(::mkdir(outside.c_str(), 0700), 0);
        connect(&c, "ADMIN", "ZOVUDB");
    }
    void connect(ZcConn* conn, const char* user, const char* password) {
        ZcConfig cfg;
        cfg.port = f.port;
        cfg.user = user;
        cfg.password = password;
        std::string why;
        ASSERT_TRUE(zc_connect(cfg, conn, &why)) << why;
    }
    ZcResult run(const std::string& sql, ZcConn* conn = nullptr) {
        ZcResult r;
        std::string why;
        EXPECT_TRUE(zc_query(conn ? conn : &c, sql, &r, &why)) << why;
        return r;
    }
    void ok(const std::string& sql) {
        const ZcResult r = run(sql);
        ASSERT_TRUE(r.ok) << sql << ": " << r.error;
    }
    int32_t code(const std::string& sql, ZcConn* conn = nullptr) {
        const ZcResult r = run(sql, conn);
        return r.ok ? 0 : r.code;
    }
    // The rows as "a,b|c,d" ("NULL" for NULL), or "!code message" on an error.
    std::string rows(const std::string& sql) {
        const ZcResult r = run(sql);
        if (!r.ok) return "!" + std::to_string(r.code) + " " + r.error;
        std::string out;
        for (size_t n = 0; n < r.rows.size(); ++n) {
            if (n) out += '|';
            for (size_t i = 0; i < r.rows[n].size(); ++i)
                out += (i ? "," : "") + zc_value_text(r.columns[i], r.rows[n][i], true);
        }
        return out;
    }
    std::string file(const std::string& name) const { return zvp::slurp(area + "/" + name); }
    bool has(const std::string& name) const { return zvp::exists(area + "/" + name); }
    void put(const std::string& name, const std::string& bytes) const { zvp::spit(area + "/" + name, bytes); }
    // A file the server wrote for table t: its first line names the table
    // ("# bad file of table <db>.<id>"); the rest.
    std::string owned(const std::string& name, const char* kind) const {
        const std::string text = file(name);
        const size_t nl = text.find('\n');
        EXPECT_EQ(text.rfind(std::string("# ") + kind + " file of table ", 0), 0u) << name << ": " << text;
        return nl == std::string::npos ? text : text.substr(nl + 1);
    }
    static std::string ext(const std::string& name, const std::string& cols, const std::string& inside) {
        return "CREATE TABLE " + name + " (" + cols + ") ORGANIZATION EXTERNAL (" + inside + ")";
    }
};

// One table over a text file: its columns, delimiters and missing-field
// clause, the file, the query's select list, the rows and what its bad
// file holds after the mark (null: no file made).
struct ExtpTextCase {
    const char* name;
    const char* cols;
    const char* rows_by;    // RECORDS DELIMITED BY
    const char* fields_by;  // FIELDS TERMINATED BY
    const char* more;       // further access parameters
    std::string data;
    const char* select;
    const char* want;
    const char* bad;
};

TEST_F(ExtProcTest, TextFilesReadByTheirDelimitersAndColumns) {
    const std::string long_line(300000, 'z');
    const ExtpTextCase cases[] = {
        {"crlf", "a INTEGER, b VARCHAR(8)", "X'0d0a'", "','", "", "1,a\r\n2,b\r\n3,c", "a, b", "1,a|2,b",
         "line 3: no row delimiter after it\n3,c\r\n"},
        // "aab" ends in "aaab": after two a's a third one keeps the match.
        {"overlap", "a INTEGER, b VARCHAR(8)", "'aab'", "'|'", "", "1|zaaab2|yaab", "a, b", "1,za|2,y", nullptr},
        {"quotes", "a VARCHAR(8), b VARCHAR(8)", "X'0a'", "','", "", "\"x,y\",2\n", "a, LENGTH(a), b",
         "\"x,2,y\"", nullptr},
        {"fields", "a INTEGER, b VARCHAR(8), c INTEGER", "X'0a'", "','", "", "1,p\n2,q,3,4\n5,,\n", "a, b, c",
         "1,p,NULL|2,q,3|5,NULL,NULL", nullptr},
        {"missing", "a INTEGER, b VARCHAR(8), c INTEGER", "X'0a'", "','", "MISSING FIELD VALUES ARE 7", "1,x\n,\n",
         "a, b, c", "1,x,7|NULL,NULL,7", nullptr},
        {"missbad", "a INTEGER, b INTEGER, c INTEGER", "X'0a'", "','", "MISSING FIELD VALUES ARE 'n/a'",
         "1,2\n1,2,3\n", "a, b, c", "1,2,3", "line 1: the missing value does not read as INTEGER for column C\n1,2\n"},
        {"bools", "a BOOLEAN, b INTEGER", "X'0a'", "','", "",
         "TRUE,1\nt,2\ntRuE,3\nT,4\n1,5\nfalse,6\nyes,7\n,8\n", "b, a",
         "1,TRUE|2,TRUE|3,TRUE|4,TRUE|5,FALSE|6,FALSE|7,FALSE|8,NULL", nullptr},
        {"bad", "a INTEGER NOT NULL, b VARCHAR(8)", "X'0a'", "';'", "",
         "1;a\nx;b\n99999999999;c\n;d\n" + long_line + "\n2;e\n\n", "a, b", "1,a|2,e",
         "line 2: column A does not read as INTEGER\nx;b\n"
         "line 3: column A does not read as INTEGER\n99999999999;c\n"
         "line 4: column A is NULL\n;d\n"
         "line 5: longer than 262144 bytes\n"
         "line 7: no column separator\n\n"},
        // One column: a record without a separator is a row, an empty one NULL.
        {"onecol", "a VARCHAR(8)", "X'0a'", "','", "", "a\n\nb,c\n", "a", "a|NULL|b", nullptr},
        {"types", "d DATE, t DATETIME, n NUMERIC(6,2), x DOUBLE, g BIGINT, c CLOB", "X'0a'", "','", "",
         "2024-02-29,2024-02-29 10:11:12,1234.5,2.5,9000000000,a large object\n", "d, t, n, x * 2, g + 1, c",
         "2024-02-29,2024-02-29 10:11:12,1234.5,5,9000000001,a large object", nullptr},
    };
    for (const ExtpTextCase& t : cases) {
        put(std::string(t.name) + ".txt", t.data);
        const std::string params = std::string("ACCESS PARAMETERS (RECORDS DELIMITED BY ") + t.rows_by +
                                   " FIELDS TERMINATED BY " + t.fields_by + " BADFILE '" + t.name + ".bad' " +
                                   t.more + ")";
        ok(ext(t.name, t.cols, "TYPE csv DEFAULT DIR '/DATA/ext' " + params + " LOCATION '" + t.name + ".txt'"));
        EXPECT_EQ(rows(std::string("SELECT ") + t.select + " FROM " + t.name), t.want) << t.name;
        if (t.bad) EXPECT_EQ(owned(std::string(t.name) + ".bad", "bad"), t.bad) << t.name;
        else EXPECT_FALSE(has(std::string(t.name) + ".bad")) << t.name;
    }
    // Without access parameters: one record a line, fields split at blanks.
    put("plain.txt", "1 a\n2 b\n");
    ok(ext("plain", "a INTEGER, b VARCHAR(8)", "DEFAULT DIR '/DATA/ext' LOCATION 'plain.txt'"));
    EXPECT_EQ(rows("SELECT a, b FROM plain"), "1,a|2,b");
}

TEST_F(ExtProcTest, EveryPathLiesInAMountedAreaAtCreateAndAtEachScan) {
    put("in.txt", "1\n");
    // A path longer than its catalog column, which would name another file cut.
    const std::string long_name(125, 'n');
    put(long_name + ".txt", "1\n");
    ASSERT_EQ(::mkdir((area + "/sub").c_str(), 0700), 0);
    zvp::spit(outside + "/secret.txt", "9\n");
    ASSERT_EQ(::symlink((outside + "/secret.txt").c_str(), (area + "/esc.txt").c_str()), 0);
    ASSERT_EQ(::symlink(outside.c_str(), (area + "/escdir").c_str()), 0);
    ASSERT_EQ(::symlink((area + "/in.txt").c_str(), (area + "/inlink.txt").c_str()), 0);
    const std::string dir = "DEFAULT DIR '/DATA/ext' ";
    auto params = [](const std::string& files) {
        return "ACCESS PARAMETERS (RECORDS DELIMITED BY X'0a' FIELDS TERMINATED BY ',' " + files + ") ";
    };
    const struct {
        const char* what;
        std::string inside;
        int row;  // NO_ERR: made
    } cases[] = {
        {"the directory joined", "DEFAULT DIR '/DATA/ext/ ' LOCATION 'in.txt'", NO_ERR},
        {"a whole path", "LOCATION '/data/ext/in.txt'", NO_ERR},
        {"a link inside", dir + "LOCATION 'inlink.txt'", NO_ERR},
        {"a row file not there yet", "TYPE row " + dir + "LOCATION 'none.dat'", NO_ERR},
        {"a relative path", "LOCATION 'in.txt'", ERR_FILE_PATH},
        {"a path of 139 bytes", dir + "LOCATION '" + long_name + ".txt'", ERR_FILE_PATH},
        {"..", "DEFAULT DIR '/DATA/ext/..' LOCATION 'ext/in.txt'", ERR_FILE_PATH},
        {"no mounted area", "LOCATION '/NOMOUNT/in.txt'", ERR_PATH_OUTSIDE},
        {"a link out", dir + "LOCATION 'esc.txt'", ERR_PATH_OUTSIDE},
        {"a directory link out", dir + "LOCATION 'escdir/secret.txt'", ERR_PATH_OUTSIDE},
        {"the server's log directory", "DEFAULT DIR '/ZVLOG' LOCATION 'ERROR.LOG'", ERR_SERVER_FILE_PATH},
        {"a text file not there", dir + "LOCATION 'none.txt'", ERR_EXT_FILE_NO_EXIST},
        {"a directory", dir + "LOCATION 'sub'", ERR_FILE_PATH},
        {"a bad file that exists", dir + params("BADFILE 'in.txt'") + "LOCATION 'in.txt'", ERR_FILE_EXIST},
        {"a bad file out", dir + params("BADFILE 'escdir/x.bad'") + "LOCATION 'in.txt'", ERR_PATH_OUTSIDE},
        {"a log file up", dir + params("LOGFILE '../x.log'") + "LOCATION 'in.txt'", ERR_FILE_PATH},
        {"an empty delimiter",
         dir + "ACCESS PARAMETERS (RECORDS DELIMITED BY '' FIELDS TERMINATED BY ',') LOCATION 'in.txt'",
         ERR_EXT_DELIMITER},
    };
    int n = 0;
    for (const auto& t : cases) {
        const std::string name = "p" + std::to_string(++n);
        EXPECT_EQ(code(ext(name, "a INTEGER", t.inside)), t.row == NO_ERR ? 0 : extp_code(t.row)) << t.what;
    }
    EXPECT_EQ(rows("SELECT FILE_PATH FROM SYS_TABLES WHERE TABLE_NAME = 'P1'"), "/DATA/ext/in.txt");
    EXPECT_EQ(rows("SELECT a FROM p1"), "1");
    EXPECT_EQ(rows("SELECT a FROM p3"), "1");
    EXPECT_EQ(rows("SELECT COUNT(*) FROM p4"), "0");
    EXPECT_FALSE(zvp::exists(f.top + "/ZHOME/DATA/x.log"));

    // The file's place is checked again at every scan.
    ASSERT_EQ(::unlink((area + "/in.txt").c_str()), 0);
    ASSERT_EQ(::symlink((outside + "/secret.txt").c_str(), (area + "/in.txt").c_str()), 0);
    EXPECT_EQ(code("SELECT a FROM p1"), extp_code(ERR_PATH_OUTSIDE));
    ASSERT_EQ(::unlink((area + "/in.txt").c_str()), 0);
    EXPECT_EQ(code("SELECT a FROM p1"), extp_code(ERR_EXT_FILE_NO_EXIST));

    // A user who may make tables but not directories makes no external one.
    ok("GRANT CREATE TABLE TO GUEST");
    ZcConn guest;
    connect(&guest, "GUEST", "ZOVUGUESTS");
    put("in.txt", "1\n");
    EXPECT_EQ(code("CREATE TABLE g1 (a INTEGER)", &guest), 0);
    EXPECT_EQ(code(ext("g2", "a INTEGER", dir + "LOCATION 'in.txt'"), &guest), extp_code(ERR_NO_AUTH));
}

TEST_F(ExtProcTest, ScansKeepWhatTheyPutAsideInTheTablesOwnFiles) {
    put("k.txt", "1,a\nx,b\n2,c\n3,d");
    ok(ext("k", "a INTEGER, b VARCHAR(8)",
           "DEFAULT DIR '/DATA/ext' ACCESS PARAMETERS (RECORDS DELIMITED BY X'0a' FIELDS TERMINATED BY ',' "
           "BADFILE 'k.bad' DISCORDFILE 'k.dis' LOGFILE 'k.log') LOCATION 'k.txt'"));
    EXPECT_EQ(rows("SELECT a, b FROM k"), "1,a|2,c");
    EXPECT_EQ(owned("k.bad", "bad"), "line 2: column A does not read as INTEGER\nx,b\n");
    EXPECT_EQ(owned("k.dis", "discard"), "line 4: no row delimiter after it\n3,d\n");
    EXPECT_EQ(owned("k.log", "log"), "2 rows read, 1 rejected, 1 discarded\n");
    struct stat st;
    ASSERT_EQ(::stat((area + "/k.bad").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The next scan's records take the place of the last one's.
    put("k.txt", "y,a\n1,b\nz,c\n");
    EXPECT_EQ(rows("SELECT a, b FROM k"), "1,b");
    EXPECT_EQ(owned("k.bad", "bad"),
              "line 1: column A does not read as INTEGER\ny,a\nline 3: column A does not read as INTEGER\nz,c\n");
    EXPECT_EQ(owned("k.log", "log"), "1 rows read, 2 rejected, 0 discarded\n");

    // A file the table did not make is never written; the scan goes on.
    put("k.bad", "keep me\n");
    EXPECT_EQ(rows("SELECT a, b FROM k"), "1,b");
    EXPECT_EQ(file("k.bad"), "keep me\n");
    ASSERT_EQ(::unlink((area + "/k.bad").c_str()), 0);
    ASSERT_EQ(::symlink((outside + "/taken.bad").c_str(), (area + "/k.bad").c_str()), 0);
    EXPECT_EQ(rows("SELECT a, b FROM k"), "1,b");
    EXPECT_FALSE(zvp::exists(outside + "/taken.bad"));
}

// A heap file's record: the packed row's length, the row, the length again.
std::string extp_record(const std::string& row, uint16_t trailer) {
    const uint16_t len = static_cast<uint16_t>(row.size());
    std::string r(reinterpret_cast<const char*>(&len), 2);
    return r + row + std::string(reinterpret_cast<const char*>(&trailer), 2);
}
std::string extp_record(const std::string& row) { return extp_record(row, static_cast<uint16_t>(row.size())); }

TEST_F(ExtProcTest, HeapFileRowsEndAtADamagedTrailer) {
    // Packed rows of (INTEGER, VARCHAR): the field count and flags, the
    // NULL bits, one-byte offsets (the data length, then where field 1
    // starts) and the data.
    const std::string seven = std::string("\x02\x00\x00\x06\x04", 5) + std::string("\x07\x00\x00\x00hi", 6);
    const std::string nine = std::string("\x02\x00\x02\x04\x04", 5) + std::string("\x09\x00\x00\x00", 4);
    const std::string three_fields = std::string("\x03\x00\x00\x05\x04\x04", 6) + std::string("\x05\x00\x00\x00z", 5);
    const std::string short_int = std::string("\x02\x00\x00\x03\x02", 5) + std::string("\x05\x00z", 3);
    put("h.dat", extp_record(seven) + extp_record(three_fields) + extp_record(nine) + extp_record(short_int) +
                     extp_record(seven, 99) + extp_record(nine));
    ok(ext("h", "a INTEGER, b VARCHAR(8)",
           "TYPE ROW DEFAULT DIR '/DATA/ext' ACCESS PARAMETERS (RECORDS DELIMITED BY X'0a' FIELDS TERMINATED BY ',' "
           "BADFILE 'h.bad') LOCATION 'h.dat'"));
    EXPECT_EQ(rows("SELECT a, b FROM h"), "7,hi|9,NULL");
    EXPECT_EQ(owned("h.bad", "bad"),
              "record 2: more fields than the table has columns\n"
              "record 4: a value has the wrong size for its column\n"
              "record 5: its trailer differs from its length; the rest of the file is not read\n");
    // A first length of 0 ends the file at once.
    put("h.dat", std::string(2, '\0') + extp_record(seven));
    EXPECT_EQ(rows("SELECT COUNT(*) FROM h"), "0");
}

TEST_F(ExtProcTest, ExternalTablesAreQueriedLikeOthersAndNeverWritten) {
    put("q.txt", "1,10\n2,20\n3,30\n");
    ok(ext("q", "a INTEGER, b INTEGER", "DEFAULT DIR '/DATA/ext' ACCESS PARAMETERS (RECORDS DELIMITED BY X'0a' "
                                        "FIELDS TERMINATED BY ',') LOCATION 'q.txt'"));
    ok("CREATE TABLE names (a INTEGER, n VARCHAR(8))");
    ok("INSERT INTO names VALUES (1, 'one'), (3, 'three')");
    EXPECT_EQ(rows("SELECT COUNT(*), SUM(b) FROM q WHERE a > 1"), "2,50");
    EXPECT_EQ(rows("SELECT n, b FROM q JOIN names ON q.a = names.a ORDER BY b DESC"), "three,30|one,10");
    EXPECT_EQ(rows("SELECT a FROM q WHERE b IN (SELECT b FROM q WHERE a < 3) ORDER BY a"), "1|2");
    EXPECT_EQ(rows("SELECT COUNT(*) FROM names, q WHERE names.a < q.a"), "2");
    EXPECT_EQ(rows("SELECT COUNT(*) FROM q x, q y WHERE x.a <= y.a"), "6");
    EXPECT_NE(rows("EXPLAIN SELECT a FROM q").find("TextScan"), std::string::npos);
    ok("CREATE VIEW qv AS SELECT a, b FROM q WHERE a <> 2");
    EXPECT_EQ(rows("SELECT b FROM qv ORDER BY a"), "10|30");
    EXPECT_EQ(rows("SELECT a FROM q LIMIT 1"), "1");
    ok("PREPARE qs AS SELECT SUM(b) FROM q");
    EXPECT_EQ(rows("CALL qs"), "60");
    put("q.txt", "1,10\n2,20\n3,30\n4,40\n");
    EXPECT_EQ(rows("CALL qs"), "100") << "each run reads the file as it is";
    put("q.txt", "1,10\n2,20\n3,30\n");
    for (const char* sql : {"INSERT INTO q VALUES (4, 40)", "UPDATE q SET b = 0", "DELETE FROM q",
                            "SELECT a FROM q FOR UPDATE", "TRUNCATE TABLE q"})
        EXPECT_EQ(code(sql), extp_code(ERR_EXT_TAB_WRITE)) << sql;
    EXPECT_EQ(code("CREATE INDEX qi ON q (a)"), extp_code(ERR_NO_SUPPORT));
    EXPECT_EQ(code("ALTER TABLE q ADD c INTEGER"), extp_code(ERR_NO_SUPPORT));
    EXPECT_EQ(file("q.txt"), "1,10\n2,20\n3,30\n");

    // The catalog keeps the table over a restart; dropping it leaves the file.
    zc_close(&c);
    zvp::stop(f, pid);
    zvp::spit(f.console, "");
    int status;
    pid = zvp::start_on_free_port(f, &status);
    ASSERT_TRUE(f.wait_text("console.txt", "Listening at port " + std::to_string(f.port), zvp::START_MS, 1))
        << f.read("console.txt");
    connect(&c, "ADMIN", "ZOVUDB");
    EXPECT_EQ(rows("SELECT SUM(a) FROM q"), "6");
    EXPECT_EQ(rows("SELECT b FROM qv ORDER BY a"), "10|30");
    ok("DROP VIEW qv");
    ok("DROP TABLE q");
    EXPECT_EQ(code("SELECT a FROM q"), extp_code(ERR_TAB_NO_EXIST));
    EXPECT_EQ(file("q.txt"), "1,10\n2,20\n3,30\n");
}

TEST_F(ExtProcTest, ASessionTemporaryExternalTableIsItsSessionsAloneAndGoesWithIt) {
    put("s.txt", "1,x\n2,y,z\n");
    const auto inside = [](const std::string& missing) {
        return "DEFAULT DIR '/DATA/ext' ACCESS PARAMETERS (RECORDS DELIMITED BY X'0a' FIELDS TERMINATED BY ',' "
               "MISSING FIELD VALUES ARE " + missing + ") LOCATION 's.txt')";
    };
    ok("CREATE TEMPORARY TABLE s (a INTEGER, b VARCHAR(8), c VARCHAR(8)) ORGANIZATION EXTERNAL (" + inside("'none'"));
    EXPECT_EQ(rows("SELECT a, b, c FROM s ORDER BY a"), "1,x,none|2,y,z");
    EXPECT_EQ(rows("SELECT COUNT(*) FROM SYS_TABLES WHERE TABLE_NAME = 'S'"), "0");
    const struct {
        std::string sql;
        int row;
    } refused[] = {
        {"CREATE GLOBAL TEMPORARY TABLE g (a INTEGER) ORGANIZATION EXTERNAL (" + inside("0"), ERR_GTEMP_EXT},
        {"CREATE TEMPORARY TABLE k (a INTEGER PRIMARY KEY) ORGANIZATION EXTERNAL (" + inside("0"), ERR_EXT_TAB_CONS},
        {"CREATE TEMPORARY TABLE o (a INTEGER) ORGANIZATION EXTERNAL (LOCATION '/NOMOUNT/s.txt')", ERR_PATH_OUTSIDE},
        {"CREATE TEMPORARY TABLE m (a INTEGER) ORGANIZATION EXTERNAL (" + inside("SYSDATE"), CONST_ERR},
        {"INSERT INTO s VALUES (3, 'y')", ERR_EXT_TAB_WRITE},
        {"TRUNCATE TABLE s", ERR_EXT_TAB_WRITE},
        {"CREATE INDEX si ON s (a)", ERR_NO_SUPPORT},
    };
    for (const auto& r : refused) EXPECT_EQ(code(r.sql), extp_code(r.row)) << r.sql;

    ZcConn other;
    connect(&other, "ADMIN", "ZOVUDB");
    EXPECT_EQ(code("SELECT a FROM s", &other), extp_code(ERR_TAB_NO_EXIST));
    // Its own table of the name, which DROP TABLE takes away.
    EXPECT_EQ(code("CREATE TEMPORARY TABLE s (a INTEGER) ORGANIZATION EXTERNAL (" + inside("0"), &other), 0);
    EXPECT_EQ(code("SELECT COUNT(*) FROM s", &other), 0);
    EXPECT_EQ(code("DROP TABLE s", &other), 0);
    EXPECT_EQ(code("SELECT a FROM s", &other), extp_code(ERR_TAB_NO_EXIST));
    EXPECT_EQ(rows("SELECT COUNT(*) FROM s"), "2");
    zc_close(&other);
    zc_close(&c);
    connect(&c, "ADMIN", "ZOVUDB");
    EXPECT_EQ(code("SELECT a FROM s"), extp_code(ERR_TAB_NO_EXIST));
    EXPECT_EQ(file("s.txt"), "1,x\n2,y,z\n");
}

}  // namespace
