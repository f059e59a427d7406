// Helpers of the procedural tests over TCP: a reply's error code, a table
// of statements with the error each must end with, the one value of a
// query, INTEGER OUT parameters, blocks with the OUT values they must give
// back, and a restart on the same folder.
#pragma once

#include <string>
#include <vector>

#include "wire_client.h"
#include "zv_proc.h"

namespace zvpl {

// The code of the first error of a reply ("" when none), or of its first
// warning when warn is set.
inline std::string err_code(const zvw::Result& r, bool warn = false) {
    const std::string head = warn ? "W:[E" : "E:[E";
    for (const std::string& m : r.messages)
        if (m.rfind(head, 0) == 0) return m.substr(4, m.find_first_of(" ]", 4) - 4);
    return "";
}

// A statement and what it must end with: "" when it runs, else the code
// of its error.
struct SqlCase {
    const char* sql;
    const char* code;
};

inline void run_sql(zvw::Session& s, const std::vector<SqlCase>& cases) {
    for (const SqlCase& c : cases) {
        const zvw::Result r = s.query(c.sql);
        EXPECT_EQ(err_code(r), c.code) << c.sql << ": " << ::testing::PrintToString(r.messages);
        EXPECT_EQ(r.messages.back(), "K") << c.sql;
    }
}

// The one value of a one-row query: its bytes, or "E<code>".
inline std::string one_value(zvw::Session& s, const std::string& sql) {
    const zvw::Result r = s.query(sql);
    if (!err_code(r).empty()) return "E" + err_code(r);
    if (r.rows.size() != 1 || r.rows[0].size() != 1) return "rows: " + ::testing::PrintToString(r.messages);
    return r.rows[0][0];
}

// The one value of a one-row query as a 32-bit integer's text, or
// "E<code>".
inline std::string one_int(zvw::Session& s, const std::string& sql) {
    const zvw::Result r = s.query(sql);
    if (!err_code(r).empty()) return "E" + err_code(r);
    if (r.rows.size() != 1 || r.rows[0].size() != 1 || r.rows[0][0].size() != 4)
        return "rows: " + ::testing::PrintToString(r.messages);
    return std::to_string(static_cast<int32_t>(zvw::be32_of(r.rows[0][0])));
}

// An INTEGER OUT parameter, bound NULL.
inline zvw::Param int_out() { return zvw::Param{5, "", "", 2}; }

// The INTEGER values of a reply's OUT parameters, "NULL" for NULL.
inline std::vector<std::string> out_ints(const zvw::Result& r) {
    std::vector<std::string> v;
    for (const zvw::OutParam& p : r.outs) {
        if (p.value.size() != 4) {
            v.push_back(p.value.empty() ? "NULL" : "?");
            continue;
        }
        v.push_back(std::to_string(static_cast<int32_t>(zvw::be32_of(p.value))));
    }
    return v;
}

// n INTEGER OUT parameters, bound NULL.
inline std::vector<zvw::Param> int_outs(size_t n) { return std::vector<zvw::Param>(n, int_out()); }

// A block and the values its INTEGER OUT parameters must come back with.
struct OutCase {
    std::string text;
    std::vector<std::string> want;
};

// Runs each block with as many INTEGER OUT parameters as it wants values.
inline void run_out_cases(zvw::Session& s, const std::vector<OutCase>& cases) {
    for (const OutCase& c : cases) {
        const zvw::Result r = s.query(c.text, int_outs(c.want.size()));
        ASSERT_FALSE(r.messages.empty()) << c.text;
        EXPECT_EQ(r.messages.back(), "K") << c.text << ": " << r.messages[0];
        EXPECT_EQ(out_ints(r), c.want) << c.text << ": " << r.messages[0];
    }
}

// The code of a failure ("" when there is none): the error raised, or the
// compiler's first error under its "compiling failed".
inline std::string fail_code(const zvw::Result& r) {
    if (r.messages.empty() || r.messages[0].rfind("E:[E", 0) != 0) return "";
    const std::string& m = r.messages[0];
    size_t at = m.rfind("E:[E19212]", 0) == 0 ? m.find("[E", 4) : 0;
    if (at == std::string::npos) at = 0;
    at = m.find("[E", at) + 2;
    return m.substr(at, m.find_first_of(" ]", at) - at);
}

// Stops the server and starts it again on the same folder.
inline pid_t restart(zvp::Folder& f, pid_t pid) {
    zvp::stop(f, pid);
    zvp::spit(f.console, "");
    int status = 0;
    pid = zvp::start_on_free_port(f, &status);
    EXPECT_TRUE(f.wait_text("console.txt", "Listening at port " + std::to_string(f.port), zvp::START_MS))
        << f.read("console.txt");
    return pid;
}

}  // namespace zvpl
