// Fixture of the differential tests: the same tables here (in process, on
// an internal session) and in an SQLite database in memory, each query's
// rows from both as text ("NULL" for NULL), and a spilling mode in which
// every hash table that may spill writes partition files past a few rows
// and every sort writes runs of a few rows, so that small tables take the
// spilled paths. The temporary stores made count what spilled.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <optional>
#include <string>
#include <vector>

#include "access/sort/sort.h"
#include "access/space/space_change.h"
#include "access/store/store.h"
#include "ddl_fixture.h"
#include "exec/hash_tab.h"
#include "runtime/setup.h"
#include "runtime/upcall.h"
#include "slt/slt_local.h"
#include "storage/space/space.h"

using namespace zv::net;

namespace difftest {

using Rows = std::vector<std::vector<std::string>>;
// One table's rows: nullopt is NULL.
using Cell = std::optional<std::string>;
using TableRows = std::vector<std::vector<Cell>>;

struct Column {
    const char* name;
    bool text;
};
// Every table has these columns: three small integers and a short text.
constexpr Column COLS[] = {{"A", false}, {"B", false}, {"C", false}, {"D", true}};

inline int& temp_stores() {
    static int n = 0;
    return n;
}
// Chains of temporary stores (one per temporary file) made and not yet
// dropped.
inline int& temp_chains_live() {
    static int n = 0;
    return n;
}
inline bool count_temp_store(uint32_t prev, TempStore* made) {
    if (!create_temp_store(prev, made)) return false;
    ++temp_stores();
    temp_chains_live() += prev == 0;
    return true;
}
inline void count_drop_chain(uint32_t first) {
    --temp_chains_live();
    drop_stores(first);
}

inline std::string quote_row(const std::vector<Cell>& r) {
    std::string s;
    for (const Cell& c : r) s += (s.empty() ? "" : ",") + (c ? *c : "NULL");
    return s;
}

inline std::string show(const Rows& rows) {
    std::string s;
    for (const auto& r : rows) {
        for (size_t i = 0; i < r.size(); ++i) s += (i ? "|" : "") + r[i];
        s += "\n";
    }
    return s.empty() ? "(no rows)\n" : s;
}

class DiffTest : public SqlDbTest {
protected:
    zv::slt::SltLocalBackend zv_{DB, 1};
    sqlite3* lite_ = nullptr;

    DiffTest() {
        zv_.session()->user_id = static_cast<uint32_t>(INTERNAL_USER_ID);
        EXPECT_EQ(sqlite3_open(":memory:", &lite_), SQLITE_OK);
        // Partition files and sort runs are stores of the temporary space.
        TFile f{"/TEMP/T1.DBF", -1, 64 * MB, 64 * MB};
        EXPECT_NE(create_tablespace("T1", &f, 1, SPACE_TEMP, TEMP_SPACE_ID), nullptr);
        temp_stores() = temp_chains_live() = 0;
        g_storage_up.create_temp_store = count_temp_store;
        g_storage_up.drop_temp_chain = count_drop_chain;
    }
    ~DiffTest() override {
        spill(false);
        g_storage_up.create_temp_store = nullptr;
        g_storage_up.drop_temp_chain = nullptr;
        sqlite3_close(lite_);
    }

    // Spilling: hash tables past 3 rows into 3 partitions, sort runs of 3
    // rows. Off: the defaults.
    static void spill(bool on) {
        g_ht_spill_rows = on ? 3 : 0;
        g_sort_run_rows = on ? 3 : 2000000000u;
        g_hash_parti_num = on ? 3 : 16;
    }

    void ours_ok(const std::string& sql) {
        const zv::slt::SltReply r = zv_.run_statement(sql);
        ASSERT_TRUE(r.ok) << sql << ": " << r.error;
    }
    void theirs_ok(const std::string& sql) {
        char* err = nullptr;
        ASSERT_EQ(sqlite3_exec(lite_, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << sql << ": " << err;
    }

    // The same rows in both engines, in a new table of that name.
    void load(const std::string& name, const TableRows& rows) {
        ours_ok("CREATE TABLE " + name + " (A INTEGER, B INTEGER, C INTEGER, D VARCHAR(4))");
        theirs_ok("CREATE TABLE " + name + " (A INTEGER, B INTEGER, C INTEGER, D TEXT)");
        begin_command(false);
        CataTable* t = open_table(DB, name.c_str(), LOCK_IX, -1);
        ASSERT_NE(t, nullptr);
        for (const auto& r : rows) {
            Record* rec = new_cata_row(t);
            for (size_t i = 0; i < r.size(); ++i) {
                if (!r[i]) continue;
                if (COLS[i].text) set_field_str(rec, t, COLS[i].name, r[i]->c_str());
                else set_field_i4(rec, t, COLS[i].name, std::stoi(*r[i]));
            }
            insert_table_row(&t->tab, rec);
            std::string v;
            for (size_t i = 0; i < r.size(); ++i)
                v += std::string(i ? ", " : "") + (!r[i] ? "NULL" : COLS[i].text ? "'" + *r[i] + "'" : *r[i]);
            theirs_ok("INSERT INTO " + name + " VALUES (" + v + ")");
        }
        end_command();
        commit_trans();
        end_command();
    }

    bool ours(const std::string& sql, Rows* out, std::string* err) {
        const zv::slt::SltReply r = zv_.run_query(sql);
        if (!r.ok) {
            *err = r.error;
            return false;
        }
        for (const auto& row : r.rows) {
            out->emplace_back();
            for (const zv::slt::SltCell& c : row) out->back().push_back(c.is_null ? "NULL" : c.text);
        }
        return true;
    }
    bool theirs(const std::string& sql, Rows* out, std::string* err) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(lite_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
            *err = sqlite3_errmsg(lite_);
            return false;
        }
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            out->emplace_back();
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                const unsigned char* t = sqlite3_column_text(st, i);
                out->back().push_back(t ? reinterpret_cast<const char*>(t) : "NULL");
            }
        }
        sqlite3_finalize(st);
        if (rc != SQLITE_DONE) *err = sqlite3_errmsg(lite_);
        return rc == SQLITE_DONE;
    }

    // The operators of our plan for sql, by name, in plan order.
    std::vector<std::string> plan_ops(const std::string& sql) {
        Rows r;
        std::string err;
        EXPECT_TRUE(ours("EXPLAIN " + sql, &r, &err)) << sql << ": " << err;
        std::vector<std::string> ops;
        if (r.empty() || r[0].empty()) return ops;
        const std::string& text = r[0][0];
        for (size_t p = 0; p < text.size();) {
            const size_t end = text.find("\r\n", p);
            const std::string line = text.substr(p, end == std::string::npos ? std::string::npos : end - p);
            const size_t at = line.find_first_not_of(" (");
            const size_t br = line.find_first_of("[(", at);
            if (at != std::string::npos) ops.push_back(line.substr(at, br == std::string::npos ? br : br - at));
            p = end == std::string::npos ? text.size() : end + 2;
        }
        return ops;
    }
};

}  // namespace difftest
