// The file and message functions called through the registry: the
// administrator right first, protected system files, and paths confined to
// the mounted directories whatever ".." or links they hold.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "catalog/builtin/bi_rights.h"
#include "registry_util.h"
#include "runtime/thd.h"
#include "storage/file/mount.h"
#include "test_files.h"

using namespace zv::catalog;

namespace {

namespace fs = std::filesystem;

// Runs the file functions and SEND_MSG by name, as the registry resolves them, against a temporary
// directory mounted as /DATA. A file named outside lies beside the mounted directory, and tests
// check that it survives attempts to reach it through "..", links and absolute paths. The helper
// call reports the error row raised, while truth also requires that nothing was raised and returns
// the boolean, which separates a refusal by error from a plain false. The administrator hook reads
// this flag, set again in SetUp for each test.
bool admin;

class BuiltinFile : public RegistryTest {
protected:
    std::string top, data, outside;

    void SetUp() override {
        char tmpl[] = "/tmp/zv_bi_file_XXXXXX";
        ASSERT_TRUE(::mkdtemp(tmpl));
        top = tmpl;
        data = top + "/data";
        outside = top + "/outside";
        fs::create_directories(top + "/SETUP");
        fs::create_directories(top + "/bin");
        fs::create_directories(data);
        std::ofstream(top + "/SETUP/mount.ini") << "/DATA " << data << "\n";
        std::string why;
        ASSERT_TRUE(load_mount_info((top + "/bin").c_str(), &why)) << why;
        put(outside, "keep");
        admin = true;
        g_builtin_rights.is_admin = [] { return admin; };
    }
    void TearDown() override {
        g_builtin_rights = {};
        fs::remove_all(top);
    }

    static void put(const std::string& path, const std::string& bytes) { std::ofstream(path) << bytes; }

    // Calls the function of that name over CHAR arguments (null: NULL);
    // the row raised, or -1.
    int call(const char* name, std::vector<const char*> args, Cell& out) {
        List* types = nullptr;
        // The cells start zeroed and a null argument leaves its cell that way, which is how NULL
        // is passed. Its type is still appended, so the lookup sees the full argument count.
        std::vector<ZVVar> cells(args.size());
        for (size_t i = 0; i < args.size(); ++i) {
            types = lappend(types, SysTypeChar);
            if (args[i]) SetStrVar(&cells[i], args[i], static_cast<uint32_t>(std::strlen(args[i])));
        }
        const Method* m = get_method(name, types);
        EXPECT_NE(m, nullptr) << name;
        if (!m) return -2;
        return raised_row([&] { m->fn(cells.data(), &out.c); });
    }
    uint8_t truth(const char* name, std::vector<const char*> args) {
        Cell out;
        EXPECT_EQ(call(name, args, out), -1) << name;
        return var_truth(&out.c);
    }
};

TEST_F(BuiltinFile, PrivilegedFunctionsNeedTheAdministratorFirst) {
    const char* privileged[] = {"OS_PATH", "FILELEN", "DROP_FILE", "DROP_OS_FILE", "SEND_MSG", "WRITE_MSG"};
    const char* with_two[] = {"RENAME_FILE", "RENAME_OS_FILE"};
    for (bool bound : {false, true}) {
        // The unary plus turns the lambda into a plain function pointer, giving the conditional a
        // common type with nullptr. The first round has no hook and the second one that refuses;
        // both must end in ERR_NO_AUTH.
        g_builtin_rights.is_admin = bound ? +[] { return false; } : nullptr;
        Cell out;
        // The arguments are all NULL, so the error also shows that the right is checked before
        // NULL is handled.
        for (const char* f : privileged) EXPECT_EQ(call(f, {nullptr}, out), ERR_NO_AUTH) << f;
        for (const char* f : with_two) EXPECT_EQ(call(f, {nullptr, nullptr}, out), ERR_NO_AUTH) << f;
    }
    // The tests of existence need no right.
    EXPECT_EQ(truth("FILE_EXISTS", {nullptr}), BOOL_FALSE);
}

TEST_F(BuiltinFile, SystemFilesAreRefusedInAnyCase) {
    put(data + "/x.Dbf", "d");
    Cell out;
    // Only x.Dbf was created, so the refusal goes by the path's text and not by what is on disk.
    // In a.log/b the protected ending belongs to a directory in the middle of the path.
    for (const char* path : {"/DATA/x.Dbf", "/DATA/a.log/b", "/DATA/c.ctl"})
        EXPECT_EQ(call("DROP_FILE", {path}, out), ERR_SYS_FILE_PROTECTED) << path;
    // Here the source is an ordinary name and the target alone is protected, so both ends of a
    // rename are checked.
    EXPECT_EQ(call("RENAME_FILE", {"/DATA/x", "/DATA/y.DBF"}, out), ERR_SYS_FILE_PROTECTED);
    EXPECT_EQ(call("DROP_OS_FILE", {(data + "/x.Dbf").c_str()}, out), ERR_SYS_FILE_PROTECTED);
    EXPECT_TRUE(fs::exists(data + "/x.Dbf"));
}

// The lock file of a database directory keeps a second server off its
// files: it is not dropped, moved or replaced, nor is the directory moved.
TEST_F(BuiltinFile, LockFilesAndTheirDirectoriesAreRefused) {
    put(data + "/zovu.lock", "");
    put(data + "/other", "o");
    fs::create_directories(data + "/sub");
    const std::string lock_os = data + "/zovu.lock";
    // The lock is tried as the source and as the target of a rename, and through sub/.., which
    // leads back to it. The last two cases name the directory that holds it, since moving that
    // would carry the lock away.
    const struct {
        const char* name;
        std::vector<std::string> args;
    } cases[] = {
        {"DROP_FILE", {"/DATA/zovu.lock"}},
        {"DROP_FILE", {"/DATA/sub/../zovu.lock"}},
        {"DROP_OS_FILE", {lock_os}},
        {"RENAME_FILE", {"/DATA/zovu.lock", "/DATA/moved"}},
        {"RENAME_FILE", {"/DATA/other", "/DATA/zovu.lock"}},
        {"RENAME_OS_FILE", {lock_os, data + "/moved"}},
        {"RENAME_OS_FILE", {data, data + "/sub/moved"}},
        {"DROP_OS_FILE", {data}},
    };
    for (const auto& c : cases) {
        std::vector<const char*> args;
        for (const std::string& a : c.args) args.push_back(a.c_str());
        Cell out;
        EXPECT_EQ(call(c.name, args, out), ERR_SYS_FILE_PROTECTED) << c.name << " " << c.args[0];
    }
    EXPECT_TRUE(fs::exists(data + "/zovu.lock"));
    // The refused rename onto the lock must also leave its source in place with its contents.
    EXPECT_EQ(zvt::slurp(data + "/other"), "o");
}

TEST_F(BuiltinFile, PathsStayInsideTheMountedDirectories) {
    fs::create_symlink(outside, data + "/link");
    fs::create_directories(data + "/sub");
    // From data/sub, two steps up reach the parent of the mounted directory, so this names the
    // outside file although the text begins with the mounted path.
    const std::string escape_os = data + "/sub/../../outside";
    // These give false without raising, even where the target exists: /DATA/../.. is a real
    // directory and the link points to a real file. A caller therefore cannot tell a refused path
    // from an absent one.
    const struct {
        const char* name;
        std::vector<std::string> args;
    } refused[] = {
        {"DROP_FILE", {"/DATA/../outside"}},
        {"DROP_FILE", {"/DATA/sub/../../outside"}},
        {"DROP_OS_FILE", {outside}},
        {"DROP_OS_FILE", {escape_os}},
        {"RENAME_OS_FILE", {outside, data + "/taken"}},
        {"RENAME_FILE", {"/DATA/link", "/DATA/../moved"}},
        {"FILE_EXISTS", {"/DATA/link"}},
        {"FILE_EXISTS", {"/DATA/../outside"}},
        {"OS_FILE_EXISTS", {outside}},
        {"OS_FILE_EXISTS", {data + "/link"}},
        {"DIR_EXISTS", {"/DATA/../.."}},
        {"DIR_EXISTS", {"/NOPE"}},
    };
    for (const auto& c : refused) {
        std::vector<const char*> args;
        for (const std::string& a : c.args) args.push_back(a.c_str());
        EXPECT_EQ(truth(c.name, args), BOOL_FALSE) << c.name << " " << c.args[0];
    }
    Cell out;
    // Functions that return a value, not a truth, answer a path outside the mounts with NULL and
    // raise nothing.
    EXPECT_EQ(call("FILELEN", {"/DATA/link"}, out), -1);
    EXPECT_TRUE(var_is_null(&out.c));
    EXPECT_EQ(call("OS_PATH", {"/DATA/../outside"}, out), -1);
    EXPECT_TRUE(var_is_null(&out.c));
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_FALSE(fs::exists(data + "/taken"));
    EXPECT_FALSE(fs::exists(top + "/moved"));
    // Dropping the link removes the link, not what it points to.
    EXPECT_EQ(truth("DROP_FILE", {"/DATA/link"}), BOOL_TRUE);
    EXPECT_TRUE(fs::exists(outside));
}

TEST_F(BuiltinFile, InsideTheMountsTheFunctionsDoTheirWork) {
    put(data + "/f", "12345");
    put(data + "/empty", "");
    Cell out;
    // The mount is declared as /DATA, so this lower-case path also shows that mount names match in
    // any case.
    EXPECT_EQ(call("FILELEN", {"/data/f"}, out), -1);
    EXPECT_EQ(var_get<int64_t>(&out.c), 5);
    EXPECT_EQ(call("FILELEN", {"/DATA/empty"}, out), -1);
    // An empty file has length 0, while the missing one below gives NULL.
    EXPECT_EQ(var_get<int64_t>(&out.c), 0);
    EXPECT_EQ(call("FILELEN", {"/DATA/missing"}, out), -1);
    EXPECT_TRUE(var_is_null(&out.c));
    EXPECT_EQ(call("OS_PATH", {"/DATA/f"}, out), -1);
    // The expected path goes through canonical because OS_PATH returns the mounted directory with
    // its links resolved.
    EXPECT_EQ(out.text(), fs::canonical(data).string() + "/f");
    EXPECT_EQ(truth("FILE_EXISTS", {"/DATA/f"}), BOOL_TRUE);
    EXPECT_EQ(truth("OS_FILE_EXISTS", {(data + "/f").c_str()}), BOOL_TRUE);
    // Nothing creates notyet, yet the answer is true, whereas a path under no mount gives false in
    // the test above.
    EXPECT_EQ(truth("DIR_EXISTS", {"/DATA/notyet"}), BOOL_TRUE);
    EXPECT_EQ(truth("RENAME_FILE", {"/DATA/f", "/DATA/g"}), BOOL_TRUE);
    EXPECT_TRUE(fs::exists(data + "/g"));
    EXPECT_EQ(truth("RENAME_OS_FILE", {(data + "/g").c_str(), (data + "/h").c_str()}), BOOL_TRUE);
    // A NULL target gives false and must leave h in place, because the next step drops it. The one
    // file goes from f to g to h, so these steps depend on their order.
    EXPECT_EQ(truth("RENAME_FILE", {"/DATA/h", nullptr}), BOOL_FALSE);
    EXPECT_EQ(truth("DROP_FILE", {"/DATA/h"}), BOOL_TRUE);
    EXPECT_FALSE(fs::exists(data + "/h"));
    EXPECT_EQ(truth("DROP_FILE", {"/DATA/h"}), BOOL_FALSE);
    EXPECT_EQ(truth("DROP_OS_FILE", {(data + "/empty").c_str()}), BOOL_TRUE);
    EXPECT_EQ(truth("DROP_FILE", {nullptr}), BOOL_FALSE);
}

TEST_F(BuiltinFile, SendMsgReachesTheClientAtOnce) {
    struct Out {
        // Must stay the first member: the callbacks receive a DBC pointer and cast it back to Out.
        DBC dbc{};
        std::string bytes;
        int flushes = 0;
    } s;
    // The second slot collects the bytes written and the fifth counts flushes. The other slots are
    // null, so SEND_MSG must get by without them.
    static const DBCOps ops = {
        nullptr,
        [](DBC* d, const void* b, uint32_t n) { reinterpret_cast<Out*>(d)->bytes.append(static_cast<const char*>(b), n); },
        nullptr, nullptr, [](DBC* d) { ++reinterpret_cast<Out*>(d)->flushes; }, nullptr,
    };
    s.dbc.ops = &ops;
    curr_thd()->session = &s.dbc;
    Cell out;
    EXPECT_EQ(call("SEND_MSG", {"hi"}, out), -1);
    EXPECT_EQ(call("SEND_MSG", {nullptr}, out), -1);
    // The session points into a local object, so it is cleared before that goes out of scope.
    curr_thd()->session = nullptr;
    // Each message is M, a four-byte length with the high byte first, then the text: 2 for "hi",
    // and 4 for the word NULL sent for a NULL argument. That makes 7 + 9 = 16 bytes, given
    // explicitly because the literal holds zero bytes.
    EXPECT_EQ(s.bytes, std::string("M\0\0\0\2hiM\0\0\0\4NULL", 16));
    EXPECT_EQ(s.flushes, 2);
    EXPECT_EQ(var_truth(&out.c), BOOL_TRUE);
}

}  // namespace
