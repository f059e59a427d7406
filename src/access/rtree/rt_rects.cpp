// The rectangle lists a scan searches: the union and the intersection of
// the lists of two conditions, before any page is read.
#include <algorithm>

#include "access/rtree/rt_int.h"
#include "access/rtree/rtidx.h"

namespace zv::access {

std::vector<Rect> rects_union(std::vector<Rect> a, std::vector<Rect> b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    const size_t na = a.size();
    for (const Rect& r : b) {
        // A rectangle one of the first list holds adds no entry.
        if (std::none_of(a.begin(), a.begin() + static_cast<ptrdiff_t>(na), [&](const Rect& x) { return rect_holds(x, r); }))
            a.push_back(r);
    }
    return a;
}

std::vector<Rect> rects_inter(const std::vector<Rect>& a, const std::vector<Rect>& b) {
    std::vector<Rect> out;
    if (a.empty() || b.empty()) return out;
    const std::vector<Rect>& l = a.size() >= b.size() ? a : b;
    const std::vector<Rect>& s = a.size() >= b.size() ? b : a;
    for (const Rect& x : l)
        for (const Rect& y : s) {
            const Rect r = rt_inter(x, y);
            if (r.minx <= r.maxx && r.miny <= r.maxy) out.push_back(r);
        }
    return out;
}

}  // namespace zv::access
