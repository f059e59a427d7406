// The installed file listing over TCP: a directory's entries as records,
// the paths that give NULL, those refused (".." and ".", a link leading
// out of the mounted areas), and the right it needs (the session's own,
// not the package owner's).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pl_wire_cases.h"
#include "wire_client.h"
#include "zv_proc.h"

using zvp::Folder;
using zvp::start_listening;
using zvw::Session;

namespace {

// The entries as "d:" or "f:" and the database path, sorted; "null" for a
// NULL list; an error as "E" and its code.
std::string listing(Session& s, const std::string& path) {
    std::string v = zvpl::one_value(s, "SELECT ls(" + path + ")");
    if (v.empty() || v[0] == 'E' || v == "null") return v;
    std::vector<std::string> items;
    std::stringstream in(v);
    for (std::string item; std::getline(in, item, ';');)
        if (!item.empty()) items.push_back(item);
    std::sort(items.begin(), items.end());
    std::string out;
    for (const std::string& i : items) out += i + ";";
    return out;
}

TEST(PackageFile, ListsInsideTheMountedAreasOnly) {
    Folder f;
    pid_t pid = start_listening(f);
    const std::string area = f.top + "/ZHOME/EXPS/zvf";
    ASSERT_EQ(::mkdir(area.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((area + "/sub").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((area + "/empty").c_str(), 0700), 0);
    std::ofstream(area + "/a.txt") << "a";
    std::ofstream(area + "/sub/b.txt") << "b";
    ASSERT_EQ(::symlink((f.top + "/bin").c_str(), (area + "/out").c_str()), 0);
    Session s(f.port);
    ASSERT_TRUE(s.in()) << s.answer;
    zvpl::run_sql(s, {{"CREATE FUNCTION ls(p VARCHAR) RETURN VARCHAR AUTHID CURRENT_USER IS l ZV_FILE.FILE_ENTRIES; r VARCHAR(4000) := ''; "
                       "e ZV_FILE.FILE_ENTRY; BEGIN l := ZV_FILE.FILE_LIST(p); IF l IS NULL THEN RETURN 'null'; END IF; "
                       "FOR i IN 1..l.COUNT LOOP e := l(i); "
                       "IF e.IS_DIR THEN r := r || 'd:'; ELSE r := r || 'f:'; END IF; "
                       "r := r || e.DB_PATH || ';'; END LOOP; RETURN r; END;",
                       ""},
                      {"CREATE FUNCTION os_of(p VARCHAR) RETURN VARCHAR IS l ZV_FILE.FILE_ENTRIES; "
                       "BEGIN l := ZV_FILE.FILE_LIST(p); RETURN l(1).OS_PATH; END;",
                       ""}});
    const struct {
        const char* path;
        const char* listed;
    } cases[] = {
        {"'/EXPS/zvf'", "d:/ZHOME/EXPS/zvf/empty;d:/ZHOME/EXPS/zvf/out;d:/ZHOME/EXPS/zvf/sub;f:/ZHOME/EXPS/zvf/a.txt;"},
        {"'/EXPS/zvf//'", "d:/ZHOME/EXPS/zvf/empty;d:/ZHOME/EXPS/zvf/out;d:/ZHOME/EXPS/zvf/sub;f:/ZHOME/EXPS/zvf/a.txt;"},
        {"'/exps/zvf/sub'", "f:/ZHOME/EXPS/zvf/sub/b.txt;"},
        {"'/EXPS/zvf/empty'", "null"},
        {"NULL", "null"},
        {"'EXPS/zvf'", "null"},
        {"'/NOSUCH/zvf'", "null"},
        {"'/EXPS/zvf/a.txt'", "null"},
        {"'/EXPS/zvf/../zvf'", "E3051"},
        {"'/EXPS/./zvf'", "E3051"},
        {"'/EXPS/zvf/out'", "E3116"},
    };
    for (const auto& c : cases) EXPECT_EQ(listing(s, c.path), c.listed) << c.path;
    EXPECT_NE(zvpl::one_value(s, "SELECT ls('/')").find("/EXPS;"), std::string::npos);
    const std::string os = zvpl::one_value(s, "SELECT os_of('/EXPS/zvf/sub')");
    EXPECT_EQ(os.substr(os.size() - std::string("/ZHOME/EXPS/zvf/sub/b.txt").size()), "/ZHOME/EXPS/zvf/sub/b.txt")
        << os;
    // Another user lists only with a right of its own through a function
    // with the caller's rights; one with the administrator's rights lends
    // them. (Entries are named by the first mapping that holds them, here
    // /ZHOME.)
    zvpl::run_sql(s, {{"CREATE USER lister IDENTIFIED BY 'Lister123'", ""},
                      {"GRANT EXECUTE ON PROCEDURE ls TO lister", ""},
                      {"GRANT EXECUTE ON PROCEDURE os_of TO lister", ""}});
    Session u(f.port, "LISTER", "Lister123");
    ASSERT_TRUE(u.in()) << u.answer;
    EXPECT_EQ(zvpl::one_value(u, "SELECT ADMIN.ls('/EXPS/zvf/sub')"), "E18012");
    EXPECT_EQ(zvpl::one_value(u, "SELECT ADMIN.os_of('/EXPS/zvf/sub')"), os);
    zvpl::run_sql(s, {{"GRANT DBA TO lister", ""}});
    EXPECT_EQ(zvpl::one_value(u, "SELECT ADMIN.ls('/EXPS/zvf/sub')"), "f:/ZHOME/EXPS/zvf/sub/b.txt;");
    zvp::stop(f, pid);
}

}  // namespace
