// Plans of stored code shared between sessions, over TCP: several sessions
// run one stored routine (embedded INSERT, SELECT INTO and a cursor loop,
// whose plans every session shares) while another session replaces the
// routine and changes its table. Every call sees exactly its own rows, and
// afterwards the table holds every row a call reported.
#include <string>
#include <thread>
#include <vector>

#include "pl_wire_cases.h"

using zvp::Folder;
using zvp::start_listening;
using zvpl::err_code;
using zvw::Session;

namespace {

constexpr int SP_SESSIONS = 4;
constexpr int SP_CALLS = 150;

// The routine: adds a row for session w and gives back how many rows w has,
// counted by a query and by a cursor loop (both must agree).
const char* const SP_BODY =
    "CREATE OR REPLACE PROCEDURE sp_bump(w INTEGER, n OUT INTEGER) IS s INTEGER := 0; k INTEGER; BEGIN "
    "INSERT INTO sp_rows(who, v) VALUES (w, 1); "
    "SELECT COUNT(*) INTO k FROM sp_rows WHERE who = w; "
    "FOR r IN (SELECT v FROM sp_rows WHERE who = w) LOOP s := s + r.v; END LOOP; "
    "IF s = k THEN n := k; ELSE n := -k; END IF; END;";

TEST(PlSharedPlans, SessionsRunWhileTheRoutineAndItsTableChange) {
    Folder f;
    pid_t pid = start_listening(f);
    Session admin(f.port);
    ASSERT_TRUE(admin.in()) << admin.answer;
    for (const char* q : {"CREATE TABLE sp_rows(who INTEGER, v INTEGER)", SP_BODY})
        ASSERT_EQ(err_code(admin.query(q)), "") << q;
    std::vector<int> ok(SP_SESSIONS, 0);
    std::vector<std::string> wrong(SP_SESSIONS);
    std::vector<std::thread> runners;
    for (int w = 0; w < SP_SESSIONS; ++w)
        runners.emplace_back([&, w] {
            Session s(f.port);
            if (!s.in()) {
                wrong[w] = "login: " + s.answer;
                return;
            }
            for (int i = 0; i < SP_CALLS; ++i) {
                const zvw::Result r = s.query("BEGIN sp_bump(" + std::to_string(w) + ", :1); END;", {zvpl::int_out()});
                if (!err_code(r).empty()) {
                    wrong[w] += " E" + err_code(r);
                    continue;
                }
                const std::vector<std::string> n = zvpl::out_ints(r);
                ++ok[w];
                if (n.size() != 1 || n[0] != std::to_string(ok[w])) {
                    wrong[w] += " call " + std::to_string(i) + " saw " + ::testing::PrintToString(n);
                }
            }
        });
    // Meanwhile: the routine replaced, columns added and an index made and
    // dropped on the column the routine's queries filter on, each change
    // invalidating what the sessions share.
    int changes = 0;
    for (int round = 0; round < 12; ++round) {
        const std::string col = "c" + std::to_string(round);
        for (const std::string& q : {std::string(SP_BODY), "ALTER TABLE sp_rows ADD " + col + " INTEGER",
                                     std::string("CREATE INDEX sp_i ON sp_rows(who)"),
                                     std::string("DROP INDEX sp_rows.sp_i")}) {
            const zvw::Result r = admin.query(q);
            EXPECT_EQ(err_code(r), "") << q << ": " << ::testing::PrintToString(r.messages);
            ++changes;
        }
    }
    for (std::thread& t : runners) t.join();
    EXPECT_EQ(changes, 48);
    for (int w = 0; w < SP_SESSIONS; ++w) {
        EXPECT_EQ(wrong[w], "") << "session " << w;
        EXPECT_EQ(ok[w], SP_CALLS) << "session " << w;
        const std::string count = "SELECT CAST(COUNT(*) AS INTEGER) FROM sp_rows WHERE who = " + std::to_string(w);
        EXPECT_EQ(zvpl::one_int(admin, count), std::to_string(ok[w]));
    }
    zvp::stop(f, pid);
}

}  // namespace
