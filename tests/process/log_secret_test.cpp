// Passwords of statements that do not parse stay out of the logs: the error
// log and the command log show such a text with every literal and every
// word after IDENTIFIED, PASSWORD or REPLACE hidden.
#include "wire_client.h"
#include "zv_proc.h"

using zvp::Folder;
using zvp::start_listening;

TEST(LogSecret, AStatementThatDoesNotParseLeavesNoPasswordInTheLogs) {
    Folder f;
    pid_t pid = start_listening(f, "reg_command = TRUE;\r\n");
    zvw::Session s(f.port);
    ASSERT_TRUE(s.in()) << s.answer;
    const std::string texts[] = {
        "CREATE USER u1 IDENTIFED BY 'Zq1secret'",
        "ALTER USER GUEST IDENTIFIED BY Zq2secret REPLACE Zq3secret",
        "ALTER USER GUEST IDENTIFIED BY Zq4secret Zq5secret",
        "CREATE USER u2 PASSWORD Zq6secret Zq7secret",
        "ALTER USER GUEST REPLACE 'Zq8secret' IDENTIFIED BY",
    };
    for (const std::string& sql : texts) {
        const std::vector<std::string> r = s.run(sql);
        ASSERT_EQ(r.size(), 2u) << sql;
        EXPECT_EQ(r[0].rfind("E:[E", 0), 0u) << sql << ": " << r[0];
    }
    // A statement that parses keeps its literals: it has no secret.
    EXPECT_EQ(s.run("SELECT 'Zq9shown' FROM no_such_table").size(), 2u);
    const std::string errors = f.read("ZVLOG/ERROR.LOG"), commands = f.read("ZVLOG/COMMAND.LOG");
    for (int i = 1; i <= 8; ++i) {
        const std::string secret = "Zq" + std::to_string(i) + "secret";
        EXPECT_EQ(errors.find(secret), std::string::npos) << errors;
        EXPECT_EQ(commands.find(secret), std::string::npos) << commands;
    }
    EXPECT_NE(errors.find("CREATE USER u1 IDENTIFED BY '***'"), std::string::npos) << errors;
    EXPECT_NE(errors.find("ALTER USER GUEST IDENTIFIED *** *** *** ***"), std::string::npos) << errors;
    EXPECT_NE(commands.find("ALTER USER GUEST IDENTIFIED *** *** *** ***"), std::string::npos) << commands;
    EXPECT_NE(errors.find("SELECT 'Zq9shown' FROM no_such_table"), std::string::npos) << errors;
    EXPECT_NE(commands.find("Zq9shown"), std::string::npos) << commands;
    zvp::stop(f, pid);
}
