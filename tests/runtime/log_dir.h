// A fresh temporary log directory for a test, removed with its files.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>

// The byte-order mark a log file opens with.
inline const std::string LOG_BOM = "\xEF\xBB\xBF";

struct TempLogDir {
    std::string path;

    TempLogDir() {
        char tmpl[] = "/tmp/zvlogXXXXXX";
        path = mkdtemp(tmpl);
        path += "/ZVLOG";  // made by the code under test
    }
    ~TempLogDir() { std::filesystem::remove_all(std::filesystem::path(path).parent_path()); }

    std::string file(const char* name) const { return path + "/" + name; }

    std::string read(const char* name) const {
        std::ifstream in(file(name), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    unsigned mode(const char* name) const {
        struct stat st;
        return stat(file(name).c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
    }
};
