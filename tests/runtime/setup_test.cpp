// The settings: table, reader, writer, start-up bounds and run-time change.
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <random>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "runtime/dbc.h"
#include "runtime/error.h"
#include "runtime/setup.h"
#include "runtime/upcall.h"
#include "test_files.h"
#include "test_thd.h"

using namespace zv::runtime;

namespace {

// A fresh folder for a test, removed with it.
struct TopDir : zvt::TempDir {
    // An empty path would turn top + "/bin" into a folder at the root of the file system. EXPECT
    // only records the failure, because a fatal ASSERT cannot be used in a constructor.
    TopDir() : zvt::TempDir("zv_setup_") { EXPECT_FALSE(path.empty()); }
};

// Binary mode keeps the \r\n line ends that the tests compare byte for byte. A file that cannot be
// opened gives an empty string, not an error.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Replaces what the file held before. The stream closes on return, so the text is on file before
// the caller goes on to load it.
void spit(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Passes on only the count of assigned entries; the reader's notes and its fatal flag are dropped.
// Tests that check those call read_setups themselves.
int read_text(const std::string& text) { return read_setups(text.data(), text.size()).assigned; }

// The settings are process-wide globals, so they are reset before and after each test to keep one
// test's changes out of the next. thd refers into t, so t must stay declared before it.
struct SetupTest : ::testing::Test {
    TestThd t;
    Thd& thd = t.thd;
    void SetUp() override { reset_setups(); }
    void TearDown() override { reset_setups(); }
    // The row raised by modify_setup, or -1 when it did not raise.
    int raised_row(const char* name, const char* value) {
        // The frame is built outside the try block so that it still exists in the handler, where
        // caught takes the exception before the row is read from thd.err. An unknown key also ends
        // in -1, since modify_setup then returns false and that result is not looked at here.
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

// Walks the whole table once and tells title rows from key rows by their type. A title has an
// empty name and a description; a key must also point to its variable.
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
    // The set drops duplicates, so two keys sharing a name would make it smaller than the number
    // of key rows counted above.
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
    // One number and one text are changed, so the checks after the reset cannot pass merely
    // because the values were never touched.
    g_port = 1;
    g_default_char_set = "UTF8";
    reset_setups();
    EXPECT_EQ(g_port, 5138);
    EXPECT_STREQ(g_default_char_set, "GBK");
}

TEST_F(SetupTest, FindIgnoresCaseAndSkipsTitles) {
    const SetupVar* v = find_setup("PORT");
    ASSERT_NE(v, nullptr);
    // The row must hold the address of the global itself: the reader and modify_setup change a
    // setting through this pointer, and a copy would leave g_port as it was.
    EXPECT_EQ(v->value, &g_port);
    // Title rows carry the empty name, so a lookup that compared names alone would return the
    // first title here instead of null.
    EXPECT_EQ(find_setup(""), nullptr);
    EXPECT_EQ(find_setup("Buffers"), nullptr);
    EXPECT_EQ(find_setup("no_such_key"), nullptr);
    int count = 0;
    // The callback is a plain function pointer, so the lambda captures nothing and reaches the
    // counter through the void pointer argument.
    list_setups([](const SetupVar* var, void* arg) {
        EXPECT_NE(var->type, SETUP_T_TITLE);
        ++*static_cast<int*>(arg);
    }, &count);
    EXPECT_EQ(count, SETUP_KEYS);
}

TEST_F(SetupTest, ReaderRules) {
    // When want is the key's default, such as 5138 for port, the entry must have been left out.
    // The reader keeps port = -7 for bound_setups to correct, but 4294967297 is 2^32 + 1 and would
    // become 1 if cut to 32 bits, so it must be limited to 65535 before it is stored.
    struct Case {
        const char* text;
        const char* key;
        const char* want;  // value as setup_value_text shows it
        const char* note;  // a text the notes hold; "" when there must be none
        bool fatal;
    } cases[] = {
        {"port=6000;", "port", "6000", "", false},
        {"  PORT = 7000 ;  rest of line", "port", "7000", "", false},
        {"port=3\r\n", "port", "3", "", false},
        // A line feed ends an entry, and so does the end of the text.
        {"port=6000\nmax_parallel=4", "port", "6000", "", false},
        {"port=6000\nmax_parallel=4", "max_parallel", "4", "", false},
        {"port=6000", "port", "6000", "", false},
        // Inside quotes '=' and blanks belong to the value, outside only
        // the blanks around it are dropped.
        {"default_char_set = \" a  b \";", "default_char_set", " a  b ", "", false},
        {"compress_cmd_pattern = \"gzip --level=9 -c $file\";", "compress_cmd_pattern", "gzip --level=9 -c $file", "",
         false},
        {"default_char_set = UTF 8 ;", "default_char_set", "UTF 8", "", false},
        {"default_char_set = a=b;", "default_char_set", "a=b", "", false},
        {"default_char_set = \"\";", "default_char_set", "", "", false},
        {"default_char_set = \"ab;cd\";", "default_char_set", "ab", "quoted value of default_char_set is not closed", false},
        {"#port=1;\r\nport=2;", "port", "2", "", false},      // comment line
        {"port=9 # why\r\nport=8", "port", "8", "port is set more than once; 8 replaces", false},
        {"port=;", "port", "5138", "port has no value", false},
        {"no_such_key = 5; port = 11;", "port", "5138", "unknown key 'no_such_key'", false},  // rest of the line skipped
        {"[section]\r\nport = 12;", "port", "12", "'[section]' is not a name = value entry", false},
        {"\xEF\xBB\xBFport = 13", "port", "13", "", false},
        // Numbers: decimal only, anything else stops the start.
        {"port=-7;", "port", "-7", "", false},  // the key's bounds come later
        {"port=abc;", "port", "5138", "port = abc is not a number", true},
        {"port=12abc;", "port", "5138", "port = 12abc is not a number", true},
        {"port=0x10;", "port", "5138", "port = 0x10 is not a number", true},
        {"port=4294967297;", "port", "65535", "port = 4294967297 is out of range (1 to 65535); 65535 is used", false},
        {"lock_num=2147483648;", "lock_num", "2147483647", "is out of range (0 to 2147483647); 2147483647 is used", false},
        {"lock_num=-99999999999999999999;", "lock_num", "0", "; 0 is used", false},
        {"port=2.5;", "port", "2", "port = 2.5 is not a whole number; 2 is used", false},
        {"data_buff_ratio = 2.5e1;", "data_buff_ratio", "25", "", false},
        {"data_buff_ratio = 1e999;", "data_buff_ratio", "1000000", "data_buff_ratio = 1e999 is out of range", false},
        {"data_buff_ratio = nan;", "data_buff_ratio", "3", "is not a number", true},
        // Booleans: TRUE or FALSE in any case; anything else keeps the value.
        {"datafile_use_aio = True;", "datafile_use_aio", "TRUE", "", false},
        {"std_nio = false;", "std_nio", "FALSE", "", false},
        {"datafile_use_aio = yes;", "datafile_use_aio", "FALSE", "datafile_use_aio = yes is neither TRUE nor FALSE; FALSE is used", false},
        {"std_nio = 0;", "std_nio", "TRUE", "std_nio = 0 is neither TRUE nor FALSE; TRUE is used", false},
    };
    for (const Case& c : cases) {
        reset_setups();
        SetupRead r = read_setups(c.text, std::strlen(c.text));
        char got[128];
        // Comparing the shown text lets one table cover numbers, booleans and texts alike.
        setup_value_text(find_setup(c.key), got, sizeof got);
        EXPECT_STREQ(got, c.want) << "text: " << c.text;
        EXPECT_EQ(r.fatal, c.fatal) << "text: " << c.text;
        // An empty note needs its own branch: searching for an empty string succeeds in any text,
        // so find would accept unwanted notes.
        if (*c.note)
            EXPECT_NE(r.notes.find(c.note), std::string::npos) << "text: " << c.text << "\nnotes: " << r.notes;
        else
            EXPECT_EQ(r.notes, "") << "text: " << c.text;
    }
}

TEST_F(SetupTest, ReaderCountsAssignedEntriesAndNotesOverLongOnes) {
    // The unknown key costs only its own line: port and lock_num on either side are still
    // assigned, which makes 2.
    EXPECT_EQ(read_text("port=1;\r\nnope=2;\r\nlock_num=3;\r\n"), 2);
    EXPECT_EQ(g_lock_num, 3);
    // A value over the limit is dropped whole, not cut to 1024 bytes, so the default stays in
    // force and nothing counts as assigned.
    std::string long_value = "default_char_set=" + std::string(5000, 'x') + ";";
    SetupRead r = read_setups(long_value.data(), long_value.size());
    EXPECT_EQ(r.assigned, 0);
    EXPECT_NE(r.notes.find("value of default_char_set is longer than 1024 bytes"), std::string::npos) << r.notes;
    EXPECT_STREQ(g_default_char_set, "GBK");
    // The 300-character name is skipped together with its line, and reading picks up again at port
    // on the next one.
    std::string long_name = std::string(300, 'p') + "=1;\r\nport=5;";
    r = read_setups(long_name.data(), long_name.size());
    EXPECT_EQ(r.assigned, 1);
    EXPECT_NE(r.notes.find("a key name of 300 characters is ignored; a name may be at most 64 characters"),
              std::string::npos) << r.notes;
    EXPECT_EQ(g_port, 5);
}

// Whatever the settings, the file written for them reads back to the same
// settings, without a single note.
TEST_F(SetupTest, WrittenFileReadsBackToTheSameSettings) {
    TopDir dir;
    const std::string top = dir.path;
    ASSERT_EQ(mkdir((top + "/bin").c_str(), 0700), 0);
    // save_setups takes no path, so load_setups has to run first to settle which file is written:
    // SETUP/zovu.ini beside the bin folder given here.
    load_setups((top + "/bin").c_str());
    // The fixed seed gives the same sequence of random numbers on each run, so a failing round can
    // be repeated.
    std::mt19937_64 rng(7);
    // A deque does not move its elements when it grows at the end, so the c_str pointers stored in
    // the settings stay valid. A vector would move the strings, and short ones keep their
    // characters inside the string object.
    std::deque<std::string> texts;  // owns the random texts
    auto randomize = [&] {
        for (const SetupVar& v : g_var) {
            // Title rows match no case and are passed over, as they have no setting to change.
            switch (v.type) {
            // The + 1 makes the upper bound reachable: for port, 1 to 65535, the remainder runs
            // from 0 to 65534 and the result from 1 to 65535. The width is computed in 64 bits
            // because a key such as lock_num has 2147483648 possible values, more than an int32_t
            // can count.
            case SETUP_T_INT:
                *static_cast<int32_t*>(v.value) = static_cast<int32_t>(
                    v.low + static_cast<double>(rng() % (static_cast<uint64_t>(v.high - v.low) + 1)));
                break;
            // Dividing by 1 to 1000 gives small values with long fractions, which read back equal
            // only if the writer keeps enough digits.
            case SETUP_T_REAL:
                *static_cast<double*>(v.value) =
                    std::uniform_real_distribution<double>(v.low, v.high)(rng) / static_cast<double>(1 + rng() % 1000);
                break;
            case SETUP_T_BOOL:
                *static_cast<bool*>(v.value) = rng() % 2;
                break;
            case SETUP_T_TEXT: {
                // Any byte the file can hold, blanks and '=' at either end included.
                static const std::string alphabet = " =\t$-_.,:/\\'abcXYZ019\xE4\xB8\xAD";
                // Lengths run from 0 to 11, so empty texts occur too. The alphabet leaves out the
                // semicolon, '#', the double quote and line ends, which modify_setup refuses in a
                // text value.
                std::string text(rng() % 12, ' ');
                for (char& ch : text) ch = alphabet[rng() % alphabet.size()];
                *static_cast<const char**>(v.value) = texts.emplace_back(text).c_str();
                break;
            }
            }
        }
    };
    for (int round = 0; round < 50; ++round) {
        randomize();
        ASSERT_TRUE(save_setups());
        std::vector<std::string> want;
        for (const SetupVar& v : g_var) {
            char buf[64];
            // The %a format writes a double exactly in hexadecimal, so equal texts mean equal
            // values. A rounded decimal text could hide a lost digit.
            if (v.type == SETUP_T_REAL) std::snprintf(buf, sizeof buf, "%a", *static_cast<double*>(v.value));
            else setup_value_text(&v, buf, sizeof buf);
            want.push_back(buf);
        }
        // The settings are scrambled again before reading back. Otherwise a key missing from the
        // file would still hold its expected value and go unnoticed.
        randomize();
        std::string text = slurp(top + "/SETUP/zovu.ini");
        SetupRead r = read_setups(text.data(), text.size());
        EXPECT_EQ(r.notes, "");
        // Together with the empty notes, which rule out a key set twice, this shows that the file
        // holds an entry for each key.
        EXPECT_EQ(r.assigned, SETUP_KEYS);
        for (size_t i = 0; i < want.size(); ++i) {
            char buf[64];
            if (g_var[i].type == SETUP_T_REAL) std::snprintf(buf, sizeof buf, "%a", *static_cast<double*>(g_var[i].value));
            else setup_value_text(&g_var[i], buf, sizeof buf);
            ASSERT_EQ(want[i], buf) << g_var[i].name << " in round " << round;
        }
    }
}

// Both texts are made to raise a note about a password entry, the first by a quote that is never
// closed, the second by setting the key twice. The note must show *** where another key's value
// would stand.
TEST_F(SetupTest, PasswordKeysNeverShowTheirValues) {
    const char* texts[] = {
        "admin_password = \"Hunter2;\r\n",
        "guest_password = Hunter2;\r\nguest_password = Hunter2;",
    };
    for (const char* text : texts) {
        reset_setups();
        SetupRead r = read_setups(text, std::strlen(text));
        // Without a note the search for the password below would prove nothing, so one must be
        // present first.
        EXPECT_NE(r.notes, "") << text;
        EXPECT_EQ(r.notes.find("Hunter2"), std::string::npos) << r.notes;
        EXPECT_NE(r.notes.find("***"), std::string::npos) << r.notes;
    }
    char shown[16];
    setup_value_text(find_setup("guest_password"), shown, sizeof shown);
    EXPECT_STREQ(shown, "***");
    EXPECT_STREQ(g_guest_password, "Hunter2") << "the value itself is kept";
    reset_setups();
    EXPECT_STREQ(g_admin_password, "ZOVUDB");
    EXPECT_STREQ(g_secadmin_password, "ZOVUSO");
    EXPECT_STREQ(g_auditor_password, "ZOVUAUDITS");
    EXPECT_STREQ(g_guest_password, "ZOVUGUESTS");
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
    // Four bytes leave room for three characters and the terminating zero, so the value text has
    // to be cut to fit the buffer it is given.
    char small[4];
    setup_value_text(find_setup("max_hash_size"), small, sizeof small);
    EXPECT_STREQ(small, "300");
}

// The order of the checks matters. def_parallel is compared with max_parallel as it was read,
// before max_parallel is brought into its own range: with 0 and 1, def_parallel drops to 0 and
// max_parallel then rises to 1. With 500 and 300, def_parallel stays 300 although max_parallel
// ends at 100.
TEST_F(SetupTest, StartUpBoundsInTheirOrder) {
    struct Case {
        const char* text;
        const char* key;
        int want;
        const char* note;  // a text the notes hold; "" when there must be none
    } cases[] = {
        {"max_malloc_once=2000;", "max_malloc_once", 1024, "max_malloc_once = 2000 is out of range (64 to 1024); 1024 is used"},
        {"max_malloc_once=10;", "max_malloc_once", 64, "; 64 is used"},
        {"max_parallel=0;\r\ndef_parallel=1;", "def_parallel", 0, "def_parallel = 1 is more than max_parallel (0); 0 is used"},
        {"max_parallel=0;\r\ndef_parallel=1;", "max_parallel", 1, "max_parallel = 0 is out of range (1 to 100); 1 is used"},
        {"max_parallel=500;\r\ndef_parallel=300;", "max_parallel", 100, "max_parallel = 500"},
        {"max_parallel=500;\r\ndef_parallel=300;", "def_parallel", 300, "max_parallel = 500"},
        {"task_thd_num=1;", "task_thd_num", 5, "task_thd_num = 1"},
        {"task_thd_num=20000;", "task_thd_num", 10000, "task_thd_num = 20000"},
        {"cata_parti_num=1;", "cata_parti_num", 2, "cata_parti_num = 1"},
        {"cata_parti_num=100;", "cata_parti_num", 64, "cata_parti_num = 100"},
        {"dead_lock_chk_delay=-5;", "dead_lock_chk_delay", 0, "dead_lock_chk_delay = -5"},
        {"max_hash_mem=200;", "max_hash_mem", 120, "max_hash_mem = 200 is more than max_sga_mem (120); 120 is used"},
        {"max_hash_mem=200;\r\nmax_sga_mem=0;", "max_hash_mem", 200, ""},
        {"max_sga_mem=-1;", "max_sga_mem", -1, ""},  // no limit
        {"port=0;", "port", 1, "port = 0 is out of range (1 to 65535); 1 is used"},
        {"min_sga_mem=-3;", "min_sga_mem", 0, "min_sga_mem = -3"},
        {"port=65535;", "port", 65535, ""},
    };
    for (const Case& c : cases) {
        reset_setups();
        read_text(c.text);
        std::string notes;
        // read_text has dropped the reader's notes, so this string holds only what bound_setups
        // reports.
        bound_setups(&notes);
        // The cast is valid because the table above lists integer keys only; a key of another type
        // would be read wrongly here.
        EXPECT_EQ(*static_cast<int32_t*>(find_setup(c.key)->value), c.want) << c.text;
        if (*c.note)
            EXPECT_NE(notes.find(c.note), std::string::npos) << c.text << "\nnotes: " << notes;
        else
            EXPECT_EQ(notes, "") << c.text;
    }
}

// An offset becomes signed seconds: gmt-5:30 gives -(5 * 3600 + 30 * 60) = -19800. Minutes may be
// left out after the colon, but without a sign or a colon the result is 0 with no note. The limit
// is 14 hours either way, 50400 seconds, so 14:01 is noted, and so are 60 minutes.
TEST_F(SetupTest, DerivedSettings) {
    struct Case {
        const char* tz;
        int32_t secs;
        bool noted;
    } zones[] = {
        {"GMT+08:00", 28800, false}, {"gmt-5:30", -19800, false}, {"GMT+8:", 28800, false},
        {"UTC+01:00", 3600, false},  {"GMT8", 0, false},          {"GMT+08", 0, false},
        {"GMT+14:00", 50400, false}, {"GMT-14:00", -50400, false},
        // No time zone is this far off: noted, and 0 is used.
        {"GMT+99999999999:00", 0, true}, {"GMT-500000:00", 0, true}, {"GMT+14:01", 0, true}, {"GMT+08:60", 0, true},
    };
    for (const Case& z : zones) {
        reset_setups();
        // Set directly, bypassing the reader. The pointer stays valid because z.tz is a string
        // literal.
        g_default_timezone = z.tz;
        std::string notes;
        bound_setups(&notes);
        EXPECT_EQ(g_sys_timez, z.secs) << z.tz;
        // Only this one note is looked for, and its presence must match noted, so a zone that
        // gives 0 silently is told apart from one that was rejected.
        EXPECT_EQ(notes.find("default_timezone = \"" + std::string(z.tz) + "\" is no time-zone offset") !=
                      std::string::npos,
                  z.noted)
            << z.tz << ": " << notes;
    }
    reset_setups();
    read_text("std_nio=false;\r\ncata_case_sensitive=true;\r\nxlog_write_through=true;\r\n");
    std::string notes;
    bound_setups(&notes);
    EXPECT_EQ(g_max_users, 10000);
    EXPECT_FALSE(g_cata_fold_case);
    // Write-through for the log sets O_DSYNC on the log's open flags alone; the data file flags
    // must stay 0.
    EXPECT_EQ(g_xlog_oflags, O_DSYNC);
    EXPECT_EQ(g_data_oflags, 0);
    // Asynchronous I/O stays on only when the probe succeeds, and then takes
    // a single write-back thread.
    // The probe writes in the working directory; a directory of its own keeps
    // other test processes' probes out of the check below.
    TopDir dir;
    const std::string probe_dir = dir.path;
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // The working directory belongs to the whole process, so it is put back at the end, before dir
    // is removed. Only EXPECT checks stand in between, so a failed one cannot skip that step.
    ASSERT_EQ(chdir(probe_dir.c_str()), 0);
    reset_setups();
    read_text("datafile_use_aio=true;\r\n");
    bound_setups(&notes);
    // Whether the probe succeeds depends on the machine, so both outcomes are accepted, each with
    // its own thread count; 10 is the count when the probe fails.
    if (g_datafile_use_aio) {
        EXPECT_EQ(g_write_back_thd_num, 1);
        EXPECT_EQ(g_data_oflags, O_ASYNC);
    } else {
        EXPECT_EQ(g_write_back_thd_num, 10);
    }
    for (const auto& e : std::filesystem::directory_iterator("."))
        EXPECT_NE(e.path().filename().string().rfind("___zovu_aio_test__", 0), 0u) << "the probe file is removed";
    ASSERT_EQ(chdir(cwd), 0);
}

TEST_F(SetupTest, LoadBoundsAndRewritesTheFile) {
    TopDir dir;
    const std::string top = dir.path;
    ASSERT_EQ(mkdir((top + "/bin").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((top + "/SETUP").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((top + "/etc").c_str(), 0700), 0);
    // The configuration kept elsewhere through a link, readable by others.
    std::string ini = top + "/etc/zovu.ini";
    ASSERT_EQ(symlink(ini.c_str(), (top + "/SETUP/zovu.ini").c_str()), 0);
    spit(ini, "port = 6001;\r\nmax_malloc_once = 2000;\r\ndefault_char_set = \"UTF 8\";\r\n"
              "compress_cmd_pattern = \"gzip -c $file > $compf.gz\";\r\n");
    ASSERT_EQ(chmod(ini.c_str(), 0644), 0);
    load_setups((top + "/bin").c_str());
    struct stat st;
    // lstat looks at the link itself, while the stat below follows it to the target. A rewrite
    // that renamed a new file over the link's path would leave a plain file here.
    ASSERT_EQ(lstat((top + "/SETUP/zovu.ini").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays, its target is rewritten";
    ASSERT_EQ(stat(ini.c_str(), &st), 0);
    // The mode was 0644 before the load. The file also carries the password keys, so the rewrite
    // must narrow it to the owner.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(g_port, 6001);
    EXPECT_EQ(g_max_malloc_once, 1024);
    std::string text = slurp(ini);
    EXPECT_EQ(text.rfind("#_____", 0), 0u);
    EXPECT_NE(text.find(server_banner()), std::string::npos);
    EXPECT_NE(text.find("\r\n#Network listener\r\n"), std::string::npos);
    // The reader ignores the rest of a line after the semicolon, which is why the description can
    // follow the value there.
    EXPECT_NE(text.find("    port = 6001;  TCP port of the client listener\r\n"), std::string::npos);
    // The file must receive the value after bounding, 1024, not the 2000 it held before.
    EXPECT_NE(text.find("    max_malloc_once = 1024;  "), std::string::npos);
    EXPECT_NE(text.find("    std_nio = true;  "), std::string::npos);
    EXPECT_NE(text.find("    data_buff_ratio = 3;  "), std::string::npos);
    EXPECT_NE(text.find("    default_char_set = \"UTF 8\";  "), std::string::npos);

    // A run-time change rewrites the file, whatever the current directory.
    char cwd[4096];
    ASSERT_EQ(getcwd(cwd, sizeof cwd), cwd);
    ASSERT_EQ(chdir("/"), 0);
    EXPECT_TRUE(modify_setup("Port", "6002"));
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_NE(slurp(ini).find("    port = 6002;  "), std::string::npos);
    EXPECT_EQ(g_port, 6002);
    // Only the file itself is left: no temporary file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(top + "/etc"), {}), 1);
    // The rewritten file reads back to the same values.
    reset_setups();
    read_text(text);  // as load_setups wrote it
    EXPECT_EQ(g_port, 6001);
    EXPECT_STREQ(g_default_char_set, "UTF 8");
    EXPECT_STREQ(g_compress_cmd_pattern, "gzip -c $file > $compf.gz");
    EXPECT_EQ(g_max_malloc_once, 1024);

}

// Two sessions changing keys at once: each rewrite of the file is whole, and
// the file ends up holding the values in force. Run under the thread
// sanitizer, this also checks that the changes do not race.
TEST_F(SetupTest, ConcurrentChangesLeaveAWholeFile) {
    TopDir dir;
    const std::string top = dir.path;
    ASSERT_EQ(mkdir((top + "/bin").c_str(), 0700), 0);
    load_setups((top + "/bin").c_str());
    // Switching between 600 characters and one changes the file's length with each rewrite, so a
    // mixed or badly shortened file would lose entries or keep a stale tail. 600 stays under the
    // reader's limit of 1024 bytes.
    const std::string longer(600, 'x');
    std::thread other([&] {
        // The second thread gets a TestThd of its own instead of sharing the fixture's.
        TestThd w(THD_TASK);
        for (int i = 0; i < 200; ++i) modify_setup("default_char_set", i % 2 ? "S" : longer.c_str());
    });
    for (int i = 0; i < 200; ++i) modify_setup("port", i % 2 ? "6001" : "6002");
    other.join();
    // Read only after the join, when no thread changes settings any more, and copied because
    // reset_setups overwrites the globals before the comparison.
    const int32_t port = g_port;
    const std::string cs = g_default_char_set;
    reset_setups();
    EXPECT_EQ(read_text(slurp(top + "/SETUP/zovu.ini")), SETUP_KEYS);
    EXPECT_EQ(g_port, port);
    EXPECT_EQ(g_default_char_set, cs);
}

TEST_F(SetupTest, LoadCreatesAMissingFileWithMode0600) {
    TopDir dir;
    const std::string top = dir.path;
    ASSERT_EQ(mkdir((top + "/bin").c_str(), 0700), 0);
    load_setups((top + "/bin").c_str());
    struct stat st;
    ASSERT_EQ(stat((top + "/SETUP/zovu.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    reset_setups();
    // Port is moved off its default so that 5138 can only come from the file, not from the reset
    // just before.
    g_port = 1;
    read_text(slurp(top + "/SETUP/zovu.ini"));
    EXPECT_EQ(g_port, 5138);
    EXPECT_GE(read_text(slurp(top + "/SETUP/zovu.ini")), SETUP_KEYS);
}

using SetupDeathTest = SetupTest;

TEST_F(SetupDeathTest, UnusableFilesStopWithStatus3) {
    // In this style each death test runs the test program again for the child process, which
    // repeats the body up to the statement under test. The folders made before it are therefore
    // made anew in the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TopDir dir;
    const std::string top = dir.path;
    ASSERT_EQ(mkdir((top + "/bin").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((top + "/SETUP").c_str(), 0700), 0);
    // A directory in place of the file cannot be opened.
    ASSERT_EQ(mkdir((top + "/SETUP/zovu.ini").c_str(), 0700), 0);
    EXPECT_EXIT(load_setups((top + "/bin").c_str()), ::testing::ExitedWithCode(3), "");
    // The folder has to go before a regular file can be written under the same name.
    rmdir((top + "/SETUP/zovu.ini").c_str());
    // A number key whose value is no number.
    spit(top + "/SETUP/zovu.ini", "port = 12abc\n");
    EXPECT_EXIT(load_setups((top + "/bin").c_str()), ::testing::ExitedWithCode(3), "");
}

TEST_F(SetupTest, RunTimeChangeChecks) {
    // No key: false, for SET to raise its own error.
    EXPECT_FALSE(modify_setup("no_such_key", "1"));
    // Without a session (start-up, internal work) any key may change.
    EXPECT_TRUE(modify_setup("MAX_MALLOC_ONCE", "100"));
    EXPECT_EQ(g_max_malloc_once, 100);
    EXPECT_TRUE(modify_setup("std_nio", "false"));
    EXPECT_FALSE(g_std_nio);

    // A row of -1 means that the change was accepted. Run-time changes are stricter than the file:
    // 2.5 for port is refused here, while the reader takes it as 2, and max_malloc_once = 5 is
    // refused, while start-up raises it to 64. The refused characters in texts have a meaning in
    // the file, where a semicolon ends an entry even inside quotes.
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
        // A value of another type, or outside the key's bounds, is refused.
        {"max_malloc_once", "5", ERR_PARAM},
        {"port", "65536", ERR_PARAM},
        {"port", "12abc", ERR_PARAM},
        {"port", "2.5", ERR_PARAM},
        {"port", "", ERR_PARAM},
        {"std_nio", "yes", ERR_PARAM},
        {"data_buff_ratio", "-1", ERR_PARAM},
        {"data_buff_ratio", "1e999", ERR_PARAM},
        {"data_buff_ratio", "0.25", -1},
    };
    // There is no reset between the cases, so the accepted values stay in force and the checks
    // below also show that refused ones changed nothing.
    for (const Case& c : cases) EXPECT_EQ(raised_row(c.key, c.value), c.row) << c.key << "=" << c.value;
    // The command patterns can be set in the file, as ReaderRules shows, but both attempts at run
    // time are refused.
    EXPECT_STREQ(g_compress_cmd_pattern, "tar -czPf $compf.tar.gz --transform=s,.*/,, $file");
    EXPECT_STREQ(g_default_char_set, "UTF 8");
    EXPECT_EQ(g_max_malloc_once, 100);
    EXPECT_EQ(g_port, 5138);
    EXPECT_TRUE(g_std_nio == false);
    // An exact comparison is fine because 0.25 has an exact binary form.
    EXPECT_EQ(g_data_buff_ratio, 0.25);
}

// A change runs the key's registered action on the new value, and again on
// the old one when the file cannot be rewritten.
TEST_F(SetupTest, RunTimeChangeRunsTheKeysAction) {
    // Static because the action is a plain function pointer and its lambda cannot capture a local.
    // It is cleared first in case the test runs more than once in a process.
    static std::vector<int32_t> seen;
    seen.clear();
    set_setup_action("max_malloc_once", [](const SetupVar* v) { seen.push_back(*static_cast<int32_t*>(v->value)); });
    TopDir dir;
    const std::string top = dir.path;
    ASSERT_EQ(mkdir((top + "/bin").c_str(), 0700), 0);
    load_setups((top + "/bin").c_str());
    EXPECT_TRUE(modify_setup("max_malloc_once", "100"));
    // Exactly one entry: load_setups ran after the action was registered and did not call it.
    EXPECT_EQ(seen, std::vector<int32_t>{100});
    ASSERT_TRUE(dir.remove());  // the rewrite has nowhere to go
    EXPECT_EQ(raised_row("max_malloc_once", "200"), ERR_PARAM);
    // The first change adds 100. The second adds 200 when the new value is applied, then 100 again
    // when the failed rewrite puts the old one back.
    EXPECT_EQ(seen, (std::vector<int32_t>{100, 200, 100}));
    EXPECT_EQ(g_max_malloc_once, 100);
    EXPECT_STREQ(thd.err.text, "invalid setting: zovu.ini could not be rewritten (No such file or directory)");
    // Removes the action so that later tests in this process do not run it.
    set_setup_action("max_malloc_once", nullptr);
}

TEST_F(SetupTest, RunTimeChangeNeedsThePrivilege) {
    DBC session{};
    // Attaching a session is what brings in the privilege check; the tests above change keys
    // without one.
    thd.session = &session;
    thd.db_id = 7;
    session.login_user_id = 5;
    // With no authorization function installed, an ordinary user is refused, not let through. The
    // value 1 is within port's bounds, so the refusal can only come from the privilege.
    g_catalog_up.setup_auth = nullptr;
    EXPECT_EQ(raised_row("port", "1"), ERR_NO_AUTH);
    EXPECT_EQ(g_port, 5138);

    // Static so that the lambda, which has to convert to a plain function pointer, can use them
    // without capturing.
    static uint32_t asked_db, asked_user;
    static bool allow;
    g_catalog_up.setup_auth = [](uint32_t db, uint32_t user) {
        asked_db = db;
        asked_user = user;
        return allow;
    };
    allow = false;
    EXPECT_EQ(raised_row("port", "1"), ERR_NO_AUTH);
    // The database comes from the Thd and the user from the session; the distinct values 7 and 5
    // would reveal swapped arguments.
    EXPECT_EQ(asked_db, 7u);
    EXPECT_EQ(asked_user, 5u);
    allow = true;
    EXPECT_EQ(raised_row("port", "2"), -1);
    EXPECT_EQ(g_port, 2);

    // The system user 1 is never asked.
    g_catalog_up.setup_auth = nullptr;
    // With the function removed again, user 5 would be refused as above, so success here shows
    // that user 1 passes without it.
    session.login_user_id = 1;
    EXPECT_EQ(raised_row("port", "3"), -1);
    EXPECT_EQ(g_port, 3);
    // session is a local that ends with this body, while the fixture's Thd lives on through
    // TearDown, so the pointer must not stay behind.
    thd.session = nullptr;
}

}  // namespace
