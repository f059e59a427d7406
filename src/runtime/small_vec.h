// A sequence that keeps its first N elements in itself and goes to the
// heap only past them: the few fields, keys or lets of one row or lookup
// on a hot path allocate nothing.
#pragma once

#include <algorithm>
#include <vector>

#include "runtime/ns.h"

namespace zv::runtime {

template <class T, int N>
struct SmallVec {
    // Written before read: elements below n only (push, resize), so that a
    // sequence made on a hot path clears nothing it does not use.
    T few[N];
    std::vector<T> more;  // every element, once there are more than N
    int n = 0;

    void push(const T& v) {
        if (n == N) more.assign(few, few + N);
        if (n < N) few[n] = v;
        else more.push_back(v);
        ++n;
    }
    // count value-initialised elements, in an empty sequence.
    void resize(int count) {
        n = count;
        if (n > N) more.resize(static_cast<size_t>(n));
        else std::fill_n(few, n, T{});
    }
    T* data() { return n > N ? more.data() : few; }
    const T* data() const { return n > N ? more.data() : few; }
    int size() const { return n; }
    const T* begin() const { return data(); }
    const T* end() const { return data() + n; }
};

}  // namespace zv::runtime
