// The shapes the exact spatial tests work on: one class family of curves,
// a line (wks_polyline) and an area (wks_polygon), built from a parsed
// POLYLINE or POLYGON, a BOX or a POINT. A curve is its edges; a part of a
// single point is a zero-length edge, so it is met like any other edge. An
// area's rings are closed (a ring whose last point is not its first gets
// the closing edge) and combined by the even-odd rule: a ring inside
// another is a hole.
//
// Tolerance: two shapes' points closer than tol count as one, tol being a
// fixed fraction of the largest coordinate of both (make_tol), so the same
// shapes scaled by any factor meet exactly when the originals do.
#pragma once

#include <vector>

#include "types/spatial/spatial_value.h"

namespace zv::types {

struct GeoEdge {
    GeoPt a, b;
};

// Where a point lies relative to a curve: outside it, on an area's
// boundary or a line's end, on a line's inside, inside an area.
enum class Loc { Out, Boundary, LineInside, Inside };

class wks_curve {
public:
    virtual ~wks_curve() = default;
    virtual bool is_area() const = 0;
    virtual Loc locate(GeoPt p, double tol) const = 0;

    GeoBox box{};
    std::vector<GeoEdge> edges;
    // The first point of every part that has one: a part that meets no edge
    // of another shape lies wholly on one side, which this point tells.
    std::vector<GeoPt> firsts;

protected:
    void add_part(const std::vector<GeoPt>& pts, bool close);
};

class wks_polyline final : public wks_curve {
public:
    explicit wks_polyline(const GeoShape& s);
    explicit wks_polyline(GeoPt p);
    bool is_area() const override { return false; }
    Loc locate(GeoPt p, double tol) const override;

private:
    std::vector<GeoPt> ends;  // the two ends of every part that is not closed
};

class wks_polygon final : public wks_curve {
public:
    explicit wks_polygon(const GeoShape& s);
    explicit wks_polygon(const GeoBox& b);
    bool is_area() const override { return true; }
    Loc locate(GeoPt p, double tol) const override;
};

double make_tol(const wks_curve& a, const wks_curve& b);

// Primitives, exposed for the tests.
// Whether p lies within tol of the segment from a to b.
bool on_segment(GeoPt a, GeoPt b, GeoPt p, double tol);
// Whether the two closed segments meet: crossing, touching, or collinear
// and overlapping.
bool segments_meet(const GeoEdge& e, const GeoEdge& f, double tol);

// The exact tests, answering 1 or 0, on the curves of any two operands (a
// box is an area of one ring, a point a line of one point).
// No edge of one meets an edge of the other and no part of one lies inside
// an area of the other.
int disjoint_curves(const wks_curve& x, const wks_curve& y);
// The same by comparing every edge with every edge: the reference the
// sweep is measured against.
int disjoint_brute(const wks_curve& x, const wks_curve& y);
// x contains y: every point of y lies in x (edges included), y not empty.
int contain_curves(const wks_curve& x, const wks_curve& y);
// They meet, but their insides do not.
int touch_curves(const wks_curve& x, const wks_curve& y);
// An area and a line: the line has points inside the area and outside it.
int cross_curves(const wks_curve& area, const wks_curve& line);
// Two areas share inside points and neither contains the other.
int overlap_curves(const wks_curve& x, const wks_curve& y);
// The same point set.
int equal_curves(const wks_curve& x, const wks_curve& y);

}  // namespace zv::types
