// A back-end for the library's own tests: each SQL text gets a scripted
// reply, and every text run is recorded so that a test can see which
// records reached the engine.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "slt/slt_run.h"

using namespace zv::net;

struct ScriptBackend : zv::slt::SltBackend {
    std::map<std::string, zv::slt::SltReply> replies;
    std::vector<std::string> ran;

    zv::slt::SltReply reply_for(const std::string& sql) {
        ran.push_back(sql);
        auto it = replies.find(sql);
        if (it == replies.end()) return zv::slt::SltReply{false, "unscripted: " + sql, 0, {}};
        return it->second;
    }
    zv::slt::SltReply run_statement(const std::string& sql) override { return reply_for(sql); }
    zv::slt::SltReply run_query(const std::string& sql) override { return reply_for(sql); }
};

// Rows of cells from text; "~" stands for NULL.
inline zv::slt::SltReply rows_of(std::vector<std::vector<std::string>> rows) {
    zv::slt::SltReply r;
    for (auto& row : rows) {
        std::vector<zv::slt::SltCell> cells;
        for (auto& t : row) cells.push_back(t == "~" ? zv::slt::SltCell{true, ""} : zv::slt::SltCell{false, t});
        r.rows.push_back(std::move(cells));
    }
    return r;
}
