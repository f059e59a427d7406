// A back-end for the library's own tests: each SQL text gets a scripted
// reply, and every text run is recorded so that a test can see which
// records reached the engine.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "slt/slt_run.h"

struct ScriptBackend : SltBackend {
    std::map<std::string, SltReply> replies;
    std::vector<std::string> ran;

    SltReply reply_for(const std::string& sql) {
        ran.push_back(sql);
        auto it = replies.find(sql);
        if (it == replies.end()) return SltReply{false, "unscripted: " + sql, 0, {}};
        return it->second;
    }
    SltReply run_statement(const std::string& sql) override { return reply_for(sql); }
    SltReply run_query(const std::string& sql) override { return reply_for(sql); }
};

// Rows of cells from text; "~" stands for NULL.
inline SltReply rows_of(std::vector<std::vector<std::string>> rows) {
    SltReply r;
    for (auto& row : rows) {
        std::vector<SltCell> cells;
        for (auto& t : row) cells.push_back(t == "~" ? SltCell{true, ""} : SltCell{false, t});
        r.rows.push_back(std::move(cells));
    }
    return r;
}
