// Type aliases: the standard file made when missing, translation without
// case, a file of the user's own, and an over-long name refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "test_files.h"
#include "types/type_alias.h"

using namespace zv::types;

namespace {

// A fresh folder for each test, so no alias file exists until load or the test writes one. The
// loaded aliases are not tied to it: xlateSqlType takes no folder, so each test loads before
// looking names up.
struct AliasFolder {
    std::string top;
    AliasFolder() {
        // A writable array, since mkdtemp replaces the six X characters in place.
        char tmpl[] = "/tmp/zv_alias_XXXXXX";
        top = ::mkdtemp(tmpl);
        ::mkdir((top + "/bin").c_str(), 0700);
        ::mkdir((top + "/SETUP").c_str(), 0700);
    }
    ~AliasFolder() {
        std::string cmd = "rm -rf '" + top + "'";
        if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << cmd;
    }
    std::string file() const { return top + "/SETUP/type_map.ini"; }
    // Passes the bin folder; the alias file is found in SETUP beside it.
    bool load(std::string* why) { return load_type_maps((top + "/bin").c_str(), why); }
};

}  // namespace

TEST(TypeAlias, MissingFileGetsTheStandardAliases) {
    AliasFolder f;
    std::string why;
    ASSERT_TRUE(f.load(&why)) << why;
    std::string text = zvt::slurp(f.file());
    // Searching backwards from position 0 can match only at the very start, so this checks the
    // first two lines and their CRLF endings.
    EXPECT_EQ(text.rfind("BOOL      BOOLEAN\r\nINT       INTEGER\r\n", 0), 0u) << text;
    EXPECT_NE(text.find("\r\nNVARCHAR2 VARCHAR\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\nBINARY_INTEGER INTEGER\r\n"), std::string::npos);
    struct Case {
        const char* name;
        const char* want;
    } cases[] = {{"nvarchar2", "VARCHAR"}, {"Decimal", "NUMERIC"}, {"LONG", "BIGINT"}, {"INTEGER", "INTEGER"},
                 {"NVARCHAR3", "NVARCHAR3"}};
    // Names without an alias come back unchanged, as NVARCHAR3 shows.
    for (const Case& c : cases) EXPECT_EQ(xlateSqlType(c.name), c.want) << c.name;
}

TEST(TypeAlias, UserFileReplacesTheAliases) {
    AliasFolder f;
    // Blanks, tabs and line breaks all separate tokens, which are then taken in pairs.
    zvt::spit(f.file(), "money NUMERIC\n\tbool  INTEGER odd");  // the unpaired token is ignored
    std::string why;
    ASSERT_TRUE(f.load(&why)) << why;
    EXPECT_EQ(xlateSqlType("MONEY"), "NUMERIC");
    EXPECT_EQ(xlateSqlType("BOOL"), "INTEGER");
    EXPECT_EQ(xlateSqlType("odd"), "odd");
    EXPECT_EQ(xlateSqlType("NVARCHAR2"), "NVARCHAR2");
    // An over-long name is refused and the aliases kept.
    zvt::spit(f.file(), "A " + std::string(TYPE_MAP_TOKEN_MAX + 1, 'x'));
    // "A " fills bytes 0 and 1, so the refused token starts at byte 2, the offset the message must
    // name.
    EXPECT_FALSE(f.load(&why));
    EXPECT_NE(why.find("byte 2"), std::string::npos) << why;
    EXPECT_EQ(xlateSqlType("money"), "NUMERIC");
}
