// The pruning test of a partition layout against brute force: for random
// range, list and hash layouts and random boxes (strict or inclusive ends,
// open ends, points), a piece is kept exactly when some key of the box
// routes to it (hash: at least then). Bounds and box ends are even
// numbers; the keys tried are every integer around them and NULL.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "catalog/part/cata_part.h"
#include "test_thd.h"
#include "types_once.h"

using namespace zv::catalog;

// Named: the test files of a program are compiled in batches.
namespace prune_layout {

constexpr int LOWEST = -1, HIGHEST = 9;  // keys tried; ends are 0, 2, .. 8

// A value of one key column: an integer, NULL, or an open end (inf).
struct Val {
    int inf = 0;
    bool null = false;
    int64_t v = 0;
};

// The key column type of the current round: integers are judged as they
// are, a DOUBLE as if a value lay between any two (an odd key between two
// even ends stands for it).
TypeID g_type = TypeID::BigInt;

KeyField field_of(const Val& x) {
    KeyField f{static_cast<uint32_t>(g_type), x.inf, {}};
    if (x.inf || x.null) return f;
    if (g_type == TypeID::Integer) var_set<int32_t>(&f.value, static_cast<int32_t>(x.v));
    else if (g_type == TypeID::Double) var_set<double>(&f.value, static_cast<double>(x.v));
    else var_set<int64_t>(&f.value, x.v);
    return f;
}

std::string text(const Val& x) {
    if (x.inf) return x.inf < 0 ? "-inf" : "MAX";
    return x.null ? "NULL" : std::to_string(x.v);
}

// Routing's order: open low end, values, NULL, open high end.
int order(const Val& a, const Val& b) {
    const auto rank = [](const Val& x) { return x.inf ? (x.inf < 0 ? 0 : 3) : (x.null ? 2 : 1); };
    if (rank(a) != rank(b)) return rank(a) < rank(b) ? -1 : 1;
    return rank(a) == 1 ? (a.v < b.v ? -1 : (a.v > b.v ? 1 : 0)) : 0;
}

struct Tuple {
    std::vector<Val> f;
};
bool tuple_less(const Tuple& a, const Tuple& b) {
    for (size_t i = 0; i < a.f.size(); ++i)
        if (const int r = order(a.f[i], b.f[i])) return r < 0;
    return false;
}
bool tuple_eq(const Tuple& a, const Tuple& b) { return !tuple_less(a, b) && !tuple_less(b, a); }

// One box column: each end unset, or a value and whether it is strict.
struct End {
    bool set = false;
    int64_t v = 0;
    bool strict = false;
};
struct BoxCol {
    End lo, hi;
};
using Box = std::vector<BoxCol>;

bool box_has(const Box& box, const std::vector<Val>& key) {
    for (size_t c = 0; c < box.size(); ++c) {
        const BoxCol& b = box[c];
        if (!b.lo.set && !b.hi.set) continue;
        if (key[c].null) return false;
        if (b.lo.set && (key[c].v < b.lo.v || (key[c].v == b.lo.v && b.lo.strict))) return false;
        if (b.hi.set && (key[c].v > b.hi.v || (key[c].v == b.hi.v && b.hi.strict))) return false;
    }
    return true;
}

struct Case {
    std::mt19937 rng;
    int type = 0, keys = 1;
    std::vector<Tuple> bounds;
    std::vector<Box> boxes;

    int pick(int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); }
    Val even() { return Val{0, false, 2 * pick(5)}; }

    void make_layout() {
        type = pick(3) == 0 ? PT_RANGE : (pick(2) ? PT_LIST : PT_HASH);
        keys = 1 + pick(2);
        bounds.clear();
        if (type == PT_HASH) return;
        const int n = 1 + pick(5);
        for (int i = 0; i < n; ++i) {
            Tuple t;
            for (int c = 0; c < keys; ++c) {
                Val v = even();
                if (type == PT_RANGE && pick(6) == 0) v = Val{1};
                if (type == PT_LIST && pick(6) == 0) v = Val{0, true};
                t.f.push_back(v);
            }
            bounds.push_back(t);
        }
        std::sort(bounds.begin(), bounds.end(), tuple_less);
        bounds.erase(std::unique(bounds.begin(), bounds.end(), tuple_eq), bounds.end());
        // A last MAXVALUES partition, or a last OTHERVALUES one.
        if (pick(3) == 0) {
            if (type == PT_RANGE && bounds.back().f[0].inf == 0) bounds.push_back(Tuple{std::vector<Val>(keys, Val{1})});
            if (type == PT_LIST) bounds.push_back(Tuple{std::vector<Val>(keys, Val{1})});
        }
    }

    End end() {
        if (pick(3) == 0) return End{};
        return End{true, 2 * pick(5), pick(2) == 0};
    }
    void make_boxes() {
        boxes.clear();
        const int n = 1 + pick(3);
        for (int i = 0; i < n; ++i) {
            Box b(static_cast<size_t>(keys));
            for (BoxCol& c : b) {
                if (pick(4) == 0) {
                    const int64_t v = 2 * pick(5);
                    c = BoxCol{End{true, v, false}, End{true, v, false}};
                } else {
                    c = BoxCol{end(), end()};
                }
            }
            boxes.push_back(b);
        }
    }

    std::string describe() const {
        std::ostringstream o;
        o << "type " << type_num(g_type) << ' ' << (type == PT_RANGE ? "range" : type == PT_LIST ? "list" : "hash") << " bounds:";
        for (const Tuple& t : bounds) {
            o << " (";
            for (const Val& v : t.f) o << text(v) << ' ';
            o << ')';
        }
        o << " boxes:";
        for (const Box& b : boxes) {
            o << " [";
            for (const BoxCol& c : b)
                o << (c.lo.set ? (c.lo.strict ? "(" : "[") + std::to_string(c.lo.v) : std::string("(-")) << ','
                  << (c.hi.set ? std::to_string(c.hi.v) + (c.hi.strict ? ")" : "]") : std::string("+)")) << ' ';
            o << ']';
        }
        return o.str();
    }
};

TEST(PruneLayoutTest, KeepsExactlyThePiecesAKeyOfTheBoxRoutesTo) {
    TestThd thd;
    start_types_once();
    Case cs;
    cs.rng.seed(54321);
    const TypeID types[] = {TypeID::BigInt, TypeID::Integer, TypeID::Double};
    for (int round = 0; round < 6000; ++round) {
        g_type = types[round % 3];
        cs.make_layout();
        cs.make_boxes();
        // The layout.
        std::vector<std::vector<KeyField>> bf;
        for (const Tuple& t : cs.bounds) {
            bf.emplace_back();
            for (const Val& v : t.f) bf.back().push_back(field_of(v));
        }
        std::vector<Key> bk;
        for (const auto& f : bf) bk.push_back(Key{cs.keys, f.data()});
        std::vector<Key*> bp;
        for (Key& k : bk) bp.push_back(&k);
        std::vector<int32_t> cols(static_cast<size_t>(cs.keys));
        const int count = cs.type == PT_HASH ? 1 + cs.pick(4) : static_cast<int>(bk.size());
        const PartiLayout l{cs.type, count, cs.keys, cols.data(), cs.type == PT_HASH ? nullptr : bp.data()};
        // The boxes as ranges.
        const size_t k = cs.boxes.size();
        std::vector<std::vector<KeyField>> lf(k), hf(k);
        std::vector<Key> lows, highs;
        std::vector<RangeStrict> strict(k);
        for (size_t i = 0; i < k; ++i) {
            for (int c = 0; c < cs.keys; ++c) {
                const BoxCol& b = cs.boxes[i][static_cast<size_t>(c)];
                lf[i].push_back(field_of(b.lo.set ? Val{0, false, b.lo.v} : Val{-1}));
                hf[i].push_back(field_of(b.hi.set ? Val{0, false, b.hi.v} : Val{1}));
                if (b.lo.strict) strict[i].low |= 1u << c;
                if (b.hi.strict) strict[i].high |= 1u << c;
            }
            lows.push_back(Key{cs.keys, lf[i].data()});
            highs.push_back(Key{cs.keys, hf[i].data()});
        }
        // Brute force: every key of the tried values (and NULL).
        std::vector<bool> reached(static_cast<size_t>(count));
        std::vector<Val> key(static_cast<size_t>(cs.keys));
        const int span = HIGHEST - LOWEST + 2;
        int combos = 1;
        for (int c = 0; c < cs.keys; ++c) combos *= span;
        for (int m = 0; m < combos; ++m) {
            for (int c = 0, r = m; c < cs.keys; ++c, r /= span) {
                const int d = r % span;
                key[static_cast<size_t>(c)] = d == span - 1 ? Val{0, true} : Val{0, false, LOWEST + d};
            }
            bool in = false;
            for (const Box& b : cs.boxes) in = in || box_has(b, key);
            if (!in) continue;
            std::vector<KeyField> kf;
            for (const Val& v : key) kf.push_back(field_of(v));
            const Key rk{cs.keys, kf.data()};
            const int p = layout_route_key(l, &rk);
            if (p >= 0) reached[static_cast<size_t>(p)] = true;
        }
        for (int p = 0; p < count; ++p) {
            const bool kept = layout_may_hold(l, lows.data(), highs.data(), static_cast<int>(k), p, strict.data());
            if (cs.type == PT_HASH) {
                if (reached[static_cast<size_t>(p)]) {
                    ASSERT_TRUE(kept) << "piece " << p << ": " << cs.describe();
                }
            } else {
                ASSERT_EQ(kept, reached[static_cast<size_t>(p)]) << "piece " << p << ": " << cs.describe();
            }
        }
    }
}

// A CHAR key is hashed without its padding, as its row is: the piece a
// point keeps is the one the row went to.
TEST(PruneLayoutTest, ACharPointKeepsThePieceOfItsUnpaddedRow) {
    TestThd thd;
    start_types_once();
    const int32_t col = 0;
    const PartiLayout l{PT_HASH, 7, 1, &col, nullptr};
    const auto key_of = [](const char* s, KeyField& f) {
        f = KeyField{static_cast<uint32_t>(TypeID::Char), 0, {}};
        f.value.v.ptr = const_cast<char*>(s);
        f.value.len = VAR_NOTNULL | VAR_PTR | static_cast<uint32_t>(std::strlen(s));
        return Key{1, &f};
    };
    for (const char* s : {"ab", "x", "hello"}) {
        const std::string padded = std::string(s) + "   ";
        KeyField bare, pad;
        const Key kb = key_of(s, bare), kp = key_of(padded.c_str(), pad);
        const int p = layout_route_key(l, &kb);
        EXPECT_EQ(layout_route_key(l, &kp), p) << s;
        EXPECT_TRUE(layout_may_hold(l, &kp, &kp, 1, p)) << s;
    }
}

}  // namespace prune_layout
