// Vocabularies from outside the server: the vocabulary tool compiling a
// UTF-8 word list into a vocabulary in a database's character set (the same
// file the server's compiler makes of that set's source); LOAD and
// RECOMPILE VOCABLE TABLE run by the DBA only, on identifiers only; and a
// GBK database whose full-text indexes (one cutting with such a
// vocabulary, one without) give the rows of reading the text for random
// Chinese and English documents and patterns, also after updates, deletes
// and a rollback.
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "access/fulltext/vocab.h"
#include "client/zc_client.h"
#include "zc_query.h"
#include "zv_proc.h"

using zv::client::ZcConfig;
using zv::client::ZcConn;
using zv::client::ZcResult;
using zvp::Folder;

namespace {

std::string tool() { return std::string(std::getenv("ZV_BUILD_DIR")) + "/tools/zv_vocab"; }

// Runs the vocabulary tool; its exit status, standard output and error in
// *out.
int run_tool(const Folder& f, const std::string& args, std::string* out) {
    const std::string o = f.top + "/tool_out.txt";
    const int st = std::system((tool() + " " + args + " >'" + o + "' 2>&1").c_str());
    *out = zvp::slurp(o);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// A logged-in connection of our client library (numbers as text).
struct Client {
    ZcConn conn;
    bool in = false;
    std::string error;
    Client(int port, const std::string& user, const std::string& pass, const std::string& db = "") {
        ZcConfig cfg;
        cfg.port = port;
        cfg.user = user;
        cfg.password = pass;
        cfg.database = db;
        cfg.timeout_ms = 60000;
        in = zv::client::zc_connect(cfg, &conn, &error);
    }
    ~Client() { zv::client::zc_close(&conn); }
    ZcResult run(const std::string& sql) { return zvq::run(&conn, sql); }
    // "" when it ran, else the error code.
    std::string code(const std::string& sql) {
        const ZcResult r = run(sql);
        return r.ok ? "" : std::to_string(r.code);
    }
    void ok(const std::string& sql) {
        const ZcResult r = run(sql);
        ASSERT_TRUE(r.ok) << sql << ": " << r.error;
    }
    std::string rows(const std::string& sql) { return zvq::rows_of(&conn, sql); }
};

TEST(VocabTool, CompilesAWordListInADatabaseSet) {
    Folder f;
    // Words of a dictionary line after the first field are counts and tags;
    // a Thai word has no GBK form and is left out whole.
    zvp::spit(f.top + "/list.txt", "北京 3 ns\n北京大学 2 nt\nhello 9 x\nไทย 1 x\n\n大学\r\n");
    std::string out;
    ASSERT_EQ(run_tool(f, "--charset gbk --first-field '" + f.top + "/list.txt' '" + f.top + "/ZHG.VOC'", &out), 0)
        << out;
    EXPECT_EQ(out, "4 words, 1 left out (a character gbk cannot hold)\n");
    // The file is the one the server compiles from the same words in GBK.
    const std::string dir = f.top + "/VOCAB";
    ::mkdir(dir.c_str(), 0700);
    zvp::spit(dir + "/SAME.TXT", "\xB1\xB1\xBE\xA9 \xB1\xB1\xBE\xA9\xB4\xF3\xD1\xA7 HELLO \xB4\xF3\xD1\xA7");
    const char* was = zv::access::g_voc_dir;
    zv::access::g_voc_dir = dir.c_str();
    zv::access::compile_vocable_table("SAME", false);
    zv::access::g_voc_dir = was;
    EXPECT_EQ(zvp::slurp(f.top + "/ZHG.VOC"), zvp::slurp(dir + "/SAME.VOC"));
    // Without --first-field every field is a word; UTF-8 by default.
    ASSERT_EQ(run_tool(f, "'" + f.top + "/list.txt' '" + f.top + "/ALL.VOC'", &out), 0) << out;
    EXPECT_EQ(out, "13 words\n");

    const struct {
        std::string args;
        int status;
        std::string says;
    } bad[] = {
        {"", 2, "usage"},
        {"--charset", 2, "usage"},
        {"--nosuch a b", 2, "usage"},
        {"--charset nosuch '" + f.top + "/list.txt' '" + f.top + "/X.VOC'", 2, "no character set nosuch"},
        {"'" + f.top + "/missing.txt' '" + f.top + "/X.VOC'", 1, "cannot read"},
        {"'" + f.top + "/bad.txt' '" + f.top + "/X.VOC'", 1, "line 2: not UTF-8 text"},
        {"'" + f.top + "/long.txt' '" + f.top + "/X.VOC'", 1, "longer than 32767 bytes"},
        {"'" + f.top + "/list.txt' '" + f.top + "/nodir/X.VOC'", 1, "cannot write"},
    };
    zvp::spit(f.top + "/bad.txt", "ok\nab\xFF\n");
    zvp::spit(f.top + "/long.txt", std::string(40000, 'a'));
    for (const auto& b : bad) {
        EXPECT_EQ(run_tool(f, b.args, &out), b.status) << b.args;
        EXPECT_NE(out.find(b.says), std::string::npos) << b.args << ": " << out;
    }
    EXPECT_FALSE(zvp::exists(f.top + "/X.VOC"));
}

TEST(VocabStmt, TheDbaCompilesAndLoadsVocabulariesOfTheDirectory) {
    Folder f;
    const pid_t pid = zvp::start_listening(f);
    const std::string dir = f.top + "/VOCAB";
    zvp::spit(dir + "/Fruit.TXT", "apple banana\n");
    zvp::spit(dir + "/BROKEN.VOC", "not a vocabulary");
    zvp::spit(f.top + "/OUTSIDE.TXT", "apple\n");
    Client a(f.port, "ADMIN", "ZOVUDB");
    ASSERT_TRUE(a.in) << a.error;
    a.ok("CREATE USER reader IDENTIFIED BY 'Reader123'");
    Client u(f.port, "READER", "Reader123");
    ASSERT_TRUE(u.in) << u.error;
    const struct {
        Client* who;
        const char* sql;
        const char* code;
    } cases[] = {
        {&u, "RECOMPILE VOCABLE TABLE 'Fruit'", "18012"},
        {&u, "LOAD VOCABLE TABLE 'Fruit'", "18012"},
        {&a, "LOAD VOCABLE TABLE 'Fruit'", "5229"},  // not compiled yet
        {&a, "RECOMPILE VOCABLE TABLE 'Fruit'", ""},
        {&a, "LOAD VOCABLE TABLE 'fruit'", "5229"},  // files are named as given
        {&a, "LOAD VOCABLE TABLE 'Fruit'", ""},
        {&a, "LOAD VOCABLE TABLE 'FRUIT'", ""},  // loaded: found by any case
        {&a, "RECOMPILE VOCABLE TABLE 'Fruit' AUTO LOAD", ""},
        {&a, "RECOMPILE VOCABLE TABLE 'NOSUCH'", "5227"},
        {&a, "LOAD VOCABLE TABLE 'BROKEN'", "5230"},
        // Names are identifiers: nothing outside the directory is read or
        // written.
        {&a, "RECOMPILE VOCABLE TABLE '../OUTSIDE'", "5296"},
        {&a, "LOAD VOCABLE TABLE '/tmp/x'", "5296"},
        {&a, "RECOMPILE VOCABLE TABLE ''", "5296"},
        {&a, "LOAD VOCABLE TABLE 'a.b'", "5296"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.who->code(c.sql), c.code) << c.sql;
    EXPECT_TRUE(zvp::exists(dir + "/Fruit.VOC"));
    EXPECT_FALSE(zvp::exists(f.top + "/OUTSIDE.VOC"));
    // A compiled vocabulary serves a full-text index: only its words.
    a.ok("CREATE TABLE t (id INTEGER, body VARCHAR(100))");
    a.ok("INSERT INTO t VALUES (1, 'an apple a day'), (2, 'banana split'), (3, 'cherry')");
    a.ok("CREATE INDEX t_body ON t (body) INDEXTYPE IS FULL_TEXT USING VOCABLE TABLE 'Fruit'");
    EXPECT_EQ(a.rows("SELECT id FROM t WHERE body CONTAINS 'apple | banana' ORDER BY id"), "1\n2\n");
    EXPECT_EQ(a.rows("SELECT id FROM t WHERE body CONTAINS 'cherry'"), "");
    // After the right is granted the other user may compile.
    a.ok("GRANT DBA TO reader");
    EXPECT_EQ(u.code("RECOMPILE VOCABLE TABLE 'Fruit'"), "");
    zvp::stop(f, pid);
}

// Random GBK documents of Chinese words (some in the vocabulary, some not)
// and English words, and random patterns of one or two words.
class GbkDocs {
public:
    explicit GbkDocs(uint32_t seed) : rnd_(seed) {}
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rnd_); }
    bool chance(int percent) { return pick(100) < percent; }
    std::string doc() {
        std::string s;
        for (int n = 1 + pick(12); n > 0; --n) {
            if (!s.empty() && chance(40)) s += chance(70) ? " " : "，";
            s += chance(70) ? ZH[pick(static_cast<int>(std::size(ZH)))] : EN[pick(static_cast<int>(std::size(EN)))];
        }
        return s;
    }
    std::string word() {
        if (chance(10)) return "无关";
        if (chance(30)) return EN[pick(static_cast<int>(std::size(EN)))];
        const std::string z = ZH[pick(static_cast<int>(std::size(ZH)))];
        // A leading character alone finds the longer words beginning with it.
        return chance(20) ? z.substr(0, 3) : z;
    }
    std::string pattern() {
        static const char* ops[] = {" & ", " | ", " - ", " , "};
        if (chance(50)) return word();
        const std::string a = word();
        const char* op = ops[pick(4)];
        return a + op + word();
    }

    // The vocabulary: some of the words, and some words inside them.
    static constexpr const char* WORDS = "北京 北京大学 大学 学生 数据库 数据 索引 全文 检索 中国 人民 银行\n";

private:
    static constexpr const char* ZH[] = {"北京", "北京大学", "大学生", "数据库", "索引", "全文检索", "中国人民银行",
                                         "河流", "石头", "学生", "银行"};
    static constexpr const char* EN[] = {"apple", "Bank", "data", "database", "index", "river", "x1"};
    std::mt19937 rnd_;
};

TEST(VocabGbk, IndexesOfAGbkDatabaseGiveTheRowsOfReadingTheText) {
    Folder f;
    ::mkdir((f.top + "/VOCAB").c_str(), 0700);
    zvp::spit(f.top + "/zh.txt", GbkDocs::WORDS);
    std::string out;
    ASSERT_EQ(run_tool(f, "--charset gbk '" + f.top + "/zh.txt' '" + f.top + "/VOCAB/ZHG.VOC'", &out), 0) << out;
    const pid_t pid = zvp::start_listening(f);
    {
        Client a(f.port, "ADMIN", "ZOVUDB");
        ASSERT_TRUE(a.in) << a.error;
        a.ok("CREATE DATABASE gbkdb CHARACTER SET gbk");
    }
    Client c(f.port, "ADMIN", "ZOVUDB", "GBKDB");
    ASSERT_TRUE(c.in) << c.error;
    c.ok("CREATE TABLE ft (id INTEGER, body VARCHAR(400), doc CLOB)");
    GbkDocs g(0x6B);
    int next_id = 1;
    auto insert_rows = [&](int n) {
        // One draw a statement, in a fixed order: the order in which the
        // operands of one expression are evaluated differs by compiler.
        for (int i = 0; i < n; ++i, ++next_id) {
            const std::string body = g.doc();
            const std::string doc = g.doc();
            c.ok("INSERT INTO ft VALUES (" + std::to_string(next_id) + ", '" + body + "', '" + doc + "')");
        }
    };
    insert_rows(60);
    // Built over the rows there; later rows are added by the inserts.
    c.ok("CREATE INDEX ft_body ON ft (body) INDEXTYPE IS FULL_TEXT USING VOCABLE TABLE 'ZHG'");
    c.ok("CREATE INDEX ft_doc ON ft (doc) INDEXTYPE IS FULL_TEXT FOR EVERY 2 VOCABLE");
    insert_rows(60);
    int through_index = 0, queries = 0, found = 0;
    // The same condition through the index and, joined by OR to a
    // condition no row meets, by reading each row's text with the
    // index's own cutting.
    auto same_rows = [&](const std::string& when) {
        for (const char* col : {"body", "doc"}) {
            const std::string p = g.pattern();
            const std::string cond = std::string(col) + " CONTAINS '" + p + "'";
            const std::string via = c.rows("SELECT id FROM ft WHERE " + cond + " ORDER BY id");
            const std::string read = c.rows("SELECT id FROM ft WHERE " + cond + " OR id < 0 ORDER BY id");
            ASSERT_EQ(via, read) << when << ": " << cond;
            found += !via.empty();
            through_index += c.rows("EXPLAIN SELECT id FROM ft WHERE " + cond).find("FullTextScan") != std::string::npos;
            EXPECT_EQ(c.rows("EXPLAIN SELECT id FROM ft WHERE " + cond + " OR id < 0").find("FullTextScan"),
                      std::string::npos);
            ++queries;
        }
    };
    for (int q = 0; q < 25; ++q) same_rows("after the inserts");
    c.ok("DELETE FROM ft WHERE body CONTAINS '" + g.word() + "'");
    c.ok("DELETE FROM ft WHERE id BETWEEN 70 AND 79");
    for (int q = 0; q < 25; ++q) same_rows("after deletes");
    {
        const std::string body = g.doc();
        const std::string doc = g.doc();
        const std::string word = g.word();
        c.ok("UPDATE ft SET body = '" + body + "', doc = '" + doc + "' WHERE doc CONTAINS '" + word + "'");
    }
    c.ok("UPDATE ft SET body = body || '，北京大学生' WHERE id BETWEEN 20 AND 35");
    for (int q = 0; q < 25; ++q) same_rows("after updates");
    // Changes inside a transaction are seen there and go with its rollback.
    c.ok("BEGIN");
    c.ok("UPDATE ft SET body = '" + g.doc() + "' WHERE id < 40");
    c.ok("DELETE FROM ft WHERE doc CONTAINS '" + g.word() + "'");
    insert_rows(10);
    for (int q = 0; q < 15; ++q) same_rows("inside the transaction");
    c.ok("ROLLBACK");
    for (int q = 0; q < 25; ++q) same_rows("after the rollback");
    // The vocabulary cuts the Chinese text: a word of it is found, a text
    // that only holds it inside an unknown run is not.
    c.ok("INSERT INTO ft VALUES (1000, '我在北京大学读书', '')");
    EXPECT_NE(c.rows("SELECT id FROM ft WHERE body CONTAINS '北京大学'").find("1000"), std::string::npos);
    EXPECT_EQ(c.rows("SELECT id FROM ft WHERE body CONTAINS '读书'").find("1000"), std::string::npos);
    // The shipped Chinese vocabulary (the word list of python3-jieba, which
    // tools/deps.sh installs) cuts a sentence into its words.
    const std::string words = "/usr/lib/python3/dist-packages/jieba/dict.txt";
    ASSERT_TRUE(zvp::exists(words)) << "run tools/deps.sh";
    ASSERT_EQ(run_tool(f, "--first-field --charset gbk " + words + " '" + f.top + "/VOCAB/ZH_GBK.VOC'", &out), 0)
        << out;
    c.ok("CREATE TABLE news (id INTEGER, body VARCHAR(200))");
    c.ok("INSERT INTO news VALUES (1, '中国人民银行发布数据'), (2, '北京大学的学生')");
    c.ok("CREATE INDEX news_body ON news (body) INDEXTYPE IS FULL_TEXT USING VOCABLE TABLE 'ZH_GBK'");
    EXPECT_EQ(c.rows("SELECT id FROM news WHERE body CONTAINS '人民银行 | 学生' ORDER BY id"), "1\n2\n");
    EXPECT_EQ(c.rows("SELECT id FROM news WHERE body CONTAINS '民银'"), "");
    EXPECT_GT(through_index, queries / 2) << "of " << queries;
    // Enough patterns find rows for the comparison to mean something.
    EXPECT_GT(found, queries / 3) << "of " << queries;
    zvp::stop(f, pid);
}

}  // namespace
