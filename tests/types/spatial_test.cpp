// The spatial values: checks of client bytes and texts, wire forms, text
// forms and their round trips, the value functions, and the operators
// between points and boxes on the cases that pin their formulas.
#include <cmath>
#include <random>

#include "dt_util.h"
#include "spatial_util.h"
#include "types/spatial/type_spatial.h"
#include "types/type_lob.h"
#include "types/type_nchar_conv.h"

using namespace zv::types;

namespace {

using SpatialTest = DtTest;

// One stored large object for the test below.
std::string g_stored;
// Both callbacks ignore the object id, so a handle with any id reads g_stored. That string must be
// set before use, and clearing it makes the size 0, which StoredValuesAreReadInPieces uses as the
// object that is gone.
const LobStore kOneLobStore = {
    [](uint64_t) { return static_cast<uint32_t>(g_stored.size()); },
    [](uint64_t, uint32_t off, void* buf, int32_t len) -> int32_t {
        if (off >= g_stored.size()) return 0;
        // Gives what is left when that is less than asked for: with 100 bytes stored, offset 90
        // and len 64 copy 10. The test above keeps the subtraction from wrapping below zero.
        size_t n = std::min<size_t>(static_cast<size_t>(len), g_stored.size() - off);
        std::memcpy(buf, g_stored.data() + off, n);
        return static_cast<int32_t>(n);
    },
};

std::string raw(const void* p, size_t n) { return std::string(static_cast<const char*>(p), n); }
template <class T>
void put(std::string& s, T v) {
    s.append(reinterpret_cast<const char*>(&v), sizeof v);
}
std::string box_raw(double a, double b, double c, double d) {
    GeoBox x{a, b, c, d};
    return raw(&x, sizeof x);
}

// The row a client value of type t raises when checked, -1 when none.
int check_row(TypeID t, const std::string& bytes) {
    return raised_row([&] {
        ZVVar c{};
        spatial_from_client(t, bytes.data(), static_cast<uint32_t>(bytes.size()), &c);
    });
}

TEST_F(SpatialTest, ClientValuesAreCheckedBeforeTheyAreRead) {
    const std::string square = shape_bytes({{{0, 0}, {4, 0}, {4, 4}, {0, 0}}});
    // The layout the offsets below rely on: a box of 32 bytes, the part count at 32, the point
    // count of the first part at 42 and its points from 50, so four points of 16 bytes end at 50 +
    // 64 = 114.
    ASSERT_EQ(square.size(), 114u);
    std::string out_of_box = square;
    // The box still ends at x = 4, so a point at 9 keeps the layout whole and breaks only the
    // bound.
    const double far = 9;
    std::memcpy(&out_of_box[50 + 16], &far, 8);  // the second point's x
    std::string huge_count = square;
    // 2^60 points of 16 bytes are 2^64 bytes, which is 0 in 64-bit arithmetic; a length check that
    // multiplied first would take this value as short enough.
    const int64_t count = int64_t{1} << 60;
    std::memcpy(&huge_count[42], &count, 8);
    std::string negative_parts = square;
    const int64_t minus = -1;
    std::memcpy(&negative_parts[32], &minus, 8);
    std::string two_parts = square;
    const int64_t two = 2;
    std::memcpy(&two_parts[32], &two, 8);
    const double nan = std::nan("");
    // GEOMETRY needs only a sound box: the twenty bytes after it pass as they stand, while one
    // byte after a BOX is a format error. Corners out of order and numbers that are not finite
    // raise the bound row, wrong lengths the format row.
    const struct {
        TypeID type;
        std::string bytes;
        int row;
    } cases[] = {
        {TypeID::Polygon, square, -1},
        {TypeID::Polyline, square, -1},
        {TypeID::Polygon, "", ERR_DATA_FORMAT},
        {TypeID::Polygon, square.substr(0, 31), ERR_DATA_FORMAT},
        {TypeID::Polygon, square.substr(0, 39), ERR_DATA_FORMAT},
        {TypeID::Polygon, square.substr(0, 45), ERR_DATA_FORMAT},   // a part head cut short
        {TypeID::Polygon, square.substr(0, 113), ERR_DATA_FORMAT},  // the last point cut short
        {TypeID::Polygon, square + "x", ERR_DATA_FORMAT},           // bytes past the last part
        {TypeID::Polygon, huge_count, ERR_DATA_FORMAT},
        {TypeID::Polygon, negative_parts, ERR_DATA_FORMAT},
        {TypeID::Polygon, two_parts, ERR_DATA_FORMAT},
        {TypeID::Polygon, out_of_box, ERR_GEOM_BOUND},
        {TypeID::Polygon, box_raw(4, 0, 0, 4) + square.substr(32), ERR_GEOM_BOUND},
        {TypeID::Geometry, box_raw(0, 0, 1, 1), -1},
        {TypeID::Geometry, box_raw(0, 0, 1, 1) + "0123456789abcdefghij", -1},
        {TypeID::Geometry, box_raw(0, 0, 1, 1).substr(0, 20), ERR_DATA_FORMAT},
        {TypeID::Geometry, box_raw(0, 2, 1, 1), ERR_GEOM_BOUND},
        {TypeID::Geometry, box_raw(0, nan, 1, 1), ERR_GEOM_BOUND},
        {TypeID::Geometry, box_raw(0, 0, INFINITY, 1), ERR_GEOM_BOUND},
        {TypeID::Box, box_raw(0, 0, 1, 1), -1},
        {TypeID::Box, box_raw(0, 0, 1, 1) + "x", ERR_DATA_FORMAT},
        {TypeID::Point, box_raw(0, 0, 1, 1).substr(0, 16), -1},
        {TypeID::Point, box_raw(nan, 0, 1, 1).substr(0, 16), ERR_GEOM_BOUND},
        {TypeID::Point, "12345678", ERR_DATA_FORMAT},
    };
    for (const auto& c : cases)
        EXPECT_EQ(check_row(c.type, c.bytes), c.row) << type_num(c.type) << " of " << c.bytes.size() << " bytes";
}

// Random cuts and byte flips of valid values either raise or give a value
// that checks again the same way: nothing is read past the end (the
// sanitizer build watches that).
TEST_F(SpatialTest, DamagedValuesRaiseOrStayWhole) {
    ShapeGen g(41);
    std::mt19937_64 rng(42);
    for (int i = 0; i < 3000; ++i) {
        std::string b = shape_bytes(g.area());
        // The new length runs from 0 to the full size, so the empty value and the uncut one can
        // both come up.
        if (rng() % 2) b.resize(rng() % (b.size() + 1));
        if (!b.empty() && rng() % 2) b[rng() % b.size()] = static_cast<char>(rng());
        for (TypeID t : {TypeID::Polygon, TypeID::Polyline, TypeID::Geometry}) {
            int row = check_row(t, b);
            EXPECT_TRUE(row == -1 || row == ERR_DATA_FORMAT || row == ERR_GEOM_BOUND) << row;
            // GEOMETRY bytes past the box need not be parts, so there is nothing for geom_parse to
            // rebuild.
            if (row != -1 || t == TypeID::Geometry) continue;
            GeoShape s;
            geom_parse(b.data(), static_cast<uint32_t>(b.size()), &s);
            // Only sizes are compared: a damaged box may still hold all points and be accepted,
            // while shape_bytes makes its box anew from the parts. Equal sizes show that the
            // parsed parts account for every byte.
            EXPECT_EQ(shape_bytes(s.parts).size(), b.size());
        }
    }
}

TEST_F(SpatialTest, ConversionsFromBinaryCheckAndCopy) {
    const std::string line = shape_bytes({{{1, 1}, {2, 3}}});
    ZVVar src = text_cell(line), dst{};
    bin2pline(&src, -1, &dst);
    GeoBytes g = geom_bytes(&dst);
    EXPECT_EQ(std::string(g.p, g.n), line);
    // out starts as a point, so a null found afterwards must have been written by bin2geom.
    ZVVar null{}, out = point_cell(1, 2);
    bin2geom(&null, -1, &out);
    EXPECT_TRUE(var_is_null(&out));
    ZVVar empty = text_cell("");
    EXPECT_EQ(raised_row([&] { bin2geom(&empty, -1, &dst); }), ERR_DATA_FORMAT);
    ZVVar bad = text_cell(box_raw(1, 1, 0, 0));
    EXPECT_EQ(raised_row([&] { bin2geom(&bad, -1, &dst); }), ERR_GEOM_BOUND);
    var_release(&dst);
}

std::string wire(WireOutFn out, ZVVar v) {
    CaptureDbc s;
    out(&v, &s);
    return hex_of(s.out);
}

TEST_F(SpatialTest, WireForms) {
    // Length first, then the numbers, big-endian: hex 10 is 16 bytes, 3F F0 and zeros is the
    // double 1, 40 00 and zeros is 2.
    EXPECT_EQ(wire(point_output, point_cell(1, 2)), "00 00 00 10 3F F0 00 00 00 00 00 00 40 00 00 00 00 00 00 00");
    EXPECT_EQ(wire(box_output, box_cell(1, 2, 3, 4)),
              "00 00 00 20 3F F0 00 00 00 00 00 00 40 00 00 00 00 00 00 00 "
              "40 08 00 00 00 00 00 00 40 10 00 00 00 00 00 00");
    for (WireOutFn f : {point_output, box_output, geometry_output}) EXPECT_EQ(wire(f, null_cell()), "00 00 00 00");
    // A value of the GEOMETRY family: only the box is turned big-endian.
    ShapeGen g(7);
    for (int i = 0; i < 200; ++i) {
        Parts parts = i % 2 ? g.area() : g.line();
        std::string stored = shape_bytes(parts);
        ZVVar c = shape_cell(i % 2 ? TypeID::Polygon : TypeID::Polyline, parts);
        CaptureDbc s;
        geometry_output(&c, &s);
        ASSERT_EQ(s.out.size(), 4 + stored.size());
        EXPECT_EQ(s.out.substr(0, 4), len_word(static_cast<uint32_t>(stored.size())));
        std::string back = s.out.substr(4);
        // Reversing bytes 0-7, 8-15, 16-23 and 24-31 undoes the turned box; the counts and points
        // after it must already match the stored bytes.
        for (int k = 0; k < 4; ++k) std::reverse(back.begin() + 8 * k, back.begin() + 8 * k + 8);
        EXPECT_EQ(back, stored);
        var_release(&c);
    }
}

std::string text_of(OpFn f, ZVVar v) {
    ZVVar r{};
    f(&v, &r);
    std::string s = shown(r);
    var_release(&r);
    return s;
}

TEST_F(SpatialTest, TextFormsAndTheirRoundTrips) {
    EXPECT_EQ(text_of(box_to_str, box_cell(1, 2, 3, 4)), "1,2,3,4");
    // Eight significant digits are kept: 123456789 rounds to 1.2345679e+08, so such a value does
    // not read back as itself.
    EXPECT_EQ(text_of(box_to_str, box_cell(0.5, -2.25, 1e20, 123456789)), "0.5,-2.25,1e+20,1.2345679e+08");
    EXPECT_EQ(text_of(point_to_str, point_cell(1, 2)), "1,2");
    EXPECT_EQ(text_of(point_to_str, point_cell(0.1, -2.5e8)), "0.1,-2.5e+08");
    EXPECT_EQ(text_of(point_to_str, null_cell()), "<NULL>");
    // A printed value reads back as itself when it has at most eight
    // significant digits, and prints the same text again in any case.
    std::mt19937_64 rng(5);
    for (int i = 0; i < 2000; ++i) {
        // A whole number of up to eight digits times a power of two from -20 to 19. The product
        // can need more than eight digits, so for x only the text is compared.
        double x = std::ldexp(static_cast<double>(static_cast<int64_t>(rng() % 20000000) - 10000000),
                              static_cast<int>(rng() % 40) - 20);
        // At most eight digits, 0 to 99999.998 in steps of 0.001, so y must come back as the same
        // double.
        double y = static_cast<double>(static_cast<int64_t>(rng() % 99999999)) / 1000;
        std::string t = text_of(point_to_str, point_cell(x, y));
        ZVVar text = text_cell(t), p{};
        str_to_p(&text, -1, &p);
        EXPECT_EQ(text_of(point_to_str, p), t);
        EXPECT_EQ(point_of(&p).y, y) << t;
        var_release(&p);
        // Keeps the minimum at or below the maximum for either sign of x: 3 gives 3 to 6 and -3
        // gives -3 to 0. In the other direction -y is below y + 1, as y is not negative.
        ZVVar b = box_cell(-y, x, y + 1, x + std::fabs(x)), bb{};
        std::string bt = text_of(box_to_str, b);
        ZVVar btext = text_cell(bt);
        str_to_box(&btext, &bb);
        EXPECT_EQ(text_of(box_to_str, bb), bt);
        var_release(&bb);
    }
}

TEST_F(SpatialTest, PointCoordinatesAndTheGeometryCheck) {
    EXPECT_EQ(f64_of(call(get_point_x, {point_cell(1.5, -2)})), 1.5);
    EXPECT_EQ(f64_of(call(get_point_y, {point_cell(1.5, -2)})), -2);
    const ZVVar none = call(get_point_x, {null_cell()});
    EXPECT_TRUE(var_is_null(&none));
    auto check = [&](const std::string& bytes) {
        ZVVar c{};
        lob_make_owned(&c, bytes.data(), static_cast<uint32_t>(bytes.size()));
        return truth_of(call(geom_check, {c}));
    };
    // With the box 1,1 to 1,5 used below, the pair (1, 5) is on its corner and (1, 5.5) is past
    // it.
    std::string pair_in, pair_out;
    put(pair_in, 1.0), put(pair_in, 5.0), put(pair_out, 1.0), put(pair_out, 5.5);
    const std::string head(10, '\0');
    EXPECT_EQ(truth_of(call(geom_check, {null_cell()})), "T");
    EXPECT_EQ(check(box_raw(2, 1, 1, 5)), "F");
    // A box that is a single point fails, while the next one, flat in x alone, passes.
    EXPECT_EQ(check(box_raw(1, 1, 1, 1)), "F");
    EXPECT_EQ(check(box_raw(1, 1, 1, 5)), "T");
    EXPECT_EQ(check(box_raw(1, 1, 1, 5) + head + pair_in), "T");
    EXPECT_EQ(check(box_raw(1, 1, 1, 5) + head + pair_out), "F");
    EXPECT_EQ(check(box_raw(1, 1, 1, 5) + head + pair_out.substr(0, 15)), "T");  // no whole pair
    EXPECT_EQ(check(box_raw(1, 1, 1, 5).substr(0, 31)), "F");
}

// The formulas of the box words and of the shape words between points and
// boxes, on the cases that tell them apart.
TEST_F(SpatialTest, PointAndBoxOperators) {
    // a and b share the side x = 1, a and corner only the point (1, 1); flat has no height and
    // runs along the top side of small; p lies on the top side of big. These shared borders
    // separate the strict words from those that accept equal coordinates.
    const ZVVar a = box_cell(0, 0, 1, 1), b = box_cell(1, 0, 2, 1), big = box_cell(0, 0, 10, 10),
                small = box_cell(0, 0, 5, 5), corner = box_cell(1, 1, 2, 2), inner = box_cell(2, 2, 3, 3),
                flat = box_cell(0, 5, 10, 5), p = point_cell(5, 10), q = point_cell(1, 2);
    const struct {
        const char* word;
        const char* left;
        ZVVar l;
        const char* right;
        ZVVar r;
        char want;
    } cases[] = {
        {"INTERSECTS", "BOX", a, "BOX", b, 'T'},     {"BINTERSECTS", "BOX", a, "BOX", b, 'T'},
        {"TOUCHES", "BOX", a, "BOX", b, 'T'},        {"BOVERLAPS", "BOX", a, "BOX", b, 'F'},
        {"OVERLAPS", "BOX", a, "BOX", b, 'F'},       {"LEFTOF", "BOX", a, "BOX", b, 'F'},
        {"DISJOINT", "BOX", a, "BOX", b, 'F'},       {"LOVERLAPS", "BOX", a, "BOX", b, 'T'},
        {"CONTAINS", "BOX", big, "BOX", small, 'T'}, {"WITHIN", "BOX", big, "BOX", small, 'F'},
        // Nested boxes share inside points: they do not touch, and one
        // holding the other does not overlap it.
        {"TOUCHES", "BOX", big, "BOX", small, 'F'},  {"OVERLAPS", "BOX", big, "BOX", small, 'F'},
        {"OVERLAPS", "BOX", small, "BOX", inner, 'F'}, {"OVERLAPS", "BOX", small, "BOX", box_cell(4, 4, 6, 6), 'T'},
        {"TOUCHES", "BOX", a, "BOX", corner, 'T'},   {"INTERSECTS", "BOX", a, "BOX", corner, 'T'},
        {"TOUCHES", "BOX", flat, "BOX", small, 'T'}, {"TOUCHES", "BOX", flat, "BOX", inner, 'F'},
        {"EQUALS", "BOX", a, "BOX", box_cell(0, 0, 1, 1), 'T'},
        {"CONTAINS", "BOX", a, "POINT", point_cell(1, 0.5), 'T'}, {"TOUCHES", "BOX", a, "POINT", point_cell(1, 0.5), 'T'},
        {"INTERSECTS", "BOX", a, "POINT", point_cell(1, 0.5), 'T'},
        {"DISJOINT", "BOX", a, "POINT", point_cell(1, 0.5), 'F'},
        {"TOUCHES", "BOX", a, "POINT", point_cell(0.5, 0.5), 'F'},
        {"WITHIN", "POINT", point_cell(1, 0.5), "BOX", a, 'T'}, {"TOUCHES", "POINT", point_cell(3, 3), "BOX", a, 'F'},
        {"DISJOINT", "POINT", point_cell(3, 3), "BOX", a, 'T'},
        {"AOVERLAPS", "POINT", p, "BOX", big, 'T'},  {"ABOVE", "POINT", p, "BOX", big, 'F'},
        {"UOVERLAPS", "POINT", p, "BOX", big, 'F'},
        {"EQUALS", "POINT", q, "POINT", q, 'T'},     {"INTERSECTS", "POINT", q, "POINT", q, 'T'},
        {"BINTERSECTS", "POINT", q, "POINT", q, 'T'}, {"DISJOINT", "POINT", q, "POINT", q, 'F'},
        {"ABOVE", "POINT", q, "POINT", q, 'F'},      {"AOVERLAPS", "POINT", q, "POINT", q, 'T'},
        {"UOVERLAPS", "POINT", q, "POINT", q, 'T'},
        {"ABOVE", "BOX", a, "BOX", null_cell(), 'U'}, {"DISJOINT", "POINT", null_cell(), "POINT", q, 'U'},
    };
    for (const auto& c : cases) {
        const Operator* op = spatial_row(c.word, c.left, c.right);
        ASSERT_NE(op, nullptr) << c.word << " " << c.left << " " << c.right;
        EXPECT_EQ(run_op(op, c.l, c.r), c.want) << c.left << " " << c.word << " " << c.right;
    }
}

// GEOMETRY rows read only the box, also of a value in the part layout.
TEST_F(SpatialTest, GeometryRowsCompareTheBox) {
    // The point is on the right side of the box, at x = 4. LEFTOF compares strictly and gives 'F';
    // LOVERLAPS and BCONTAINS accept equality.
    ZVVar g = shape_cell(TypeID::Polygon, {{{0, 0}, {4, 0}, {4, 4}, {0, 0}}}), edge = point_cell(4, 2);
    EXPECT_EQ(run_op(spatial_row("LEFTOF", "GEOMETRY", "POINT"), g, edge), 'F');
    EXPECT_EQ(run_op(spatial_row("LOVERLAPS", "GEOMETRY", "POINT"), g, edge), 'T');
    EXPECT_EQ(run_op(spatial_row("BCONTAINS", "GEOMETRY", "POINT"), g, edge), 'T');
    EXPECT_EQ(run_op(spatial_row("BOVERLAPS", "GEOMETRY", "GEOMETRY"), g, g), 'T');
    EXPECT_EQ(run_op(spatial_row("RIGHTOF", "GEOMETRY", "GEOMETRY"), g, g), 'F');
    var_release(&g);
}

// BOX and POINT of numbers are not checked when made; the box words
// compare such a box as it stands, but a shape word with a line or area
// refuses it instead of testing a shape it does not have.
TEST_F(SpatialTest, UncheckedBoxesAreRefusedByShapeTests) {
    ZVVar turned = box_cell(3, 4, 1, 2), endless = box_cell(-INFINITY, 0, 1, 1),
          square = shape_cell(TypeID::Polygon, {{{0, 0}, {4, 0}, {4, 4}, {0, 0}}});
    // The corners are compared as they stand: 3 and 4 are at most 5, and 1 and 2 are at least 0,
    // so the box with swapped corners still meets 0,0 to 5,5.
    EXPECT_EQ(run_op(spatial_row("BINTERSECTS", "BOX", "BOX"), turned, box_cell(0, 0, 5, 5)), 'T');
    for (ZVVar b : {turned, endless}) {
        ZVVar args[2] = {b, square}, r{};
        // fn is called directly inside raised_row, because the row raised is the result wanted
        // here and not an answer letter.
        EXPECT_EQ(raised_row([&] { spatial_row("INTERSECTS", "BOX", "POLYGON")->fn(args, &r); }), ERR_GEOM_BOUND);
    }
    // Ordered comparisons with NaN are false, so the point is in no box and DISJOINT gives 'T'
    // without a raise, unlike the boxes above.
    ZVVar args[2] = {point_cell(NAN, 1), square};
    EXPECT_EQ(run_op(spatial_row("DISJOINT", "POINT", "POLYGON"), args[0], args[1]), 'T');  // no box holds it
    var_release(&square);
}

// A stored value larger than one piece is read whole, in pieces; a stored
// object that no longer exists is refused, not read.
TEST_F(SpatialTest, StoredValuesAreReadInPieces) {
    Parts ring;
    ring.emplace_back();
    // An arc of radius 1 around (0, 2), from angle 0 to 5.999, short of the full 6.283; the ring's
    // closing edge spans the gap. At 16 bytes a point the value comes to 50 + 6000 * 16 = 96050
    // bytes.
    for (int i = 0; i < 6000; ++i) ring[0].push_back(GeoPt{std::cos(i * 0.001), std::sin(i * 0.001) + 2});
    g_stored = shape_bytes(ring);
    ASSERT_GT(g_stored.size(), LOB_PIECE);
    g_lob_store = &kOneLobStore;
    Blob h{LOB_STORED, 0, {}};
    h.u.lob_id = 5;
    ZVVar stored{};
    // The length is that of the handle, not of the value, whose size comes from the store. stored
    // only points to the local h, so h has to stay in scope while stored is used, and only owned
    // is released at the end.
    stored.len = VAR_NOTNULL | VAR_PTR | VAR_OBJ | sizeof h;
    stored.v.ptr = &h;
    ZVVar owned = shape_cell(TypeID::Polygon, ring);
    // The owned copy is the yardstick. (1, 2) is the ring's first vertex, (0, 2) the centre of the
    // arc, and (0.9999, 2.001) lies just inside it.
    for (ZVVar p : {point_cell(1, 2), point_cell(0, 2), point_cell(0.9999, 2.001), point_cell(0.5, 2.5)}) {
        const Operator* op = spatial_row("CONTAINS", "POLYGON", "POINT");
        EXPECT_EQ(run_op(op, stored, p), run_op(op, owned, p));
    }
    CaptureDbc s;
    geometry_output(&stored, &s);
    EXPECT_EQ(s.out.size(), g_stored.size() + 4);
    g_stored.clear();
    EXPECT_EQ(raised_row([&] { run_op(spatial_row("INTERSECTS", "POLYGON", "POINT"), stored, point_cell(1, 2)); }),
              ERR_DATA_FORMAT);
    // The store pointer is a global, so it is cleared before other tests run.
    g_lob_store = nullptr;
    var_release(&owned);
}

}  // namespace
