// The database of the in-process SQL tests, used by a benchmark outside a
// test run: a new database in a folder of its own.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "ddl_fixture.h"

using namespace zv::net;

namespace bench_db {

class Db : public SqlDbTest {
public:
    void TestBody() override {}
    static constexpr int32_t db() { return DB; }
    const std::string& folder() const { return top; }
};

// Prints what failed and ends the run.
[[noreturn]] inline void fail(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::exit(1);
}

// The wall time of f, in seconds.
inline double secs(const std::function<void()>& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace bench_db
