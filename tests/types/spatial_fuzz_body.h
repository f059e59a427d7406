// The body shared by the spatial libFuzzer target (tests/fuzz/spatial_fuzz.cpp)
// and the deterministic fuzz test: the first input byte picks what the rest
// is read as, a value of one spatial type from a client or a POINT or BOX
// text. What is refused raises only the format or bound row; what is
// accepted must keep the laws: the wire form turns back into the same bytes,
// its parts account for every byte, INTERSECTS and DISJOINT answer
// opposite values, the sweep answers as the all-pairs test, and a printed
// text reads back and prints the same. FUZZ_ORACLE(cond, what) reports a
// broken law (fuzz_oracle.h).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz_oracle.h"
#include "runtime/dbc.h"
#include "runtime/mem.h"
#include "spatial_util.h"
#include "test_thd.h"
#include "types/spatial/spatial_curve.h"
#include "types/spatial/type_spatial.h"
#include "types/type_nchar_conv.h"

using namespace zv::types;

// A memory context for one input, current while it lives.
struct SpatialFuzzMem {
    LinkMem* mem;
    MemSwitch sw;
    SpatialFuzzMem() : mem(create_link_mem(curr_mem(), false)), sw(as_ctx(mem)) {}
    ~SpatialFuzzMem() {
        curr_thd()->err.level = 0;
        destroy_mem(as_ctx(mem));
    }
};

// A session whose sends append to out.
struct MemDbcLite {
    DBC dbc{};
    std::string out;
    MemDbcLite() {
        static const DBCOps ops = {
            nullptr,
            [](DBC* s, const void* b, uint32_t n) {
                reinterpret_cast<MemDbcLite*>(s)->out.append(static_cast<const char*>(b), n);
            },
            nullptr, nullptr, nullptr, nullptr,
        };
        dbc.ops = &ops;
    }
};

inline std::string fuzz_wire(WireOutFn out, ZVVar* v) {
    MemDbcLite s;
    out(v, &s.dbc);
    return s.out;
}

inline bool fuzz_spatial_value(TypeID t, const std::string& in) {
    ZVVar v{};
    const int row = raised_row([&] { spatial_from_client(t, in.data(), static_cast<uint32_t>(in.size()), &v); });
    FUZZ_ORACLE(row == -1 || row == ERR_DATA_FORMAT || row == ERR_GEOM_BOUND, "a bad value raises a format or bound row");
    if (row != -1) return false;
    const bool fixed = t == TypeID::Point || t == TypeID::Box;
    std::string wire = fuzz_wire(fixed ? (t == TypeID::Point ? point_output : box_output) : geometry_output, &v);
    FUZZ_ORACLE(wire.size() == in.size() + 4, "the wire form is the length and the value");
    std::string back = wire.substr(4);
    for (size_t k = 0; k + 8 <= std::min<size_t>(back.size(), 32); k += 8) std::reverse(back.begin() + k, back.begin() + k + 8);
    FUZZ_ORACLE(back == in, "the wire form turns back into the value");
    if (t != TypeID::Polygon && t != TypeID::Polyline) return true;
    GeoShape s;
    geom_parse(in.data(), static_cast<uint32_t>(in.size()), &s);
    size_t bytes = GEO_PARTS_AT;
    for (const auto& p : s.parts) bytes += GEO_PART_HEAD + GEO_POINT_LEN * p.size();
    FUZZ_ORACLE(bytes == in.size(), "the parts account for every byte");
    const char* self = t == TypeID::Polygon ? "POLYGON" : "POLYLINE";
    GeoBox b = s.box;
    ZVVar box = box_cell(b.minx, b.miny, (b.minx + b.maxx) / 2, (b.miny + b.maxy) / 2);
    const char inter = run_op(spatial_row("INTERSECTS", "BOX", self), box, v);
    const char disj = run_op(spatial_row("DISJOINT", "BOX", self), box, v);
    FUZZ_ORACLE(inter != '?' && disj != '?' && inter != disj, "INTERSECTS and DISJOINT are opposite");
    wks_polygon square(GeoBox{b.minx, b.miny, (b.minx + b.maxx) / 2, b.maxy});
    std::unique_ptr<wks_curve> c;
    if (t == TypeID::Polygon) c = std::make_unique<wks_polygon>(s);
    else c = std::make_unique<wks_polyline>(s);
    FUZZ_ORACLE(disjoint_curves(square, *c) == disjoint_brute(square, *c), "the sweep answers as all pairs");
    var_release(&v);
    return true;
}

inline bool fuzz_spatial_text(bool is_box, const std::string& in) {
    ZVVar text{}, v{};
    SetStrVar(&text, in.data(), static_cast<uint32_t>(in.size()));
    OpFn read = is_box ? str_to_box : str_to_point;
    const int row = raised_row([&] { read(&text, &v); });
    FUZZ_ORACLE(row == -1 || row == ERR_DATA_FORMAT || row == ERR_GEOM_BOUND, "a bad text raises a format or bound row");
    if (row != -1) return false;
    ZVVar printed{}, again{}, reprinted{};
    (is_box ? box_to_str : point_to_str)(&v, &printed);
    read(&printed, &again);
    (is_box ? box_to_str : point_to_str)(&again, &reprinted);
    FUZZ_ORACLE(std::string(var_data(&printed), var_len(&printed)) == std::string(var_data(&reprinted), var_len(&reprinted)),
                "a printed text reads back and prints the same");
    return true;
}

// Whether the input was accepted as a value.
inline bool fuzz_spatial(const uint8_t* data, size_t size) {
    if (size == 0) return false;
    SpatialFuzzMem mem;
    const std::string in(reinterpret_cast<const char*>(data) + 1, size - 1);
    static const TypeID types[] = {TypeID::Polygon, TypeID::Polyline, TypeID::Geometry, TypeID::Point, TypeID::Box};
    const int pick = data[0] % 7;
    return pick < 5 ? fuzz_spatial_value(types[pick], in) : fuzz_spatial_text(pick == 6, in);
}
