// Where the shared sqllogictest scripts are, and which of them there are.
// They sit in "shared/slt" beside the main checkout; a worktree is one
// folder further down.
#pragma once

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

inline std::string shared_slt_dir() {
    for (const char* up : {"/..", "/../.."}) {
        std::string d = std::string(ZV_SOURCE_DIR) + up + "/shared/slt";
        if (std::ifstream(d + "/select1.test")) return d;
    }
    return "";
}

// The scripts directly in dir (no sub-folders), by name, sorted.
inline std::vector<std::string> slt_scripts_in(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* h = opendir(dir.c_str())) {
        while (dirent* e = readdir(h)) {
            std::string n = e->d_name;
            if (n.size() > 5 && n.compare(n.size() - 5, 5, ".test") == 0) names.push_back(n);
        }
        closedir(h);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The scripts below dir, as paths below it, sorted.
inline std::vector<std::string> slt_scripts_under(const std::string& dir) {
    std::vector<std::string> out;
    std::function<void(const std::string&)> walk = [&](const std::string& rel) {
        DIR* h = opendir((dir + rel).c_str());
        if (!h) return;
        while (dirent* e = readdir(h)) {
            std::string n = e->d_name;
            if (n == "." || n == "..") continue;
            std::string p = rel.empty() ? n : rel.substr(1) + "/" + n;
            if (n.size() > 5 && n.compare(n.size() - 5, 5, ".test") == 0) out.push_back(p);
            else if (e->d_type == DT_DIR) walk("/" + p);
        }
        closedir(h);
    };
    walk("");
    std::sort(out.begin(), out.end());
    return out;
}
