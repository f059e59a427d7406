// Helpers of the procedural tests over TCP: a reply's error code, a table
// of statements with the error each must end with, the one value of a
// query, INTEGER OUT parameters and a restart on the same folder.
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
