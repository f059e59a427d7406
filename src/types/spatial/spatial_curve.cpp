// The curve family and the exact tests between two curves. Organisation:
// the geometric primitives (distance to a segment, side of a line, the
// meeting of two segments); building curves; the sweep that finds whether
// any edge of one curve meets an edge of the other, which with a point
// test per part decides disjointness; and the other relations, which cut
// each curve's edges where the other's meet them and classify the pieces.
#include "types/spatial/spatial_curve.h"

#include <algorithm>
#include <cmath>

namespace zv::types {

namespace {

double cross(double ax, double ay, double bx, double by) { return ax * by - ay * bx; }

// The side of p from the line through a and b: 0 within tol of it.
int side(GeoPt a, GeoPt b, GeoPt p, double tol) {
    double dx = b.x - a.x, dy = b.y - a.y;
    double c = cross(dx, dy, p.x - a.x, p.y - a.y);
    if (std::fabs(c) <= tol * std::hypot(dx, dy)) return 0;
    return c > 0 ? 1 : -1;
}

bool boxes_meet(const GeoEdge& e, const GeoEdge& f, double tol) {
    return std::max(e.a.x, e.b.x) + tol >= std::min(f.a.x, f.b.x) &&
           std::max(f.a.x, f.b.x) + tol >= std::min(e.a.x, e.b.x) &&
           std::max(e.a.y, e.b.y) + tol >= std::min(f.a.y, f.b.y) &&
           std::max(f.a.y, f.b.y) + tol >= std::min(e.a.y, e.b.y);
}

bool same_pt(GeoPt a, GeoPt b) { return a.x == b.x && a.y == b.y; }

}  // namespace

bool on_segment(GeoPt a, GeoPt b, GeoPt p, double tol) {
    double dx = b.x - a.x, dy = b.y - a.y, len2 = dx * dx + dy * dy;
    double t = len2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2 : 0;
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(a.x + t * dx - p.x, a.y + t * dy - p.y) <= tol;
}

bool segments_meet(const GeoEdge& e, const GeoEdge& f, double tol) {
    // An end of one on the other covers touching, collinear overlapping
    // and zero-length edges; what is left is a proper crossing.
    if (on_segment(f.a, f.b, e.a, tol) || on_segment(f.a, f.b, e.b, tol) || on_segment(e.a, e.b, f.a, tol) ||
        on_segment(e.a, e.b, f.b, tol))
        return true;
    return side(f.a, f.b, e.a, tol) * side(f.a, f.b, e.b, tol) < 0 &&
           side(e.a, e.b, f.a, tol) * side(e.a, e.b, f.b, tol) < 0;
}

void wks_curve::add_part(const std::vector<GeoPt>& pts, bool close) {
    if (pts.empty()) return;
    firsts.push_back(pts[0]);
    // A repeated point makes no edge; a part that is one point, however
    // often repeated, is one zero-length edge.
    const size_t before = edges.size();
    for (size_t i = 0; i + 1 < pts.size(); ++i)
        if (!same_pt(pts[i], pts[i + 1])) edges.push_back(GeoEdge{pts[i], pts[i + 1]});
    if (close && !same_pt(pts.front(), pts.back())) edges.push_back(GeoEdge{pts.back(), pts.front()});
    if (edges.size() == before) edges.push_back(GeoEdge{pts[0], pts[0]});
}

wks_polyline::wks_polyline(const GeoShape& s) {
    box = s.box;
    for (const auto& part : s.parts) {
        add_part(part, false);
        if (part.size() >= 2 && !same_pt(part.front(), part.back())) {
            ends.push_back(part.front());
            ends.push_back(part.back());
        }
    }
}

wks_polyline::wks_polyline(GeoPt p) {
    box = GeoBox{p.x, p.y, p.x, p.y};
    add_part({p}, false);
}

Loc wks_polyline::locate(GeoPt p, double tol) const {
    bool on = std::any_of(edges.begin(), edges.end(), [&](const GeoEdge& e) { return on_segment(e.a, e.b, p, tol); });
    if (!on) return Loc::Out;
    for (GeoPt q : ends)
        if (std::hypot(q.x - p.x, q.y - p.y) <= tol) return Loc::Boundary;
    return Loc::LineInside;
}

wks_polygon::wks_polygon(const GeoShape& s) {
    box = s.box;
    for (const auto& ring : s.parts) add_part(ring, true);
}

wks_polygon::wks_polygon(const GeoBox& b) {
    box = b;
    add_part({{b.minx, b.miny}, {b.maxx, b.miny}, {b.maxx, b.maxy}, {b.minx, b.maxy}}, true);
}

Loc wks_polygon::locate(GeoPt p, double tol) const {
    bool inside = false;
    for (const GeoEdge& e : edges) {
        if (on_segment(e.a, e.b, p, tol)) return Loc::Boundary;
        // Even-odd ray to the right, each edge half-open in y.
        if ((e.a.y > p.y) != (e.b.y > p.y)) {
            double x = e.a.x + (p.y - e.a.y) * (e.b.x - e.a.x) / (e.b.y - e.a.y);
            if (x > p.x) inside = !inside;
        }
    }
    return inside ? Loc::Inside : Loc::Out;
}

double make_tol(const wks_curve& a, const wks_curve& b) {
    double s = 0;
    for (const GeoBox* x : {&a.box, &b.box})
        for (double v : {x->minx, x->miny, x->maxx, x->maxy}) s = std::max(s, std::fabs(v));
    return std::ldexp(s, -40);
}

namespace {

// The sweep: edges in order of their least x; each is compared only with
// the edges of the other curve still active, those whose x range reaches
// it. An edge stays in its curve's active list until an edge of the other
// curve starts past its end.
bool any_edges_meet(const wks_curve& x, const wks_curve& y, double tol) {
    struct Item {
        double minx, maxx, miny, maxy;
        const GeoEdge* e;
        int curve;
    };
    std::vector<Item> items;
    items.reserve(x.edges.size() + y.edges.size());
    for (int c = 0; c < 2; ++c)
        for (const GeoEdge& e : (c ? y : x).edges)
            items.push_back(Item{std::min(e.a.x, e.b.x), std::max(e.a.x, e.b.x), std::min(e.a.y, e.b.y),
                                 std::max(e.a.y, e.b.y), &e, c});
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.minx < b.minx; });
    std::vector<const Item*> active[2];
    for (const Item& it : items) {
        auto& other = active[1 - it.curve];
        for (size_t k = 0; k < other.size();) {
            const Item* o = other[k];
            if (o->maxx + tol < it.minx) {
                other[k] = other.back();
                other.pop_back();
                continue;
            }
            if (o->miny <= it.maxy + tol && it.miny <= o->maxy + tol && segments_meet(*it.e, *o->e, tol)) return true;
            ++k;
        }
        active[it.curve].push_back(&it);
    }
    return false;
}

// With no edges meeting, each part lies wholly inside or outside an area.
bool part_inside(const wks_curve& x, const wks_curve& y, double tol) {
    if (x.is_area())
        for (GeoPt p : y.firsts)
            if (x.locate(p, tol) != Loc::Out) return true;
    if (y.is_area())
        for (GeoPt p : x.firsts)
            if (y.locate(p, tol) != Loc::Out) return true;
    return false;
}

// Cuts every edge of y where edges of x meet it and calls test(midpoint,
// edge) for each piece (a zero-length edge is one piece, its point); true
// at the first piece for which test is true.
template <class Test>
bool any_piece(const wks_curve& y, const wks_curve& x, double tol, Test test) {
    std::vector<double> ts;
    for (const GeoEdge& e : y.edges) {
        double dx = e.b.x - e.a.x, dy = e.b.y - e.a.y, len2 = dx * dx + dy * dy;
        if (len2 == 0) {
            if (test(e.a, e)) return true;
            continue;
        }
        ts.assign({0.0, 1.0});
        auto add_proj = [&](GeoPt p) {
            if (on_segment(e.a, e.b, p, tol))
                ts.push_back(std::clamp(((p.x - e.a.x) * dx + (p.y - e.a.y) * dy) / len2, 0.0, 1.0));
        };
        for (const GeoEdge& f : x.edges) {
            if (!boxes_meet(e, f, tol) || !segments_meet(e, f, tol)) continue;
            add_proj(f.a);
            add_proj(f.b);
            double fx = f.b.x - f.a.x, fy = f.b.y - f.a.y, den = cross(dx, dy, fx, fy);
            if (den != 0) {
                double t = cross(f.a.x - e.a.x, f.a.y - e.a.y, fx, fy) / den;
                if (t > 0 && t < 1) ts.push_back(t);
            }
        }
        std::sort(ts.begin(), ts.end());
        for (size_t i = 0; i + 1 < ts.size(); ++i) {
            if (ts[i + 1] <= ts[i]) continue;
            double m = (ts[i] + ts[i + 1]) / 2;
            if (test(GeoPt{e.a.x + m * dx, e.a.y + m * dy}, e)) return true;
        }
    }
    return false;
}

// Whether the insides of the two curves meet (an area's inside, a line's
// points but its open ends, a point itself).
bool insides_meet(const wks_curve& x, const wks_curve& y, double tol) {
    if (!x.is_area() && y.is_area()) return insides_meet(y, x, tol);
    if (!x.is_area()) {
        auto in_x = [&](GeoPt p, const GeoEdge&) { return x.locate(p, tol) == Loc::LineInside; };
        auto in_y = [&](GeoPt p, const GeoEdge&) { return y.locate(p, tol) == Loc::LineInside; };
        return any_piece(y, x, tol, in_x) || any_piece(x, y, tol, in_y);
    }
    auto inside_x = [&](GeoPt p, const GeoEdge&) { return x.locate(p, tol) == Loc::Inside; };
    auto inside_y = [&](GeoPt p, const GeoEdge&) { return y.locate(p, tol) == Loc::Inside; };
    if (any_piece(y, x, tol, inside_x)) return true;
    if (!y.is_area()) return false;
    if (any_piece(x, y, tol, inside_y)) return true;
    // Boundaries that run together: look a little to each side of them.
    return any_piece(y, x, tol, [&](GeoPt p, const GeoEdge& e) {
        if (x.locate(p, tol) != Loc::Boundary) return false;
        double dx = e.b.x - e.a.x, dy = e.b.y - e.a.y, len = std::hypot(dx, dy);
        if (len == 0) return false;  // a lone point has no sides
        double h = std::max(len * 1e-6, tol * 64) / len;
        for (double s : {h, -h}) {
            GeoPt q{p.x - dy * s, p.y + dx * s};
            if (x.locate(q, tol) == Loc::Inside && y.locate(q, tol) == Loc::Inside) return true;
        }
        return false;
    });
}

}  // namespace

int disjoint_curves(const wks_curve& x, const wks_curve& y) {
    double tol = make_tol(x, y);
    return any_edges_meet(x, y, tol) || part_inside(x, y, tol) ? 0 : 1;
}

int disjoint_brute(const wks_curve& x, const wks_curve& y) {
    double tol = make_tol(x, y);
    for (const GeoEdge& e : x.edges)
        for (const GeoEdge& f : y.edges)
            if (segments_meet(e, f, tol)) return 0;
    return part_inside(x, y, tol) ? 0 : 1;
}

int contain_curves(const wks_curve& x, const wks_curve& y) {
    if (y.edges.empty() || x.edges.empty()) return 0;
    double tol = make_tol(x, y);
    if (any_piece(y, x, tol, [&](GeoPt p, const GeoEdge&) { return x.locate(p, tol) == Loc::Out; })) return 0;
    // A boundary of x inside y (a hole of x, or x's rim) leaves points of y
    // outside x.
    if (y.is_area() && any_piece(x, y, tol, [&](GeoPt p, const GeoEdge&) { return y.locate(p, tol) == Loc::Inside; }))
        return 0;
    return 1;
}

int touch_curves(const wks_curve& x, const wks_curve& y) {
    if (disjoint_curves(x, y)) return 0;
    return insides_meet(x, y, make_tol(x, y)) ? 0 : 1;
}

int cross_curves(const wks_curve& area, const wks_curve& line) {
    double tol = make_tol(area, line);
    auto inside = [&](GeoPt p, const GeoEdge&) { return area.locate(p, tol) == Loc::Inside; };
    auto outside = [&](GeoPt p, const GeoEdge&) { return area.locate(p, tol) == Loc::Out; };
    return any_piece(line, area, tol, inside) && any_piece(line, area, tol, outside) ? 1 : 0;
}

int overlap_curves(const wks_curve& x, const wks_curve& y) {
    if (x.edges.empty() || y.edges.empty() || !insides_meet(x, y, make_tol(x, y))) return 0;
    return !contain_curves(x, y) && !contain_curves(y, x) ? 1 : 0;
}

int equal_curves(const wks_curve& x, const wks_curve& y) { return contain_curves(x, y) && contain_curves(y, x) ? 1 : 0; }

}  // namespace zv::types
