// A checker of raise sites against the error table: it finds the calls of
// rk_raise, rk_throw, SetErr and add_parse_error whose level and row are
// literals or names, and compares the arguments passed with the
// conversions of the row's message (count, and integer or text where the
// argument shows its kind).
#pragma once

#include <string>
#include <vector>

struct SiteProblem {
    std::string file;
    int line;
    std::string what;
};

// Checks one source text; file names it in the problems.
std::vector<SiteProblem> check_err_sites(const std::string& text, const std::string& file, int* sites_seen);
