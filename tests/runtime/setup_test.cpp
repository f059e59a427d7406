// The settings: table, reader, writer, start-up bounds and run-time change.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>

#include "runtime/dbc.h"
#include "runtime/error.h"
#include "runtime/setup.h"
#include "runtime/upcall.h"
#include "test_thd.h"

namespace {

std::string make_temp_dir() {
    char tmpl[] = "/tmp/zv_setup_XXXXXX";
    const char* d = mkdtemp(tmpl);
    EXPECT_NE(d, nullptr);
    return d ? d : "";
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void spit(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

int read_text(const std::string& text) { return read_setups(text.data(), text.size()); }

struct SetupTest : ::testing::Test {
    TestThd t;
    Thd& thd = t.thd;
    void SetUp() override { reset_setups(); }
    void TearDown() override { reset_setups(); }
    // The row raised by modify_setup, or -1 when it did not raise.
    int raised_row(const char* name, const char* value) {
        ExFrame fr;
        try {
            modify_setup(name, value);
        } catch (const RkError& e) {
            fr.caught(e);
            return thd.err.row;
        }
        return -1;
    }
};

TEST_F(SetupTest, TableHoldsTenSectionsAndUniqueKeys) {
    int titles = 0, keys = 0;
    std::set<std::string> names;
    for (const SetupVar& v : g_var) {
        ASSERT_NE(v.descri, nullptr);
        EXPECT_GT(std::strlen(v.descri), 0u);
        if (v.type == SETUP_T_TITLE) {
            ++titles;
            EXPECT_STREQ(v.name, "");
            continue;
        }
        ++keys;
        EXPECT_NE(v.value, nullptr);
        names.insert(v.name);
    }
    EXPECT_EQ(titles, 10);
    EXPECT_EQ(keys, SETUP_KEYS);
    EXPECT_EQ(names.size(), static_cast<size_t>(SETUP_KEYS));
    EXPECT_EQ(g_var[0].type, SETUP_T_TITLE);
    EXPECT_STREQ(g_var[SETUP_ROWS - 1].name, "test_model");
}

TEST_F(SetupTest, DefaultsAreTheCompiledInValues) {
    EXPECT_EQ(g_port, 5138);
    EXPECT_TRUE(g_std_nio);
    EXPECT_DOUBLE_EQ(g_data_buff_ratio, 3.0);
    EXPECT_STREQ(g_default_timezone, "GMT+08:00");
    EXPECT_STREQ(g_compress_cmd_pattern, "tar -czPf $compf.tar.gz --transform=s,.*/,, $file");
    EXPECT_EQ(g_g_max_loop_num, 100000);
    EXPECT_TRUE(g_def_strictly_commit);
    EXPECT_EQ(g_cata_parti_num, 4);
    EXPECT_FALSE(g_test_model);
    g_port = 1;
    g_default_char_set = "UTF8";
    reset_setups();
    EXPECT_EQ(g_port, 5138);
    EXPECT_STREQ(g_default_char_set, "GBK");
}

TEST_F(SetupTest, FindIgnoresCaseAndSkipsTitles) {
    const SetupVar* v = find_setup("PORT");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->value, &g_port);
    EXPECT_EQ(find_setup(""), nullptr);
    EXPECT_EQ(find_setup("Buffers"), nullptr);
    EXPECT_EQ(find_setup("no_such_key"), nullptr);
    int count = 0;
    list_setups([](const SetupVar* var, void* arg) {
        EXPECT_NE(var->type, SETUP_T_TITLE);
        ++*static_cast<int*>(arg);
    }, &count);
    EXPECT_EQ(count, SETUP_KEYS);
}

TEST_F(SetupTest, ReaderRules) {
    struct Case {
        const char* text;
        const char* key;
        const char* want;  // value as setup_value_text shows it
    } cases[] = {
        {"port=6000;", "port", "6000"},
        {"  PORT = 7000 ;  rest of line", "port", "7000"},
        {"port=3\r\n", "port", "3"},
        // A line feed is an ordinary byte and a second '=' restarts the value.
        {"port=6000\nmax_parallel=4;", "port", "4"},
        {"port=6000\nmax_parallel=4;", "max_parallel", "2"},
        {"default_char_set = \" a  b \";", "default_char_set", " a  b "},
        {"default_char_set = \"ab;cd\";", "default_char_set", "ab"},
        {"datafile_use_aio = yes;", "datafile_use_aio", "FALSE"},
        {"datafile_use_aio = True;", "datafile_use_aio", "TRUE"},
        {"std_nio = 1;", "std_nio", "FALSE"},
        {"port=6000", "port", "5138"},             // no terminator: dropped
        {"#port=1;\r\nport=2;", "port", "2"},      // comment line
        {"port=9 # why\r\nport=8", "port", "9"},   // '#' ends, the rest of the line is skipped
        {"port=;", "port", "5138"},                // empty value: not assigned
        {"port=abc;", "port", "0"},
        {"port=12abc;", "port", "12"},
        {"port=-7;", "port", "-7"},
        {"port=4294967297;", "port", "1"},         // cut to 32 bits
        {"data_buff_ratio = 2.5e1;", "data_buff_ratio", "25"},
        {"no_such_key = 5; port = 11;", "port", "5138"},  // the rest of the line after ';' is skipped
        {"[section]\r\nport = 12;", "port", "12"},
    };
    for (const Case& c : cases) {
        reset_setups();
        read_text(c.text);
        char got[128];
        setup_value_text(find_setup(c.key), got, sizeof got);
        EXPECT_STREQ(got, c.want) << "text: " << c.text;
    }
}

TEST_F(SetupTest, ReaderCountsAssignedEntriesAndIgnoresOverLongOnes) {
    EXPECT_EQ(read_text("port=1;\r\nnope=2;\r\nlock_num=3;\r\n"), 2);
    EXPECT_EQ(g_lock_num, 3);
    std::string long_value = "default_char_set=" + std::string(5000, 'x') + ";";
    EXPECT_EQ(read_text(long_value), 0);
    EXPECT_STREQ(g_default_char_set, "GBK");
    std::string long_name = std::string(300, 'p') + "=1;\r\nport=5;";
    EXPECT_EQ(read_text(long_name), 1);
    EXPECT_EQ(g_port, 5);
}

TEST_F(SetupTest, ValueTextsAndTypeNames) {
    struct Case {
        const char* key;
        const char* type;
        const char* value;
    } cases[] = {
        {"port", "INTEGER", "5138"},
        {"std_nio", "BOOL", "TRUE"},
        {"data_buff_ratio", "REAL", "3"},
        {"default_timezone", "STRING", "GMT+08:00"},
    };
    for (const Case& c : cases) {
        const SetupVar* v = find_setup(c.key);
        char buf[64];
        setup_value_text(v, buf, sizeof buf);
        EXPECT_STREQ(setup_type_name(v), c.type);
        EXPECT_STREQ(buf, c.value);
    }
    EXPECT_STREQ(setup_type_name(&g_var[0]), "TITLE");
    char small[4];
    setup_value_text(find_setup("max_hash_size"), small, sizeof small);
    EXPECT_STREQ(small, "300");
}

TEST_F(SetupTest, StartUpBoundsInTheirOrder) {
    struct Case {
        const char* text;
        const char* key;
        int want;
    } cases[] = {
        {"max_malloc_once=2000;", "max_malloc_once", 1024},
        {"max_malloc_once=10;", "max_malloc_once", 64},
        {"max_parallel=0;\r\ndef_parallel=1;", "def_parallel", 0},
        {"max_parallel=0;\r\ndef_parallel=1;", "max_parallel", 1},
        {"max_parallel=500;\r\ndef_parallel=300;", "max_parallel", 100},
        {"max_parallel=500;\r\ndef_parallel=300;", "def_parallel", 300},
        {"task_thd_num=1;", "task_thd_num", 5},
        {"cata_parti_num=1;", "cata_parti_num", 2},
        {"cata_parti_num=100;", "cata_parti_num", 64},
        {"dead_lock_chk_delay=-5;", "dead_lock_chk_delay", 0},
        {"max_hash_mem=200;", "max_hash_mem", 120},
        {"max_hash_mem=200;\r\nmax_sga_mem=0;", "max_hash_mem", 200},
        {"port=-1;", "port", -1},
    };
    for (const Case& c : cases) {
        reset_setups();
        read_text(c.text);
        bound_setups();
        EXPECT_EQ(*static_cast<int32_t*>(find_setup(c.key)->value), c.want) << c.text;
    }
}

TEST_F(SetupTest, DerivedSettings) {
    struct Case {
        const char* tz;
        int32_t secs;
    } zones[] = {
        {"GMT+08:00", 28800}, {"gmt-5:30", -19800}, {"GMT+8:", 28800},
        {"UTC+01:00", 3600},  {"GMT8", 0},          {"GMT+08", 0},
        {"GMT+99999999999:00", 0},
    };
    for (const Case& z : zones) {
        reset_setups();
        g_default_timezone = z.tz;
        bound_setups();
        EXPECT_EQ(g_sys_timez, z.secs) << z.tz;
    }
    reset_setups();
    read_text("std_nio=false;\r\ncata_case_sensitive=true;\r\nxlog_write_through=true;\r\n");
    bound_setups();
    EXPECT_EQ(g_max_users, 10000);
    EXPECT_FALSE(g_cata_fold_case);
    EXPECT_EQ(g_xlog_oflags, O_DSYNC);
    EXPECT_EQ(g_data_oflags, 0);
    // Asynchronous I/O stays on only when the probe succeeds, and then takes
    // a single write-back thread.
    reset_setups();
    read_text("datafile_use_aio=true;\r\n");
    bound_setups();
    if (g_datafile_use_aio) {
        EXPECT_EQ(g_write_back_thd_num, 1);
        EXPECT_EQ(g_data_oflags, O_ASYNC);
    } else {
        EXPECT_EQ(g_write_back_thd_num, 10);
    }
    struct stat st;
    EXPECT_NE(stat("./___zovu_aio_test__", &st), 0) << "the probe file is removed";
}

TEST_F(SetupTest, LoadCreatesLocksBoundsAndRewritesTheFile) {
    std::string top = make_temp_dir();
    ASSERT_EQ(mkdir((top + "/bin").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((top + "/SETUP").c_str(), 0700), 0);
    std::string ini = top + "/SETUP/zovu.ini";
    spit(ini, "port = 6001;\r\nmax_malloc_once = 2000;\r\ndefault_char_set = \"UTF 8\";\r\n"
              "compress_cmd_pattern = \"gzip -c $file > $compf.gz\";\r\n");
    load_setups((top + "/bin").c_str());
    EXPECT_EQ(g_port, 6001);
    EXPECT_EQ(g_max_malloc_once, 1024);
    std::string text = slurp(ini);
    EXPECT_EQ(text.rfind("#_____", 0), 0u);
    EXPECT_NE(text.find(server_banner()), std::string::npos);
    EXPECT_NE(text.find("\r\n#Network listener\r\n"), std::string::npos);
    EXPECT_NE(text.find("    port = 6001;  TCP port of the client listener\r\n"), std::string::npos);
    EXPECT_NE(text.find("    max_malloc_once = 1024;  "), std::string::npos);
    EXPECT_NE(text.find("    std_nio = true;  "), std::string::npos);
    EXPECT_NE(text.find("    data_buff_ratio = 3;  "), std::string::npos);
    EXPECT_NE(text.find("    default_char_set = \"UTF 8\";  "), std::string::npos);

    // The rewritten file reads back to the same values.
    reset_setups();
    read_text(text);
    EXPECT_EQ(g_port, 6001);
    EXPECT_STREQ(g_default_char_set, "UTF 8");
    EXPECT_STREQ(g_compress_cmd_pattern, "gzip -c $file > $compf.gz");
    EXPECT_EQ(g_max_malloc_once, 1024);

    // A run-time change rewrites the file through the open descriptor.
    EXPECT_TRUE(modify_setup("Port", "6002"));
    EXPECT_NE(slurp(ini).find("    port = 6002;  "), std::string::npos);
    EXPECT_EQ(g_port, 6002);
    std::system(("rm -rf " + top).c_str());
}

// Two sessions changing keys at once: each rewrite of the file is whole, and
// the file ends up holding the values in force. Run under the thread
// sanitizer, this also checks that the changes do not race.
TEST_F(SetupTest, ConcurrentChangesLeaveAWholeFile) {
    std::string top = make_temp_dir();
    ASSERT_EQ(mkdir((top + "/bin").c_str(), 0700), 0);
    load_setups((top + "/bin").c_str());
    const std::string longer(600, 'x');
    std::thread other([&] {
        TestThd w(THD_TASK);
        for (int i = 0; i < 200; ++i) modify_setup("default_char_set", i % 2 ? "S" : longer.c_str());
    });
    for (int i = 0; i < 200; ++i) modify_setup("port", i % 2 ? "6001" : "6002");
    other.join();
    const int32_t port = g_port;
    const std::string cs = g_default_char_set;
    reset_setups();
    EXPECT_EQ(read_text(slurp(top + "/SETUP/zovu.ini")), SETUP_KEYS);
    EXPECT_EQ(g_port, port);
    EXPECT_EQ(g_default_char_set, cs);
    std::system(("rm -rf " + top).c_str());
}

TEST_F(SetupTest, LoadCreatesAMissingFileWithMode0600) {
    std::string top = make_temp_dir();
    ASSERT_EQ(mkdir((top + "/bin").c_str(), 0700), 0);
    load_setups((top + "/bin").c_str());
    struct stat st;
    ASSERT_EQ(stat((top + "/SETUP/zovu.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    reset_setups();
    g_port = 1;
    read_text(slurp(top + "/SETUP/zovu.ini"));
    EXPECT_EQ(g_port, 5138);
    EXPECT_GE(read_text(slurp(top + "/SETUP/zovu.ini")), SETUP_KEYS);
    std::system(("rm -rf " + top).c_str());
}

using SetupDeathTest = SetupTest;

TEST_F(SetupDeathTest, UnusableFilesStopWithStatus3) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::string top = make_temp_dir();
    ASSERT_EQ(mkdir((top + "/bin").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((top + "/SETUP").c_str(), 0700), 0);
    // A directory in place of the file cannot be opened.
    ASSERT_EQ(mkdir((top + "/SETUP/zovu.ini").c_str(), 0700), 0);
    EXPECT_EXIT(load_setups((top + "/bin").c_str()), ::testing::ExitedWithCode(3), "");
    rmdir((top + "/SETUP/zovu.ini").c_str());
    // A value that would break the file when written back.
    spit(top + "/SETUP/zovu.ini", "default_char_set = \"GB\nK\";\r\n");
    EXPECT_EXIT(load_setups((top + "/bin").c_str()), ::testing::ExitedWithCode(3), "");
    std::system(("rm -rf " + top).c_str());
}

TEST_F(SetupTest, RunTimeChangeChecks) {
    // No key: false, for SET to raise its own error.
    EXPECT_FALSE(modify_setup("no_such_key", "1"));
    // Without a session (start-up, internal work) any key may change; bounds
    // are not applied at run time.
    EXPECT_TRUE(modify_setup("MAX_MALLOC_ONCE", "5"));
    EXPECT_EQ(g_max_malloc_once, 5);
    EXPECT_TRUE(modify_setup("std_nio", "false"));
    EXPECT_FALSE(g_std_nio);

    struct Case {
        const char* key;
        const char* value;
        int row;
    } cases[] = {
        {"compress_cmd_pattern", "rm -rf /", ERR_PARAM},
        {"decompress_cmd_pattern", "x", ERR_PARAM},
        {"default_char_set", "a;b", ERR_PARAM},
        {"default_char_set", "a#b", ERR_PARAM},
        {"default_char_set", "a\"b", ERR_PARAM},
        {"default_char_set", "a\nb", ERR_PARAM},
        {"default_char_set", "a\rb", ERR_PARAM},
        {"default_char_set", "UTF 8", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(raised_row(c.key, c.value), c.row) << c.key << "=" << c.value;
    EXPECT_STREQ(g_compress_cmd_pattern, "tar -czPf $compf.tar.gz --transform=s,.*/,, $file");
    EXPECT_STREQ(g_default_char_set, "UTF 8");
}

TEST_F(SetupTest, RunTimeChangeNeedsThePrivilege) {
    DBC session{};
    thd.session = &session;
    thd.db_id = 7;
    session.login_user_id = 5;
    g_catalog_up.setup_auth = nullptr;
    EXPECT_EQ(raised_row("port", "1"), ERR_NO_AUTH);
    EXPECT_EQ(g_port, 5138);

    static uint32_t asked_db, asked_user;
    static bool allow;
    g_catalog_up.setup_auth = [](uint32_t db, uint32_t user) {
        asked_db = db;
        asked_user = user;
        return allow;
    };
    allow = false;
    EXPECT_EQ(raised_row("port", "1"), ERR_NO_AUTH);
    EXPECT_EQ(asked_db, 7u);
    EXPECT_EQ(asked_user, 5u);
    allow = true;
    EXPECT_EQ(raised_row("port", "2"), -1);
    EXPECT_EQ(g_port, 2);

    // The system user 1 is never asked.
    g_catalog_up.setup_auth = nullptr;
    session.login_user_id = 1;
    EXPECT_EQ(raised_row("port", "3"), -1);
    EXPECT_EQ(g_port, 3);
    thd.session = nullptr;
}

}  // namespace
