// Small file helpers of the tests: read a file whole, write one, test that
// a path exists, and a fresh folder removed with the test.
#pragma once

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace zvt {

inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void spit(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// The folder the tests make theirs in: TMPDIR when set (CI points it at a
// memory file system, where the syncs of a database's every step cost
// nothing), else /tmp.
inline std::string temp_root() {
    const char* dir = std::getenv("TMPDIR");
    return dir && *dir ? dir : "/tmp";
}

// A fresh folder <temp_root>/<prefix><pid>_XXXXXX, removed with everything in it
// when the object goes (also after a failed assertion). A process that
// ends without unwinding leaves its folder: a fatal stop (_exit), an abort,
// the child of a death test, a killed run. So making and removing a folder
// also removes the folders of the prefix whose process is gone.
struct TempDir {
    std::string path;

    explicit TempDir(const char* prefix) : pre(prefix) {
        sweep();
        std::string tmpl = temp_root() + "/" + pre + std::to_string(::getpid()) + "_XXXXXX";
        if (::mkdtemp(tmpl.data())) path = tmpl;
    }
    ~TempDir() { remove(); }
    // Removes the folder now; false when that failed.
    bool remove() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
        path.clear();
        sweep();
        return !ec;
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

private:
    std::string pre;

    void sweep() const {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(temp_root(), ec)) {
            const std::string name = e.path().filename().string();
            if (name.compare(0, pre.size(), pre) != 0) continue;
            char* end = nullptr;
            const long pid = std::strtol(name.c_str() + pre.size(), &end, 10);
            if (pid <= 0 || *end != '_' || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
            std::error_code gone;
            std::filesystem::remove_all(e.path(), gone);
        }
    }
};

}  // namespace zvt
