// Trusted addresses: the rule reader, the check's first-match order and
// ranges, and the file's loading: created with the default text when
// missing, refused (no rule) when it cannot be read.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "net/net_trust.h"
#include "test_files.h"

using namespace zv::net;

namespace {

uint32_t ip(const char* dotted) {
    in_addr a{};
    inet_pton(AF_INET, dotted, &a);
    return ntohl(a.s_addr);
}

struct TrustCase {
    const char* rules;
    const char* user;
    const char* from;
    uint32_t want;
};

TEST(TrustTest, FirstApplyingRuleDecides) {
    const char* two = "trust CLERK from 10.0.0.1 - 10.0.0.9\ntrust everyone from 192.168.1.5\n";
    const TrustCase cases[] = {
        {two, "CLERK", "10.0.0.5", TRUST_LOGIN},
        {two, "CLERK", "192.168.1.5", TRUST_LOGIN},
        {two, "CLERK", "10.0.0.20", TRUST_REFUSED},
        {two, "PORTER", "192.168.1.5", TRUST_LOGIN},
        {two, "PORTER", "10.0.0.5", TRUST_REFUSED},
        {"trust clerk from 10.0.0.1", "CLERK", "10.0.0.1", TRUST_LOGIN},
        {"trust clerk from 10.0.0.1", "CLERK", "10.0.0.2", TRUST_REFUSED},
        {"trust CLERK from 0.0.0.0 - 0.0.0.1", "CLERK", "172.16.9.9", TRUST_LOGIN},
        {"record everyone from anywhere", "ANYONE", "1.2.3.4", TRUST_RECORD},
        {"  TRUST Everyone From ANYWHERE\r\n", "X", "8.8.8.8", TRUST_LOGIN},
        {"", "CLERK", "10.0.0.1", TRUST_REFUSED},
        // Comments, and lines not of the form, are skipped.
        {"# trust everyone from anywhere\r\nallow everyone from anywhere\ntrust everyone to anywhere\ntrust everyone from\n",
         "CLERK", "10.0.0.1", TRUST_REFUSED},
        // Quotes only separate words.
        {"trust 'CLERK' from \"10.0.0.1\"-'10.0.0.3'", "CLERK", "10.0.0.2", TRUST_LOGIN},
        // A bad address is 255.255.255.255, which matches only itself.
        {"trust CLERK from ten - 10.0.0.9", "CLERK", "10.0.0.5", TRUST_REFUSED},
        {"trust CLERK from 10.0.0.1 - nine", "CLERK", "255.255.255.254", TRUST_LOGIN},
        // A later rule is reached when an earlier one names the user but not the address.
        {"record CLERK from 10.0.0.1\ntrust CLERK from anywhere", "clerk", "10.0.0.1", TRUST_RECORD},
        {"record CLERK from 10.0.0.1\ntrust CLERK from anywhere", "clerk", "10.0.0.2", TRUST_LOGIN},
    };
    for (const TrustCase& c : cases) {
        set_trust_rules(parse_trust_rules(c.rules));
        EXPECT_EQ(check_trust(c.user, ip(c.from)), c.want) << c.rules << " | " << c.user << " from " << c.from;
    }
    set_trust_rules({});
}

TEST(TrustTest, RuleFieldsAsWritten) {
    auto rules = parse_trust_rules("record Clerk from 10.0.0.1 - 10.0.0.9 extra words\ntrust everyone from anywhere");
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_EQ(rules[0].kind, TRUST_RECORD);
    EXPECT_EQ(rules[0].user, "Clerk");
    EXPECT_EQ(rules[0].lower, 0x0A000001u);
    EXPECT_EQ(rules[0].upper, 0x0A000009u);
    EXPECT_EQ(rules[1].lower, 0u);
}

struct TrustFileTest : ::testing::Test {
    std::string root = ::testing::TempDir() + "trust_" + std::to_string(getpid());
    std::string base = root + "/BIN";
    std::string file = root + "/SETUP/trust.ini";
    TrustFileTest() {
        std::filesystem::create_directories(base);
        std::filesystem::create_directories(root + "/SETUP");
    }
    ~TrustFileTest() override {
        set_trust_rules({});
        std::filesystem::remove_all(root);
    }
};

TEST_F(TrustFileTest, MissingFileIsWrittenWithTheDefaultAndTrustsEveryone) {
    std::string err;
    ASSERT_TRUE(load_trust_info(base.c_str(), &err)) << err;
    std::string text = zvt::slurp(file);
    EXPECT_EQ(text.size(), 118u);
    EXPECT_EQ(text, TRUST_DEFAULT_TEXT);
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(check_trust("ANYONE", ip("203.0.113.7")), TRUST_LOGIN);
    // Its text, read back at the next start, says the same.
    ASSERT_TRUE(load_trust_info((base + "/").c_str(), &err)) << err;
    EXPECT_EQ(check_trust("ANYONE", ip("203.0.113.7")), TRUST_LOGIN);
}

TEST_F(TrustFileTest, ExistingFileIsObeyedAndAnUnreadableOneRefusesAll) {
    zvt::spit(file, "trust CLERK from 127.0.0.1\n");
    std::string err;
    ASSERT_TRUE(load_trust_info(base.c_str(), &err)) << err;
    EXPECT_EQ(check_trust("CLERK", ip("127.0.0.1")), TRUST_LOGIN);
    EXPECT_EQ(check_trust("OTHER", ip("127.0.0.1")), TRUST_REFUSED);

    // A trust.ini that cannot be read is no reason to trust everyone.
    std::filesystem::remove(file);
    std::filesystem::create_directory(file);
    EXPECT_FALSE(load_trust_info(base.c_str(), &err));
    EXPECT_NE(err.find("trust.ini"), std::string::npos) << err;
    EXPECT_EQ(check_trust("CLERK", ip("127.0.0.1")), TRUST_REFUSED);
}

}  // namespace
