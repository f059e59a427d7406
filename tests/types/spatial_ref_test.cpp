// The spatial predicates against a brute-force reference written here:
// segment meeting by exact orientation, point in area by ray casting, over
// random shapes on an integer grid (where every product is exact),
// degenerate ones included; the same shapes scaled far down and up must
// answer the same. Then the laws between the words, the box rows against
// the same boxes written as polygons, and the cases that pin the meaning
// of each word.
#include "dt_util.h"
#include "spatial_util.h"
#include "types/spatial/spatial_curve.h"

using namespace zv::types;

namespace {

using SpatialRef = DtTest;

// ---- The reference ----

int orient(GeoPt a, GeoPt b, GeoPt c) {
    // Twice the signed area of the triangle a, b, c: positive when c lies left of the way from a
    // to b, zero when the three are on one line. For a (0,0), b (4,0), c (0,1) it is 4*1 - 0*0 =
    // 4. The sign is sure only while the products are exact, so the reference gets grid
    // coordinates and not scaled ones.
    double v = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
    return (v > 0) - (v < 0);
}
bool ref_on(GeoPt a, GeoPt b, GeoPt p) {
    // On the line and within the span of both ends, ends included. When a and b are the same
    // point, orient is 0 whatever p is, and the span test alone then demands p equal to that
    // point, which is what zero-length edges need.
    return orient(a, b, p) == 0 && std::min(a.x, b.x) <= p.x && p.x <= std::max(a.x, b.x) &&
           std::min(a.y, b.y) <= p.y && p.y <= std::max(a.y, b.y);
}
bool ref_meet(GeoEdge e, GeoEdge f) {
    // An end lying on the other edge covers the cases the sign test below cannot decide: a shared
    // end, a T-joint, two edges overlapping on one line, and edges of zero length.
    if (ref_on(f.a, f.b, e.a) || ref_on(f.a, f.b, e.b) || ref_on(e.a, e.b, f.a) || ref_on(e.a, e.b, f.b)) return true;
    // A proper crossing needs the ends of each edge strictly on opposite sides of the other. For
    // (0,0)-(4,4) and (0,4)-(4,0) both products are -1. A product of 0 here means an end on the
    // other's line but off the other edge, so the two do not meet.
    return orient(f.a, f.b, e.a) * orient(f.a, f.b, e.b) < 0 && orient(e.a, e.b, f.a) * orient(e.a, e.b, f.b) < 0;
}

struct Ref {
    bool area;
    Parts parts;
    std::vector<GeoEdge> edges() const {
        std::vector<GeoEdge> v;
        for (const auto& p : parts) {
            // A part of one point would give no edge in the loop below, so it stands as an edge of
            // zero length that others can still meet.
            if (p.size() == 1) v.push_back({p[0], p[0]});
            for (size_t i = 0; i + 1 < p.size(); ++i) v.push_back({p[i], p[i + 1]});
            // Closes a ring that was left open. Where the last point already repeats the first,
            // this adds a zero-length edge, which changes neither the boundary test nor the ray
            // count.
            if (area && p.size() > 1) v.push_back({p.back(), p.front()});
        }
        return v;
    }
};

// 'B' on the boundary, 'I' inside, 'O' outside an area.
char ref_loc(const Ref& a, GeoPt p) {
    // Parity over the edges of all rings together makes holes without regard to ring direction. In
    // an outer ring 0..10 with a hole 3..7, the ray from (5,5) crosses x = 7 and x = 10, flips
    // twice and ends outside.
    bool in = false;
    for (GeoEdge e : a.edges()) {
        if (ref_on(e.a, e.b, p)) return 'B';
        // An end level with p counts as below it, so a ray through a vertex between a lower and a
        // higher edge flips once, and level edges do not flip at all.
        if ((e.a.y > p.y) != (e.b.y > p.y)) {
            // The crossing lies right of p when p is left of the edge
            // taken upward.
            int o = orient(e.a, e.b, p);
            // For p (2,2) and the edge (4,0)-(4,4): the edge goes up and o is the sign of 8, so
            // the crossing is to the right and counts.
            if (e.b.y > e.a.y ? o > 0 : o < 0) in = !in;
        }
    }
    return in ? 'I' : 'O';
}

bool ref_disjoint(const Ref& x, const Ref& y) {
    for (GeoEdge e : x.edges())
        for (GeoEdge f : y.edges())
            if (ref_meet(e, f)) return false;
    // With no two edges meeting, a part lies wholly inside or wholly outside the other shape, so
    // its first point decides for it. Both directions are tried, since either shape may hold the
    // other; a line or point holds nothing and is skipped.
    for (int k = 0; k < 2; ++k) {
        const Ref& a = k ? y : x;
        const Ref& b = k ? x : y;
        if (!a.area) continue;
        for (const auto& p : b.parts)
            if (!p.empty() && ref_loc(a, p[0]) != 'O') return false;
    }
    return true;
}

// ---- Operands ----

struct Operand {
    const char* type;
    Ref ref;
};

Ref box_ref(const GeoBox& b) {
    // An open ring of four corners, closed by Ref::edges. The order matters to cell_of, which
    // takes corner 0 as the minimum and corner 2 as the maximum.
    return Ref{true, {{{b.minx, b.miny}, {b.maxx, b.miny}, {b.maxx, b.maxy}, {b.minx, b.maxy}}}};
}

Operand make(ShapeGen& g, const char* type) {
    if (!std::strcmp(type, "POINT")) return {type, Ref{false, {{g.pt()}}}};
    if (!std::strcmp(type, "BOX")) return {type, box_ref(g.box())};
    if (!std::strcmp(type, "POLYLINE")) return {type, Ref{false, g.line()}};
    return {type, Ref{true, g.area()}};
}

ZVVar cell_of(const Operand& o, double scale) {
    const Parts p = scaled(o.ref.parts, scale);
    if (!std::strcmp(o.type, "POINT")) return point_cell(p[0][0].x, p[0][0].y);
    if (!std::strcmp(o.type, "BOX")) return box_cell(p[0][0].x, p[0][0].y, p[0][2].x, p[0][2].y);
    return shape_cell(!std::strcmp(o.type, "POLYLINE") ? TypeID::Polyline : TypeID::Polygon, p);
}

std::string show(const Ref& r) {
    std::string s;
    for (const auto& p : r.parts) {
        s += "[";
        for (GeoPt q : p) s += "(" + std::to_string(static_cast<int>(q.x)) + "," + std::to_string(static_cast<int>(q.y)) + ")";
        s += "]";
    }
    return s;
}

// POLYLINE stands only on the right; CasesOfEachWord pins that INTERSECTS has no row for a line
// against a line.
const char* const pairs[][2] = {
    {"POLYGON", "POLYGON"}, {"POLYGON", "POLYLINE"}, {"POLYGON", "BOX"}, {"POLYGON", "POINT"},
    {"BOX", "POLYGON"},     {"BOX", "POLYLINE"},     {"BOX", "BOX"},     {"BOX", "POINT"},
    {"POINT", "POLYGON"},   {"POINT", "POLYLINE"},   {"POINT", "BOX"},   {"POINT", "POINT"},
};

TEST_F(SpatialRef, IntersectsAndDisjointAgreeWithTheReferenceAtEveryScale) {
    ShapeGen g(2027);
    int met = 0, apart = 0;
    for (const auto& pr : pairs) {
        const Operator* inter = spatial_row("INTERSECTS", pr[0], pr[1]);
        const Operator* disj = spatial_row("DISJOINT", pr[0], pr[1]);
        ASSERT_TRUE(inter && disj) << pr[0] << " " << pr[1];
        for (int i = 0; i < 1500; ++i) {
            Operand x = make(g, pr[0]), y = make(g, pr[1]);
            // Found once on the grid and expected at all four scales, since scaling by a positive
            // factor cannot change whether two shapes meet.
            const bool want = ref_disjoint(x.ref, y.ref);
            (want ? apart : met)++;
            // Powers of two keep the grid exact; 1e-7 does not, and the
            // tolerance relative to the coordinates absorbs its rounding.
            for (double scale : {1.0, 0x1p-30, 0x1p+30, 1e-7}) {
                ZVVar l = cell_of(x, scale), r = cell_of(y, scale);
                ASSERT_EQ(run_op(disj, l, r), want ? 'T' : 'F')
                    << pr[0] << " " << show(x.ref) << " DISJOINT " << pr[1] << " " << show(y.ref) << " at " << scale;
                ASSERT_EQ(run_op(inter, l, r), want ? 'F' : 'T') << pr[0] << " " << pr[1];
                var_release(&l);
                var_release(&r);
            }
        }
    }
    // Both answers are common, or the test would prove little.
    EXPECT_GT(met, 2000);
    EXPECT_GT(apart, 2000);
}

// The sweep and the all-pairs test answer alike on larger random shapes.
TEST_F(SpatialRef, SweepMatchesAllPairs) {
    ShapeGen g(77, 1000);
    for (int i = 0; i < 400; ++i) {
        GeoShape a{{}, {g.chain(5 + g.rng() % 60)}}, b{{}, {g.chain(5 + g.rng() % 60)}};
        a.box = box_around(a.parts), b.box = box_around(b.parts);
        wks_polygon pa(a), pb(b);
        // The points of b serve again as a line, so the same chain is compared both as an area and
        // without its enclosed inside.
        wks_polyline lb(b);
        EXPECT_EQ(disjoint_curves(pa, pb), disjoint_brute(pa, pb));
        EXPECT_EQ(disjoint_curves(pa, lb), disjoint_brute(pa, lb));
    }
}

// Point against line or area: the reference tells boundary from inside.
TEST_F(SpatialRef, PointRelationsAgreeWithTheReference) {
    ShapeGen g(31);
    const Operator* within_pn = spatial_row("WITHIN", "POINT", "POLYGON");
    const Operator* touch_pn = spatial_row("TOUCHES", "POINT", "POLYGON");
    const Operator* contain_p = spatial_row("CONTAINS", "POLYGON", "POINT");
    const Operator* within_pl = spatial_row("WITHIN", "POINT", "POLYLINE");
    const Operator* touch_pl = spatial_row("TOUCHES", "POINT", "POLYLINE");
    for (int i = 0; i < 4000; ++i) {
        Ref area{true, g.area()}, line{false, g.line()};
        GeoPt p = g.pt();
        const char loc = ref_loc(area, p);
        bool on_line = false, at_end = false;
        for (GeoEdge e : line.edges()) on_line |= ref_on(e.a, e.b, p);
        // Only an open part has ends: one whose first and last points agree, or that has a single
        // point, adds none. Each part is judged by itself.
        for (const auto& part : line.parts)
            if (part.size() > 1 && (part.front().x != part.back().x || part.front().y != part.back().y))
                for (GeoPt q : {part.front(), part.back()}) at_end |= q.x == p.x && q.y == p.y;
        ZVVar pc = point_cell(p.x, p.y), ac = shape_cell(TypeID::Polygon, area.parts),
              lc = shape_cell(TypeID::Polyline, line.parts);
        const std::string what = show(area) + " / " + show(line) + " at " + std::to_string(p.x) + "," + std::to_string(p.y);
        // A point on the boundary counts as within, so both 'B' and 'I' want 'T'; only TOUCHES
        // tells the two apart.
        EXPECT_EQ(run_op(within_pn, pc, ac), loc != 'O' ? 'T' : 'F') << what;
        EXPECT_EQ(run_op(contain_p, ac, pc), loc != 'O' ? 'T' : 'F') << what;
        EXPECT_EQ(run_op(touch_pn, pc, ac), loc == 'B' ? 'T' : 'F') << what;
        EXPECT_EQ(run_op(within_pl, pc, lc), on_line ? 'T' : 'F') << what;
        // For a line the ends take the place of the boundary: a point along an edge that is no
        // part's end is within the line but does not touch it.
        EXPECT_EQ(run_op(touch_pl, pc, lc), on_line && at_end ? 'T' : 'F') << what;
        var_release(&ac);
        var_release(&lc);
        if (HasFailure()) break;
    }
}

// A polygon contains a line only if every point along the line lies in
// it; points sampled along the line, located exactly, give one side of
// that, and a line that leaves the polygon must not be contained.
TEST_F(SpatialRef, ContainedLinesStayInside) {
    ShapeGen g(55, 8);
    const Operator* contains = spatial_row("CONTAINS", "POLYGON", "POLYLINE");
    const Operator* crosses = spatial_row("CROSSES", "POLYGON", "POLYLINE");
    int contained = 0;
    for (int i = 0; i < 4000; ++i) {
        Ref area{true, g.area()}, line{false, g.line()};
        bool out = false, in = false;
        for (GeoEdge e : line.edges())
            for (int k = 0; k <= 16; ++k) {
                // Seventeen samples an edge, both ends included. Dividing small grid products by
                // 16 is exact in binary: on (0,0)-(3,0), k = 5 gives x = 15/16 = 0.9375. So
                // ref_loc gets the point itself and not a rounded one.
                char c = ref_loc(area, GeoPt{e.a.x + (e.b.x - e.a.x) * k / 16, e.a.y + (e.b.y - e.a.y) * k / 16});
                out |= c == 'O';
                in |= c == 'I';
            }
        ZVVar ac = shape_cell(TypeID::Polygon, area.parts), lc = shape_cell(TypeID::Polyline, line.parts);
        const char got = run_op(contains, ac, lc);
        // One sample outside disproves containment, but samples that all lie in the area do not
        // prove it, so the opposite is not asserted.
        if (out) {
            EXPECT_EQ(got, 'F') << show(area) << " / " << show(line);
        }
        contained += got == 'T';
        // Samples on both sides of the boundary demand CROSSES. A line with samples outside and
        // none inside is left unchecked, since it might pass through the area between two samples.
        if (in && out) {
            EXPECT_EQ(run_op(crosses, ac, lc), 'T') << show(area) << " / " << show(line);
        }
        if (!out) {
            EXPECT_EQ(run_op(crosses, ac, lc), 'F') << show(area) << " / " << show(line);
        }
        var_release(&ac);
        var_release(&lc);
        if (HasFailure()) break;
    }
    // Without this floor the test would pass with an operator that answers 'F' to every CONTAINS.
    EXPECT_GT(contained, 100);
}

// The laws between the words, on random areas.
TEST_F(SpatialRef, WordsKeepTheirLaws) {
    ShapeGen g(99, 8);
    auto op = [](const char* w) { return spatial_row(w, "POLYGON", "POLYGON"); };
    int seen[2] = {0, 0};
    for (int i = 0; i < 3000; ++i) {
        ZVVar x = shape_cell(TypeID::Polygon, g.area()), y = shape_cell(TypeID::Polygon, g.area());
        auto is = [&](const char* w, ZVVar a, ZVVar b) { return run_op(op(w), a, b) == 'T'; };
        const bool inter = is("INTERSECTS", x, y), contains = is("CONTAINS", x, y), within = is("WITHIN", x, y),
                   touches = is("TOUCHES", x, y), overlaps = is("OVERLAPS", x, y);
        EXPECT_EQ(within, is("CONTAINS", y, x));
        EXPECT_EQ(touches, is("TOUCHES", y, x));
        EXPECT_EQ(overlaps, is("OVERLAPS", y, x));
        // Equality is of the area covered, not of the point list: each must contain the other, so
        // rings that start at different corners can still be equal.
        EXPECT_EQ(is("EQUALS", x, y), contains && within);
        if (contains || touches || overlaps) {
            EXPECT_TRUE(inter);
        }
        // Overlapping needs shared inside points, which touching rules out; for the same reason
        // nested areas are kept apart from overlapping ones below.
        if (touches) {
            EXPECT_FALSE(overlaps);
        }
        if (overlaps) {
            EXPECT_FALSE(contains || within);
        }
        EXPECT_TRUE(is("CONTAINS", x, x));
        EXPECT_TRUE(is("EQUALS", x, x));
        // Tallies for the floors below: the laws that start with an if hold trivially when the
        // words are never true.
        seen[0] += touches, seen[1] += overlaps;
        var_release(&x);
        var_release(&y);
        if (HasFailure()) break;
    }
    EXPECT_GT(seen[0], 30);
    EXPECT_GT(seen[1], 30);
}

// A box and the same box written as a polygon answer every shape word
// alike, flat boxes and points included.
TEST_F(SpatialRef, BoxesAnswerAsTheirPolygons) {
    ShapeGen g(12, 6);
    const char* words[] = {"INTERSECTS", "DISJOINT", "TOUCHES", "CONTAINS", "WITHIN", "OVERLAPS"};
    for (int i = 0; i < 3000; ++i) {
        GeoBox a = g.box(), b = g.box();
        ZVVar ab = box_cell(a.minx, a.miny, a.maxx, a.maxy), bb = box_cell(b.minx, b.miny, b.maxx, b.maxy);
        // box_ref gives a ring even for a flat box, so a box of no width or height becomes a
        // polygon that encloses nothing yet must answer the same.
        ZVVar bp = shape_cell(TypeID::Polygon, box_ref(b).parts), ap = shape_cell(TypeID::Polygon, box_ref(a).parts);
        for (const char* w : words) {
            const char want = run_op(spatial_row(w, "BOX", "BOX"), ab, bb);
            EXPECT_EQ(run_op(spatial_row(w, "BOX", "POLYGON"), ab, bp), want) << w << " " << show(box_ref(a)) << show(box_ref(b));
            EXPECT_EQ(run_op(spatial_row(w, "POLYGON", "BOX"), ap, bb), want) << w << " " << show(box_ref(a)) << show(box_ref(b));
            EXPECT_EQ(run_op(spatial_row(w, "POLYGON", "POLYGON"), ap, bp), want) << w;
        }
        GeoPt p = g.pt();
        ZVVar pc = point_cell(p.x, p.y);
        for (const char* w : {"INTERSECTS", "DISJOINT", "TOUCHES", "CONTAINS"})
            EXPECT_EQ(run_op(spatial_row(w, "POLYGON", "POINT"), ap, pc), run_op(spatial_row(w, "BOX", "POINT"), ab, pc))
                << w << " " << show(box_ref(a)) << " " << p.x << "," << p.y;
        var_release(&ap);
        var_release(&bp);
        if (HasFailure()) break;
    }
}

// The cases that pin each word.
TEST_F(SpatialRef, CasesOfEachWord) {
    const Parts square = {{{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0}}};
    // The same square from another corner and without the repeated last point, for the EQUALS case
    // and the closing of open rings.
    const Parts open_square = {{{4, 4}, {0, 4}, {0, 0}, {4, 0}}};
    // Both rings run in the same direction, so the second is a hole by nesting alone.
    const Parts holed = {{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}, {{3, 3}, {7, 3}, {7, 7}, {3, 7}, {3, 3}}};
    const Parts tiny = {{{0, 0}, {1e-7, 1e-7}}};
    const struct {
        const char* left;
        Parts l;
        const char* word;
        const char* right;
        Parts r;
        // 'T' or 'F' is the answer run_op must give; '-' says that spatial_row must find no row at
        // all.
        char want;
    } cases[] = {
        // A line lying on an edge touches the area, at any part of the edge.
        {"POLYGON", square, "INTERSECTS", "POLYLINE", {{{1, 4}, {3, 4}}}, 'T'},
        {"POLYGON", square, "TOUCHES", "POLYLINE", {{{1, 4}, {3, 4}}}, 'T'},
        {"POLYGON", square, "CONTAINS", "POLYLINE", {{{1, 4}, {3, 4}}}, 'T'},
        {"POLYGON", square, "TOUCHES", "POLYLINE", {{{1, 0}, {3, 0}}}, 'T'},
        {"POLYGON", square, "CROSSES", "POLYLINE", {{{1, 1}, {6, 1}}}, 'T'},
        {"POLYGON", square, "TOUCHES", "POLYLINE", {{{1, 1}, {6, 1}}}, 'F'},
        {"POLYGON", square, "CONTAINS", "POLYLINE", {{{1, 1}, {6, 1}}}, 'F'},
        {"POLYGON", square, "CONTAINS", "POLYLINE", {{{1, 1}, {3, 3}}, {{2, 2}}}, 'T'},
        {"POLYGON", square, "DISJOINT", "POLYLINE", {{{5, 1}, {6, 2}, {5, 2}, {6, 1}}}, 'T'},  // crosses itself
        {"POLYGON", square, "TOUCHES", "POLYLINE", {{{4, 4}, {6, 6}}}, 'T'},                    // at a vertex
        // Holes.
        {"POLYGON", holed, "DISJOINT", "POLYLINE", {{{4, 4}, {6, 6}}}, 'T'},
        {"POLYGON", holed, "DISJOINT", "POLYGON", {{{4, 4}, {6, 4}, {6, 6}, {4, 4}}}, 'T'},
        {"POLYGON", holed, "OVERLAPS", "POLYGON", {{{2, 2}, {4, 2}, {4, 4}, {2, 4}, {2, 2}}}, 'T'},
        {"POLYGON", holed, "CONTAINS", "POLYGON", {{{1, 1}, {2, 1}, {2, 2}, {1, 1}}}, 'T'},
        {"POLYGON", holed, "CONTAINS", "POLYGON", {{{1, 1}, {9, 1}, {9, 9}, {1, 9}, {1, 1}}}, 'F'},
        {"POLYGON", holed, "TOUCHES", "POLYGON", {{{3, 3}, {7, 3}, {7, 7}, {3, 7}}}, 'T'},  // fills the hole
        // Two areas.
        {"POLYGON", square, "CONTAINS", "POLYGON", {{{1, 1}, {2, 1}, {2, 2}, {1, 1}}}, 'T'},
        {"POLYGON", {{{1, 1}, {2, 1}, {2, 2}, {1, 1}}}, "WITHIN", "POLYGON", square, 'T'},
        {"POLYGON", square, "OVERLAPS", "POLYGON", {{{1, 1}, {2, 1}, {2, 2}, {1, 1}}}, 'F'},
        {"POLYGON", square, "TOUCHES", "POLYGON", {{{4, 0}, {8, 0}, {8, 4}, {4, 4}, {4, 0}}}, 'T'},
        {"POLYGON", square, "OVERLAPS", "POLYGON", {{{4, 0}, {8, 0}, {8, 4}, {4, 4}, {4, 0}}}, 'F'},
        {"POLYGON", square, "TOUCHES", "POLYGON", {{{4, 4}, {8, 4}, {8, 8}, {4, 4}}}, 'T'},  // a corner
        {"POLYGON", square, "OVERLAPS", "POLYGON", {{{2, 2}, {6, 2}, {6, 6}, {2, 6}, {2, 2}}}, 'T'},
        {"POLYGON", square, "TOUCHES", "POLYGON", {{{2, 2}, {6, 2}, {6, 6}, {2, 6}, {2, 2}}}, 'F'},
        {"POLYGON", square, "EQUALS", "POLYGON", open_square, 'T'},
        {"POLYGON", square, "EQUALS", "POLYGON", {{{0, 0}, {4, 0}, {4, 4}, {0, 0}}}, 'F'},
        {"POLYGON", square, "TOUCHES", "POLYGON", square, 'F'},
        // A ring left open is closed: its last edge is there.
        {"POLYGON", open_square, "TOUCHES", "POINT", {{{4, 2}}}, 'T'},
        {"POLYGON", open_square, "CONTAINS", "POINT", {{{2, 2}}}, 'T'},
        // Edges far shorter than any absolute bound still meet.
        {"POLYGON", {{{0, 1e-7}, {1e-7, 0}, {1e-7, 1e-7}, {0, 1e-7}}}, "INTERSECTS", "POLYLINE", tiny, 'T'},
        {"POLYLINE", tiny, "INTERSECTS", "POLYLINE", tiny, '-'},
        // Boxes against shapes.
        {"BOX", {{{0, 0}, {0, 0}, {4, 4}}}, "CROSSES", "POLYLINE", {{{1, 1}, {6, 1}}}, 'T'},
        {"BOX", {{{0, 0}, {0, 0}, {4, 4}}}, "WITHIN", "POLYGON", holed, 'F'},
        {"BOX", {{{0, 0}, {0, 0}, {2, 2}}}, "WITHIN", "POLYGON", holed, 'T'},
        {"BOX", {{{5, 5}, {5, 5}, {6, 6}}}, "DISJOINT", "POLYGON", holed, 'T'},
        {"BOX", {{{20, 20}, {20, 20}, {30, 30}}}, "DISJOINT", "POLYGON", holed, 'T'},
        {"BOX", {{{20, 20}, {20, 20}, {30, 30}}}, "OVERLAPS", "POLYGON", holed, 'F'},
        {"POINT", {{{10, 5}}}, "TOUCHES", "POLYGON", holed, 'T'},
        {"POINT", {{{5, 5}}}, "WITHIN", "POLYGON", holed, 'F'},
        {"POINT", {{{11, 5}}}, "DISJOINT", "POLYGON", holed, 'T'},
    };
    for (const auto& c : cases) {
        const Operator* op = spatial_row(c.word, c.left, c.right);
        if (c.want == '-') {
            EXPECT_EQ(op, nullptr) << "no row has a line on the left";
            continue;
        }
        ASSERT_NE(op, nullptr) << c.left << " " << c.word << " " << c.right;
        // Takes the box corners from points 1 and 2, unlike cell_of, which takes 0 and 2 of a
        // four-corner ring: {0,0}, {0,0}, {4,4} becomes the box 0,0,4,4.
        auto cell = [](const char* type, const Parts& p) {
            if (!std::strcmp(type, "POINT")) return point_cell(p[0][0].x, p[0][0].y);
            if (!std::strcmp(type, "BOX")) return box_cell(p[0][1].x, p[0][1].y, p[0][2].x, p[0][2].y);
            return shape_cell(!std::strcmp(type, "POLYLINE") ? TypeID::Polyline : TypeID::Polygon, p);
        };
        ZVVar l = cell(c.left, c.l), r = cell(c.right, c.r);
        EXPECT_EQ(run_op(op, l, r), c.want) << c.left << " " << c.word << " " << c.right << " " << show(Ref{true, c.r});
        EXPECT_EQ(run_op(op, null_cell(), r), 'U');
        var_release(&l);
        var_release(&r);
    }
}

}  // namespace
