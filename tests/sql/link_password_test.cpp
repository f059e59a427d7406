// The password of a database link is marked for the logs like every other
// password literal, in both dialects and in both of its spellings.
#include <cstring>
#include <string>

#include "runtime/dbc.h"
#include "sql_util.h"

using namespace zv::sql;

namespace {

class LinkPassword : public SqlTest {};

TEST_F(LinkPassword, PasswordSpanIsMarked) {
    const struct {
        int dialect;
        const char* text;
        const char* secret;
    } cases[] = {
        {DIALECT_DEFAULT, "CREATE DATABASE LINK l CONNECT TO 'h' USER u IDENTIFIED BY 'Pw1'", "'Pw1'"},
        {DIALECT_DEFAULT, "CREATE PUBLIC DATABASE LINK l CONNECT TO 'h' USER u IDENTIFIED BY pw2", "pw2"},
        {DIALECT_TSQL, "CREATE DATABASE LINK l CONNECT TO 'h' USER u IDENTIFIED BY 'Pw3'", "'Pw3'"},
    };
    for (const auto& c : cases) {
        StatementMem mem;
        DBC session{};
        session.sql_dialect = c.dialect;
        List* secrets = nullptr;
        List* stmts = parse_request(&session, c.text, &secrets);
        ASSERT_TRUE(is_a<CreateLinkStmt>(lfirst(stmts))) << c.text;
        const std::string text = c.text;
        const uint64_t start = text.find(c.secret);
        ASSERT_EQ(length(secrets), 1) << c.text;
        EXPECT_EQ(static_cast<uint64_t>(lfirstl(secrets)), start << 32 | (start + std::strlen(c.secret))) << c.text;
    }
}

}  // namespace
