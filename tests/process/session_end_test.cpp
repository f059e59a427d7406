// DROP SESSION over TCP: a user without the right to end sessions cannot
// end another's; one who has it ends a session in the middle of its
// transaction, which rolls back while its connection closes; anyone may
// end its own session, which first gets its answer.
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "client/zc_client.h"
#include "zv_proc.h"

using namespace zv::client;

namespace session_end {

ZcConfig login(int port, const std::string& user, const std::string& password) {
    ZcConfig c;
    c.port = port;
    c.user = user;
    c.password = password;
    c.timeout_ms = 30000;
    return c;
}

// A statement's outcome: "ok", the error's code, or "closed" when the
// connection failed.
std::string run(ZcConn* c, const std::string& sql) {
    ZcResult r;
    std::string err;
    if (!zc_query(c, sql, &r, &err)) return "closed";
    return r.ok ? "ok" : std::to_string(r.code);
}

std::string value(ZcConn* c, const std::string& sql) {
    ZcResult r;
    std::string err;
    if (!zc_query(c, sql, &r, &err) || !r.ok || r.rows.size() != 1) return "!" + err + r.error;
    return zc_value_text(r.columns[0], r.rows[0][0], false);
}

// The session id of the one session of user.
std::string session_of(ZcConn* c, const std::string& user) {
    return value(c, "SELECT SESSION_ID FROM SYS_SESSIONS WHERE USER_NAME = '" + user + "'");
}

bool eventually(const std::function<bool()>& ok, int ms) {
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
         std::chrono::steady_clock::now() < end;) {
        if (ok()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return ok();
}

// The client code of a missing right.
const std::string NO_AUTH = "18012";

TEST(SessionEnd, DropSessionNeedsTheRightExceptForOnesOwn) {
    zvp::Folder f;
    pid_t pid = zvp::start_listening(f);
    ZcConn victim, guest, killer;
    std::string err;
    // The victim, an administrator's session, is the only one when it
    // looks its id up; it leaves a transaction open.
    ASSERT_TRUE(zc_connect(login(f.port, "ADMIN", "ZOVUDB"), &victim, &err)) << err;
    const std::string vid = session_of(&victim, "ADMIN");
    ASSERT_EQ(run(&victim, "CREATE TABLE kt (a INTEGER)"), "ok");
    ASSERT_EQ(run(&victim, "SET AUTO COMMIT OFF"), "ok");
    ASSERT_EQ(run(&victim, "INSERT INTO kt VALUES (1)"), "ok");
    ASSERT_TRUE(zc_connect(login(f.port, "GUEST", "ZOVUGUESTS"), &guest, &err)) << err;
    const std::string gid = session_of(&guest, "GUEST");

    // Without the right: refused, and the victim goes on.
    EXPECT_EQ(run(&guest, "DROP SESSION " + vid), NO_AUTH);
    EXPECT_EQ(value(&victim, "SELECT COUNT(*) FROM kt"), "1");

    // With it: the victim's connection closes and its work rolls back;
    // the killer gets its answer.
    ASSERT_TRUE(zc_connect(login(f.port, "ADMIN", "ZOVUDB"), &killer, &err)) << err;
    EXPECT_EQ(run(&killer, "DROP SESSION " + vid), "ok");
    EXPECT_TRUE(eventually([&] { return value(&killer, "SELECT COUNT(*) FROM SYS_SESSIONS WHERE SESSION_ID = " + vid) == "0"; }, 10000));
    EXPECT_EQ(run(&victim, "SELECT COUNT(*) FROM kt"), "closed");
    EXPECT_EQ(value(&killer, "SELECT COUNT(*) FROM kt"), "0");
    // No such session: nothing to do.
    EXPECT_EQ(run(&killer, "DROP SESSION 999999"), "ok");

    // One's own session needs no right: the answer comes, then the close.
    EXPECT_EQ(run(&guest, "DROP SESSION " + gid), "ok");
    EXPECT_EQ(run(&guest, "SELECT 1 FROM DUAL"), "closed");
    EXPECT_TRUE(eventually([&] { return value(&killer, "SELECT COUNT(*) FROM SYS_SESSIONS WHERE SESSION_ID = " + gid) == "0"; }, 10000));
    zc_close(&killer);
    zvp::stop(f, pid);
}

}  // namespace session_end
