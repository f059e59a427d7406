// The statements of the shared sqllogictest samples (../shared/slt) that the
// grammar covers parse in the default dialect. A statement is covered when
// its first word is in covered_starts; the forms the grammar refuses on
// purpose are listed in refused with the reason.
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "sql/nodes/node_text.h"
#include "sql_util.h"

using namespace zv::sql;

namespace {

// First words, or first two words, of the statement kinds the grammar has.
const std::set<std::string> covered_starts = {"SELECT", "(", "INSERT", "UPDATE", "DELETE", "REINDEX"};
const std::set<std::string> covered_pairs = {"CREATE TABLE", "CREATE TEMP", "CREATE TEMPORARY", "DROP TABLE",
                                             "CREATE INDEX", "CREATE UNIQUE", "DROP INDEX", "CREATE VIEW",
                                             "DROP VIEW", "CREATE TRIGGER", "DROP TRIGGER"};

// Texts the grammar refuses, each with why.
const std::string not_indexed = "NOT INDEXED after a table name is no clause of this SQL";
const std::string not_null = "x NOT NULL is written x NOTNULL or x IS NOT NULL here";
const std::string or_replace = "INSERT OR REPLACE is no statement of this SQL";
const std::string shift = "<< is no operator of this SQL";
const std::string desc_key = "index keys take no ASC or DESC here";
const std::string no_timing = "a trigger names its timing: BEFORE, AFTER or INSTEAD OF";
const std::map<std::string, std::string> refused = {
    {"INSERT OR REPLACE INTO t1 VALUES(2, 'insert or replace')", or_replace},
    {"INSERT OR REPLACE INTO t1 VALUES(3, 'insert or replace (new)')", or_replace},
    {"INSERT INTO t1 VALUES(1<<63,'true');", shift},
    {"DROP TABLE IF EXISTS t1", "DROP TABLE takes no IF EXISTS here"},
    {"SELECT group_concat(DISTINCT x) FROM t1 NOT INDEXED", not_indexed},
    {"SELECT group_concat(x) FROM t1 NOT INDEXED", not_indexed},
    {"SELECT group_concat(x,':') FROM t1 NOT INDEXED", not_indexed},
    {"SELECT x FROM t1 WHERE x NOT NULL ORDER BY x", not_null},
    {"CREATE INDEX idx_tab2_5 ON tab2 (col1 DESC,col4)", desc_key},
    {"CREATE INDEX idx_tab3_0 ON tab3 (col0,col3 DESC)", desc_key},
    {"CREATE INDEX idx_tab3_1 ON tab3 (col4 DESC)", desc_key},
    {"CREATE TRIGGER t1r1 UPDATE ON t1 BEGIN SELECT 1; END;", no_timing},
    {"CREATE TRIGGER t1r2 DELETE ON t1 BEGIN SELECT 1; END;", no_timing},
    {"CREATE TRIGGER t1r3 INSERT ON t1 BEGIN SELECT 1; END;", no_timing},
    {"CREATE TRIGGER t1r4 UPDATE ON t1 BEGIN SELECT 1; END;", no_timing},
    {"CREATE UNIQUE INDEX idx_tab4_0 ON tab4 (col0,col3 DESC,col4 DESC)", desc_key},
    {"SELECT DISTINCT x FROM t1 WHERE x NOT NULL ORDER BY x", not_null},
};

struct SltStatement {
    std::string file;
    int line;
    std::string sql;
    bool expect_error;  // "statement error"
};

// The word starting at or after pos, upper-cased; pos moves past it.
std::string next_word(const std::string& sql, size_t& pos) {
    size_t b = sql.find_first_not_of(" \t\r\n", pos);
    if (b == std::string::npos) return "";
    if (sql[b] == '(') {
        pos = b + 1;
        return "(";
    }
    size_t e = sql.find_first_of(" \t\r\n(", b);
    pos = e == std::string::npos ? sql.size() : e;
    std::string w = sql.substr(b, pos - b);
    for (char& c : w) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return w;
}

bool covered(const std::string& sql) {
    size_t pos = 0;
    const std::string first = next_word(sql, pos);
    return covered_starts.count(first) || covered_pairs.count(first + " " + next_word(sql, pos));
}

// The SQL of every statement and query record, in file order.
std::vector<SltStatement> read_slt(const std::filesystem::path& path) {
    std::vector<SltStatement> out;
    std::ifstream in(path);
    std::string line;
    int no = 0;
    bool other_engine = false;  // an "onlyif" record: for another engine, skipped
    while (std::getline(in, line)) {
        ++no;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("onlyif ", 0) == 0) other_engine = true;
        const bool statement = line.rfind("statement ", 0) == 0;
        if (!statement && line.rfind("query ", 0) != 0) continue;
        const bool skip = other_engine;
        other_engine = false;
        SltStatement s{path.filename().string(), no, "", line == "statement error"};
        while (std::getline(in, line)) {
            ++no;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.empty() || line == "----") break;
            s.sql += (s.sql.empty() ? "" : "\n") + line;
        }
        if (!skip) out.push_back(s);
    }
    return out;
}

class Slt : public SqlTest {};

TEST_F(Slt, CoveredStatementsParse) {
    const char* root = std::getenv("ZV_SOURCE_DIR");
    if (!root) root = ZV_SOURCE_DIR;
    // The samples lie beside the repository (worktrees sit one level deeper).
    std::filesystem::path slt = std::filesystem::path(root) / "../shared/slt";
    if (!std::filesystem::exists(slt)) slt = std::filesystem::path(root) / "../../shared/slt";
    if (!std::filesystem::exists(slt)) GTEST_SKIP() << "no shared sqllogictest samples beside " << root;
    int parsed = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(slt)) {
        if (e.path().extension() != ".test") continue;
        for (const SltStatement& s : read_slt(e.path())) {
            if (!covered(s.sql) || s.expect_error) continue;
            StatementMem mem;
            std::string error;
            List* l = parse(s.sql, DIALECT_DEFAULT, &error);
            auto why = refused.find(s.sql);
            if (why != refused.end()) {
                EXPECT_FALSE(l) << s.file << ":" << s.line << " parses now: drop it from refused";
                continue;
            }
            EXPECT_TRUE(l) << s.file << ":" << s.line << ": " << s.sql << "\n" << error;
            if (!l) continue;
            ++parsed;
            // and they come back from their text
            const Node* stmt = static_cast<Node*>(lfirst(l));
            List* again = parse(stmt_text(stmt), DIALECT_DEFAULT, &error);
            ASSERT_TRUE(again && equal(lfirst(again), stmt)) << s.file << ":" << s.line << ": " << stmt_text(stmt);
        }
    }
    EXPECT_GT(parsed, 1000);
}

}  // namespace
