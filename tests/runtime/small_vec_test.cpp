// The short sequence: its first N elements kept in itself, every element on
// the heap past them, and resize's elements value-initialised whatever its
// own room held before.
#include "runtime/small_vec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>

using namespace zv::runtime;

namespace {

struct Pair {
    int a;
    int b;
};

TEST(SmallVec, PushKeepsEveryElementInOrderPastItsOwnRoom) {
    SmallVec<Pair, 3> v;
    for (int i = 0; i < 7; ++i) {
        v.push(Pair{i, -i});
        ASSERT_EQ(v.size(), i + 1);
        for (int j = 0; j <= i; ++j) {
            EXPECT_EQ(v.data()[j].a, j) << "after " << i + 1;
            EXPECT_EQ(v.data()[j].b, -j) << "after " << i + 1;
        }
    }
}

TEST(SmallVec, ResizeValueInitialisesOverStaleBytes) {
    using V = SmallVec<Pair, 4>;
    for (const int count : {0, 3, 4}) {
        alignas(V) unsigned char raw[sizeof(V)];
        std::memset(raw, 0xAB, sizeof raw);
        V* v = new (raw) V;
        v->resize(count);
        ASSERT_EQ(v->size(), count);
        for (const Pair& p : *v) {
            EXPECT_EQ(p.a, 0) << count;
            EXPECT_EQ(p.b, 0) << count;
        }
        v->~V();
    }
    SmallVec<Pair, 2> past;
    past.resize(5);
    for (const Pair& p : past) EXPECT_EQ(p.a | p.b, 0);
}

}  // namespace
