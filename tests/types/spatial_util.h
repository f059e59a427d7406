// Helpers of the spatial tests, fuzzer and benchmark: value bytes of
// polylines and polygons, cells of every spatial type, calling an operator
// row by its word and operand types, and random shapes.
#pragma once

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "types/spatial/spatial_ops.h"
#include "types/spatial/spatial_value.h"

using namespace zv::types;

using Parts = std::vector<std::vector<GeoPt>>;

inline GeoBox box_around(const Parts& parts) {
    GeoBox b{0, 0, 0, 0};
    bool first = true;
    for (const auto& part : parts)
        for (GeoPt p : part) {
            if (first) b = GeoBox{p.x, p.y, p.x, p.y};
            first = false;
            b.minx = std::min(b.minx, p.x), b.miny = std::min(b.miny, p.y);
            b.maxx = std::max(b.maxx, p.x), b.maxy = std::max(b.maxy, p.y);
        }
    return b;
}

// The stored bytes of a polyline or polygon with these parts.
inline std::string shape_bytes(const Parts& parts) {
    std::string s;
    auto put = [&](const void* p, size_t n) { s.append(static_cast<const char*>(p), n); };
    GeoBox b = box_around(parts);
    put(&b, sizeof b);
    int64_t n = static_cast<int64_t>(parts.size());
    put(&n, 8);
    for (const auto& part : parts) {
        uint16_t field = 7;
        int64_t k = static_cast<int64_t>(part.size());
        put(&field, 2);
        put(&k, 8);
        for (GeoPt p : part) put(&p, sizeof p);
    }
    return s;
}

inline ZVVar shape_cell(TypeID t, const Parts& parts) {
    ZVVar c{};
    std::string b = shape_bytes(parts);
    spatial_from_client(t, b.data(), static_cast<uint32_t>(b.size()), &c);
    return c;
}
inline ZVVar point_cell(double x, double y) {
    ZVVar c{};
    set_point(&c, GeoPt{x, y});
    return c;
}
inline ZVVar box_cell(double a, double b, double c, double d) {
    ZVVar v{};
    set_box(&v, GeoBox{a, b, c, d});
    return v;
}

// The spatial row of word over the two type names, or null.
inline const Operator* spatial_row(const char* word, const char* left, const char* right) {
    TypeRows rows = get_spatial_rows();
    for (int i = 0; i < rows.op_count; ++i) {
        const Operator& o = rows.ops[i];
        if (!std::strcmp(o.symbol, word) && !std::strcmp(o.left, left) && !std::strcmp(o.right, right)) return &o;
    }
    return nullptr;
}

// 'T', 'F' or 'U' ('?' for anything else).
inline char run_op(const Operator* op, ZVVar l, ZVVar r) {
    ZVVar args[2] = {l, r}, out{};
    op->fn(args, &out);
    if (var_is_null(&out) || var_len(&out) != 1) return '?';
    uint32_t w;
    std::memcpy(&w, out.v.bytes, 4);
    return w == 0xFFFFFFFFu ? 'U' : w == 1 ? 'T' : w == 0 ? 'F' : '?';
}

// Random shapes on a small integer grid, so that the tests' exact
// references compute without rounding; degenerate ones come often:
// repeated points, collinear runs, rings left open, single points.
struct ShapeGen {
    std::mt19937_64 rng;
    int grid;
    explicit ShapeGen(uint64_t seed, int grid_size = 12) : rng(seed), grid(grid_size) {}

    double coord() { return static_cast<double>(rng() % static_cast<uint64_t>(grid)); }
    GeoPt pt() { return GeoPt{coord(), coord()}; }
    std::vector<GeoPt> chain(size_t n) {
        std::vector<GeoPt> v;
        for (size_t i = 0; i < n; ++i) {
            if (!v.empty() && rng() % 6 == 0) {
                v.push_back(v.back());  // a repeated point
            } else if (v.size() >= 2 && rng() % 6 == 0) {
                GeoPt a = v[v.size() - 2], b = v.back();  // run on along the same line
                v.push_back(GeoPt{2 * b.x - a.x, 2 * b.y - a.y});
            } else {
                v.push_back(pt());
            }
        }
        return v;
    }
    Parts line() {
        Parts p;
        size_t parts = 1 + rng() % 2;
        for (size_t i = 0; i < parts; ++i) p.push_back(chain(1 + rng() % 5));
        return p;
    }
    Parts area() {
        Parts p;
        size_t rings = 1 + rng() % 2;
        for (size_t i = 0; i < rings; ++i) {
            std::vector<GeoPt> r = chain(1 + rng() % 6);
            if (rng() % 3) r.push_back(r.front());  // closed as stored; else left open
            p.push_back(r);
        }
        return p;
    }
    GeoBox box() {
        double a = coord(), b = coord(), c = coord(), d = coord();
        return GeoBox{std::min(a, c), std::min(b, d), std::max(a, c), std::max(b, d)};
    }
};

// Every coordinate multiplied by s.
inline Parts scaled(Parts p, double s) {
    for (auto& part : p)
        for (GeoPt& q : part) q = GeoPt{q.x * s, q.y * s};
    return p;
}
