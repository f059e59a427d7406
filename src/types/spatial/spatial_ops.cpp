// The spatial operator bodies, written once as templates over the word and
// the operand kinds, and the rows that list them. Reading an operand
// (readers), the box words (box_word), the shape words between points and
// boxes (exact_shape) and with a line or area (curve_shape), then the
// tables.
#include "types/spatial/spatial_ops.h"

#include <memory>
#include <vector>

#include "types/spatial/spatial_curve.h"
#include "types/spatial/type_spatial.h"
#include "types/type_nchar_conv.h"

namespace zv::types {

namespace {

// G is read by its leading box alone: build_ops lists it with box words, and curve_of has no
// branch of its own for it and would take it for a polygon.
enum class K { G, P, B, PL, PN };
// The order carries meaning: is_box_word takes everything up to BWithin as a box word, so a new
// box word belongs before BWithin and a new shape word after it. Several switches below also let
// their last case stand for the one word left over, so a new word needs its own case there.
enum class W {
    LeftOf, RightOf, Above, Under, LOver, ROver, AOver, UOver, BInter, BOver, BContain, BWithin,
    Intersects, Disjoint, Touches, Contains, Within, Crosses, Overlaps, Equals
};

constexpr const char* kind_name(K k) {
    switch (k) {
        case K::G: return "GEOMETRY";
        case K::P: return "POINT";
        case K::B: return "BOX";
        case K::PL: return "POLYLINE";
        default: return "POLYGON";
    }
}

// Reduces an operand to its box. A line or area gives up only the box stored at its front, so its
// points are not parsed for a box word. A point becomes a box of no size: (3, 4) gives 3, 4, 3, 4,
// which lets the comparisons below treat it like any other box. Numbers of a point or box are
// taken as they are, while geom_box checks the stored one.
GeoBox box_of_operand(K k, ZVVar* c) {
    if (k == K::P) {
        GeoPt p = point_of(c);
        return GeoBox{p.x, p.y, p.x, p.y};
    }
    if (k == K::B) return box_of(c);
    GeoBytes g = geom_bytes(c);
    return geom_box(g.p, g.n);
}

// Builds the curve of an operand; shape keeps what it was read from. A
// point or box made from numbers was not checked when made: one that is
// not finite, or a box out of order, has no shape to test.
std::unique_ptr<wks_curve> curve_of(K k, ZVVar* c, GeoShape* shape) {
    if (k == K::P) {
        GeoPt p = point_of(c);
        check_point(p);
        return std::make_unique<wks_polyline>(p);
    }
    if (k == K::B) {
        GeoBox b = box_of(c);
        check_box(b);
        return std::make_unique<wks_polygon>(b);
    }
    // Only here is shape filled. The curve's constructor copies the box and the points it needs
    // into its own edges.
    GeoBytes g = geom_bytes(c);
    geom_parse(g.p, g.n, shape);
    if (k == K::PL) return std::make_unique<wks_polyline>(*shape);
    return std::make_unique<wks_polygon>(*shape);
}

// Edges count: x ranges 0 to 1 and 1 to 2 meet, since 1 >= 1.
bool meet(const GeoBox& a, const GeoBox& b) {
    return b.maxx >= a.minx && a.maxx >= b.minx && b.maxy >= a.miny && a.maxy >= b.miny;
}
// Strict, so 0 to 1 and 1 to 2 share nothing. A flat box can still pass: x from 1 to 1 lies
// strictly between 0 and 2. This is why exact_shape also asks for a solid box.
bool share_inside(const GeoBox& a, const GeoBox& b) {
    return b.maxx > a.minx && a.maxx > b.minx && b.maxy > a.miny && a.maxy > b.miny;
}
// Whether a holds b, edges included: a box holds itself and any point on its rim. Within is the
// same test with the operands swapped.
bool holds(const GeoBox& a, const GeoBox& b) {
    return b.minx >= a.minx && b.miny >= a.miny && a.maxx >= b.maxx && a.maxy >= b.maxy;
}
// Whether the box has an inside of its own (is not flat).
bool solid(const GeoBox& a) { return a.minx < a.maxx && a.miny < a.maxy; }

// The four side words are strict, so boxes that share an edge are on neither side of each other.
// The last case is BWithin.
bool box_word(W w, const GeoBox& l, const GeoBox& r) {
    switch (w) {
        case W::LeftOf: return r.minx > l.maxx;
        case W::RightOf: return l.minx > r.maxx;
        case W::Above: return l.miny > r.maxy;
        case W::Under: return r.miny > l.maxy;
        // Not beyond means that l does not reach past r on that one side; the boxes need not meet.
        // With l from 0 to 3 and r from 2 to 5 in x, 5 >= 3 holds, and ROver fails as 0 >= 2 is
        // false.
        case W::LOver: return r.maxx >= l.maxx;
        case W::ROver: return l.minx >= r.minx;
        case W::AOver: return l.miny >= r.miny;
        case W::UOver: return r.maxy >= l.maxy;
        case W::BInter: return meet(l, r);
        case W::BOver: return share_inside(l, r);
        case W::BContain: return holds(l, r);
        default: return holds(r, l);
    }
}

// A point against the far edge of a box: the not-beyond words with a
// POINT on the left.
bool point_far_edge(W w, GeoPt p, const GeoBox& r) {
    // With x = 3 and a box from 2 to 5, LOver is false here because 2 >= 3 fails, where box_word
    // would compare with 5 and answer true. The last case is UOver.
    switch (w) {
        case W::LOver: return r.minx >= p.x;
        case W::ROver: return p.x >= r.maxx;
        case W::AOver: return p.y >= r.maxy;
        default: return r.miny >= p.y;
    }
}

// Points and boxes: exact comparisons, no tolerance. Insides meet when the
// boxes share inside points and one of them is solid: a flat box or a
// point has no inside of its own, but what of it runs through a solid
// box's inside is inside that box, as with a line.
bool exact_shape(W w, const GeoBox& l, const GeoBox& r) {
    // Two flat boxes that cross, one at y = 1 with x from 0 to 2 and one at x = 1 with y from 0 to
    // 2, pass share_inside. Neither is solid, so insides is false and they touch.
    const bool insides = share_inside(l, r) && (solid(l) || solid(r));
    switch (w) {
        case W::Intersects: return meet(l, r);
        case W::Disjoint: return !meet(l, r);
        case W::Contains: return holds(l, r);
        case W::Within: return holds(r, l);
        case W::Equals: return l.minx == r.minx && l.miny == r.miny && l.maxx == r.maxx && l.maxy == r.maxy;
        // A point on the rim of a solid box touches it, as share_inside is strict; a point further
        // in does not.
        case W::Touches: return meet(l, r) && !insides;
        default:  // Overlaps, of two boxes
            // A flat box at y = 1 with x from 1 to 3 overlaps the square from 0 to 2: it runs
            // through the inside, and neither holds the other.
            return insides && !holds(l, r) && !holds(r, l);
    }
}

// Turns the 1 or 0 of the exact tests into a bool. Intersects and Disjoint both rest on
// disjoint_curves, so they cannot agree on the same pair.
bool curve_shape(W w, const wks_curve& l, const wks_curve& r) {
    switch (w) {
        case W::Intersects: return !disjoint_curves(l, r);
        case W::Disjoint: return disjoint_curves(l, r);
        case W::Touches: return touch_curves(l, r);
        case W::Contains: return contain_curves(l, r);
        case W::Within: return contain_curves(r, l);
        // cross_curves wants the area first, since it asks where pieces of the line lie relative
        // to it. Crossing reads the same both ways, so the operands may be swapped.
        case W::Crosses: return l.is_area() ? cross_curves(l, r) : cross_curves(r, l);
        case W::Overlaps: return overlap_curves(l, r);
        default: return equal_curves(l, r);
    }
}

constexpr bool is_box_word(W w) { return w <= W::BWithin; }
// A pair in which neither side is geometric goes to exact_shape and builds no curves.
constexpr bool is_geometric(K k) { return k == K::PL || k == K::PN; }

// One instance per operator row: the word and both kinds are fixed at compile time, so each
// instance holds just the path it needs. The left operand is a[0], the right a[1].
template <W Word, K L, K R>
void spatial_op(ZVVar* a, ZVVar* result) {
    // Comes before any reader, since the readers expect a value of the right length or a readable
    // lob.
    if (var_is_null(&a[0]) || var_is_null(&a[1])) return var_set_cmp(result, BOOL_UNKNOWN);
    bool t;
    if constexpr (is_box_word(Word)) {
        // Two points skip the far-edge rule: a right-hand point has equal near and far edges, so
        // box_word gives the same answer.
        GeoBox r = box_of_operand(R, &a[1]);
        if constexpr (L == K::P && R != K::P && (Word == W::LOver || Word == W::ROver || Word == W::AOver || Word == W::UOver))
            t = point_far_edge(Word, point_of(&a[0]), r);
        else
            t = box_word(Word, box_of_operand(L, &a[0]), r);
    } else if constexpr (!is_geometric(L) && !is_geometric(R)) {
        t = exact_shape(Word, box_of_operand(L, &a[0]), box_of_operand(R, &a[1]));
    } else {
        // The boxes first: shapes whose boxes do not meet are disjoint.
        if (!meet(box_of_operand(L, &a[0]), box_of_operand(R, &a[1]))) {
            // Of the shape words, Disjoint alone is true of shapes that do not meet. The curves
            // are not built on this path, so only the boxes have been read.
            t = Word == W::Disjoint;
        } else {
            GeoShape ls, rs;
            auto l = curve_of(L, &a[0], &ls);
            auto r = curve_of(R, &a[1], &rs);
            t = curve_shape(Word, *l, *r);
        }
    }
    var_set_cmp(result, t ? BOOL_TRUE : BOOL_FALSE);
}

// Builds the table entry for one word and one pair. Nothing ties symbol to Word, so the callers
// must keep the two in step.
template <W Word, K L, K R>
Operator row(const char* symbol) {
    return Operator{symbol, kind_name(L), kind_name(R), "BOOLEAN", {}, nullptr, nullptr, spatial_op<Word, L, R>, 0, 0};
}

// Eight rows for the pair, all answered from boxes or from a point and a box.
template <K L, K R>
void add_sides(std::vector<Operator>& v) {
    v.push_back(row<W::Above, L, R>("ABOVE"));
    v.push_back(row<W::Under, L, R>("UNDER"));
    v.push_back(row<W::LeftOf, L, R>("LEFTOF"));
    v.push_back(row<W::RightOf, L, R>("RIGHTOF"));
    v.push_back(row<W::AOver, L, R>("AOVERLAPS"));
    v.push_back(row<W::UOver, L, R>("UOVERLAPS"));
    v.push_back(row<W::LOver, L, R>("LOVERLAPS"));
    v.push_back(row<W::ROver, L, R>("ROVERLAPS"));
}

// The box words of the pairs that have all four.
template <K L, K R>
void add_box_words(std::vector<Operator>& v) {
    add_sides<L, R>(v);
    v.push_back(row<W::BInter, L, R>("BINTERSECTS"));
    v.push_back(row<W::BContain, L, R>("BCONTAINS"));
    v.push_back(row<W::BWithin, L, R>("BWITHIN"));
    v.push_back(row<W::BOver, L, R>("BOVERLAPS"));
}

template <K L, K R>
void add_meets(std::vector<Operator>& v) {
    v.push_back(row<W::Intersects, L, R>("INTERSECTS"));
    v.push_back(row<W::Disjoint, L, R>("DISJOINT"));
}

// The order of L and R is the order of the operands, so a pair usable both ways needs rows for
// both. The box words come to 98 rows: 12 for each of four pairs, 10 for each of the other five.
// The shape words add 58, which makes the 156 that the header states.
std::vector<Operator> build_ops() {
    std::vector<Operator> v;
    add_box_words<K::G, K::G>(v);
    add_box_words<K::G, K::B>(v);
    add_box_words<K::B, K::G>(v);
    add_box_words<K::B, K::B>(v);
    add_sides<K::G, K::P>(v);
    v.push_back(row<W::BInter, K::G, K::P>("BINTERSECTS"));
    v.push_back(row<W::BContain, K::G, K::P>("BCONTAINS"));
    add_sides<K::P, K::G>(v);
    v.push_back(row<W::BInter, K::P, K::G>("BINTERSECTS"));
    v.push_back(row<W::BWithin, K::P, K::G>("BWITHIN"));
    add_sides<K::P, K::P>(v);
    v.push_back(row<W::BInter, K::P, K::P>("BINTERSECTS"));
    add_meets<K::P, K::P>(v);
    v.push_back(row<W::Equals, K::P, K::P>("EQUALS"));
    add_sides<K::P, K::B>(v);
    v.push_back(row<W::BInter, K::P, K::B>("BINTERSECTS"));
    v.push_back(row<W::BWithin, K::P, K::B>("BWITHIN"));
    add_meets<K::P, K::B>(v);
    v.push_back(row<W::Touches, K::P, K::B>("TOUCHES"));
    v.push_back(row<W::Within, K::P, K::B>("WITHIN"));
    add_sides<K::B, K::P>(v);
    v.push_back(row<W::BInter, K::B, K::P>("BINTERSECTS"));
    v.push_back(row<W::BContain, K::B, K::P>("BCONTAINS"));
    add_meets<K::B, K::P>(v);
    v.push_back(row<W::Touches, K::B, K::P>("TOUCHES"));
    v.push_back(row<W::Contains, K::B, K::P>("CONTAINS"));
    // Both sides are boxes, so these are still answered by exact_shape; the rows with a line or
    // area further down go through curve_shape.
    add_meets<K::B, K::B>(v);
    v.push_back(row<W::Touches, K::B, K::B>("TOUCHES"));
    v.push_back(row<W::Contains, K::B, K::B>("CONTAINS"));
    v.push_back(row<W::Within, K::B, K::B>("WITHIN"));
    v.push_back(row<W::Overlaps, K::B, K::B>("OVERLAPS"));
    v.push_back(row<W::Equals, K::B, K::B>("EQUALS"));
    // With a line or an area.
    add_meets<K::P, K::PL>(v);
    v.push_back(row<W::Touches, K::P, K::PL>("TOUCHES"));
    v.push_back(row<W::Within, K::P, K::PL>("WITHIN"));
    add_meets<K::P, K::PN>(v);
    v.push_back(row<W::Touches, K::P, K::PN>("TOUCHES"));
    v.push_back(row<W::Within, K::P, K::PN>("WITHIN"));
    add_meets<K::B, K::PL>(v);
    v.push_back(row<W::Touches, K::B, K::PL>("TOUCHES"));
    v.push_back(row<W::Contains, K::B, K::PL>("CONTAINS"));
    // CROSSES is listed only for an area on the left and a line on the right, with a box counting
    // as an area.
    v.push_back(row<W::Crosses, K::B, K::PL>("CROSSES"));
    add_meets<K::B, K::PN>(v);
    v.push_back(row<W::Touches, K::B, K::PN>("TOUCHES"));
    v.push_back(row<W::Contains, K::B, K::PN>("CONTAINS"));
    v.push_back(row<W::Within, K::B, K::PN>("WITHIN"));
    v.push_back(row<W::Overlaps, K::B, K::PN>("OVERLAPS"));
    add_meets<K::PN, K::PN>(v);
    v.push_back(row<W::Touches, K::PN, K::PN>("TOUCHES"));
    v.push_back(row<W::Contains, K::PN, K::PN>("CONTAINS"));
    v.push_back(row<W::Within, K::PN, K::PN>("WITHIN"));
    v.push_back(row<W::Overlaps, K::PN, K::PN>("OVERLAPS"));
    v.push_back(row<W::Equals, K::PN, K::PN>("EQUALS"));
    add_meets<K::PN, K::PL>(v);
    v.push_back(row<W::Touches, K::PN, K::PL>("TOUCHES"));
    v.push_back(row<W::Contains, K::PN, K::PL>("CONTAINS"));
    v.push_back(row<W::Crosses, K::PN, K::PL>("CROSSES"));
    add_meets<K::PN, K::B>(v);
    v.push_back(row<W::Touches, K::PN, K::B>("TOUCHES"));
    v.push_back(row<W::Contains, K::PN, K::B>("CONTAINS"));
    v.push_back(row<W::Within, K::PN, K::B>("WITHIN"));
    v.push_back(row<W::Overlaps, K::PN, K::B>("OVERLAPS"));
    add_meets<K::PN, K::P>(v);
    v.push_back(row<W::Touches, K::PN, K::P>("TOUCHES"));
    v.push_back(row<W::Contains, K::PN, K::P>("CONTAINS"));
    return v;
}

// The method table below keeps pointers to these lists, so they must live as long as it does.
const MethodParam p_box[] = {{"BOX", nullptr}};
const MethodParam p_point[] = {{"POINT", nullptr}};
const MethodParam p_geom[] = {{"GEOMETRY", nullptr}};

// Each function takes one argument, and the three text names of a type share one body.
Method spatial_methods[] = {
    {"TO_CHAR", "CHAR", 1, p_box, box_to_str, 0},      {"STROF", "CHAR", 1, p_box, box_to_str, 0},
    {"TO_NCHAR", "CHAR", 1, p_box, box_to_str, 0},     {"TO_CHAR", "CHAR", 1, p_point, point_to_str, 0},
    {"STROF", "CHAR", 1, p_point, point_to_str, 0},    {"TO_NCHAR", "CHAR", 1, p_point, point_to_str, 0},
    {"GETX", "DOUBLE", 1, p_point, get_point_x, 0},    {"GETY", "DOUBLE", 1, p_point, get_point_y, 0},
    {"CHECK_GROMETRY", "BOOLEAN", 1, p_geom, geom_check, 0},
};

// Each row gives the source type, the target type and the function that converts.
const ConvRow spatial_convs[] = {
    {TypeID::Binary, TypeID::Geometry, bin2geom, 0},
    {TypeID::Binary, TypeID::Polyline, bin2pline, 0},
    {TypeID::Char, TypeID::Point, str_to_p, 1},
};

}  // namespace

// The operator rows are built at the first call and kept for the life of the program. The result
// points into that vector, so it must not grow or change afterwards, or the pointers handed out
// would dangle.
TypeRows get_spatial_rows() {
    static std::vector<Operator> ops = build_ops();
    return TypeRows{ops.data(), static_cast<int>(ops.size()), spatial_methods,
                    static_cast<int>(std::size(spatial_methods)), nullptr, 0};
}

// Writes the number of rows through count, which must not be null, and returns the static table
// itself; the caller does not free it.
const ConvRow* spatial_conv_rows(int* count) {
    *count = static_cast<int>(std::size(spatial_convs));
    return spatial_convs;
}

}  // namespace zv::types
