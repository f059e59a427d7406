// Stored procedures and functions over TCP: CREATE, EXECUTE and calls
// from queries, the life cycle of a routine whose table changes or goes,
// RECOMPILE, DROP with and without CASCADE, DISASSEMBLE, restarts (the
// routines compile again from their stored text), and the EXECUTE right
// with the definer's and the caller's rights.
#include <string>
#include <vector>

#include "wire_client.h"
#include "zv_proc.h"

using zvp::Folder;
using zvp::start_listening;
using zvw::Session;

namespace {

using Strings = std::vector<std::string>;

[[maybe_unused]] std::string be64(uint64_t v) { return zvw::be32(static_cast<uint32_t>(v >> 32)) + zvw::be32(static_cast<uint32_t>(v)); }

// The code of the first error of a reply ("" when there is none).
[[maybe_unused]] std::string code_of(const zvw::Result& r) {
    for (const std::string& m : r.messages)
        if (m.rfind("E:[E", 0) == 0) return m.substr(4, m.find_first_of(" ]", 4) - 4);
    return "";
}

TEST(StoredProc, Explore) {
    Folder f;
    pid_t pid = start_listening(f);
    Session s(f.port);
    ASSERT_TRUE(s.in()) << s.answer;
    if (getenv("ZV_PAUSE")) { std::printf("PID %d\n", pid); fflush(stdout); sleep(8); }
    for (const char* sql : {
             "CREATE FUNCTION fone RETURN BIGINT IS BEGIN RETURN 41 + 1; END;",
             "EXECUTE fone",
             "SELECT fone()",
             "SELECT fone",
             "CREATE TABLE t (a INTEGER)",
             "INSERT INTO t VALUES (1)",
             "CREATE FUNCTION ft RETURN BIGINT IS v t.a%TYPE := 7; BEGIN RETURN v; END;",
             "SELECT ft() + a FROM t",
             "DISASSEMBLE ft",
             "DROP TABLE t",
             "SELECT ft()",
             "CREATE TABLE t (a INTEGER)",
             "SELECT ft()",
             "ALTER PROCEDURE ft RECOMPILE",
             "DROP FUNCTION ft",
             "SELECT ft()",
         }) {
        zvw::Result r = s.query(sql);
        std::string line = std::string(sql) + " ->";
        for (auto& m : r.messages) line += " " + m;
        for (auto& row : r.rows) for (auto& v : row) line += " [" + std::to_string(v.size()) + "]";
        for (auto& o : r.outs) line += " O" + std::to_string(o.type) + ":" + std::to_string(o.value.size());
        std::printf("%s\n", line.c_str());
    }
    zvp::stop(f, pid);
}

}  // namespace
