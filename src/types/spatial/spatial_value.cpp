// Readers and checks of the spatial values' stored forms. Every read of a
// count or a point is preceded by the check that it lies within the value.
#include "types/spatial/spatial_value.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/error.h"
#include "types/type_buf.h"
#include "types/type_lob.h"

namespace zv::types {

namespace {

// Reports a position in the value: the offset of the bad field, or the length itself when the
// length is wrong. It does not return, so callers go on without an else.
[[noreturn]] void bad_format(uint32_t at) { rk_throw(LV_ERROR, ERR_DATA_FORMAT, static_cast<int64_t>(at)); }

// Copies instead of casting, because a point may start at an address not aligned for a double. The
// caller must have checked that 8 bytes lie at this offset.
double f64_at(const char* p, uint32_t at) {
    double v;
    std::memcpy(&v, p + at, 8);
    return v;
}
int64_t i64_at(const char* p, uint32_t at) {
    int64_t v;
    std::memcpy(&v, p + at, 8);
    return v;
}

// Edges count as inside. A NaN fails every comparison and an infinite number lies beyond a finite
// box, so points tested against a checked box need no check_point.
bool in_box(const GeoBox& b, GeoPt p) { return p.x >= b.minx && p.x <= b.maxx && p.y >= b.miny && p.y <= b.maxy; }

// Walks the parts of a POLYLINE or POLYGON value, checking as it goes;
// visit(part index, point count, offset of the first point). Returns the
// offset just past the last part.
template <class Visit>
uint32_t walk_parts(const char* p, uint32_t n, Visit visit) {
    // The box and the count of parts must both be there before the count is read.
    if (n < GEO_PARTS_AT) bad_format(n);
    int64_t parts = i64_at(p, GEO_BOX_LEN);
    if (parts < 0) bad_format(GEO_BOX_LEN);
    // Held in 64 bits so that adding a head or a part's points to an offset near the 32-bit limit
    // cannot wrap. An overlarge part count needs no test of its own: the loop stops at the first
    // head that does not fit.
    uint64_t at = GEO_PARTS_AT;
    for (int64_t i = 0; i < parts; ++i) {
        if (at + GEO_PART_HEAD > n) bad_format(static_cast<uint32_t>(at));
        // The count sits 2 bytes into the part's head; the bytes before it are passed over. With
        // 40 bytes left after the head and points of 16 bytes, 40 / 16 gives 2, so a count of 3 is
        // refused.
        int64_t count = i64_at(p, static_cast<uint32_t>(at + 2));
        // A count that would run past the value is refused before any
        // multiplication can overflow.
        if (count < 0 || static_cast<uint64_t>(count) > (n - at - GEO_PART_HEAD) / GEO_POINT_LEN)
            bad_format(static_cast<uint32_t>(at + 2));
        // By now all the part's points are known to lie within the value, so visit may read count
        // of them unchecked.
        visit(i, count, static_cast<uint32_t>(at + GEO_PART_HEAD));
        at += GEO_PART_HEAD + static_cast<uint64_t>(count) * GEO_POINT_LEN;
    }
    // This may be less than n. spatial_check refuses bytes left over, while geom_parse ignores
    // them.
    return static_cast<uint32_t>(at);
}

}  // namespace

// A box of no width or height passes. The finite tests are needed because comparisons with NaN are
// false and would let it through.
void check_box(const GeoBox& b) {
    if (!std::isfinite(b.minx) || !std::isfinite(b.miny) || !std::isfinite(b.maxx) || !std::isfinite(b.maxy) ||
        b.minx > b.maxx || b.miny > b.maxy)
        rk_throw(LV_ERROR, ERR_GEOM_BOUND);
}

void check_point(GeoPt p) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) rk_throw(LV_ERROR, ERR_GEOM_BOUND);
}

// Reads only the front of the value, so n may be larger than a box.
GeoBox geom_box(const char* bytes, uint32_t n) {
    if (n < GEO_BOX_LEN) bad_format(n);
    GeoBox b;
    std::memcpy(&b, bytes, sizeof b);
    check_box(b);
    return b;
}

// Clears out first, so it can be used again. If a check fails midway, out holds the parts read so
// far. A part with a count of zero becomes an empty part, which add_part skips.
void geom_parse(const char* bytes, uint32_t n, GeoShape* out) {
    out->box = geom_box(bytes, n);
    out->parts.clear();
    walk_parts(bytes, n, [&](int64_t, int64_t count, uint32_t at) {
        // Sized only after walk_parts has held the count against the value's length, so a false
        // count cannot ask for more points than the bytes could contain.
        std::vector<GeoPt>& pts = out->parts.emplace_back(static_cast<size_t>(count));
        for (int64_t k = 0; k < count; ++k) {
            GeoPt q{f64_at(bytes, at), f64_at(bytes, at + 8)};
            if (!in_box(out->box, q)) rk_throw(LV_ERROR, ERR_GEOM_BOUND);
            pts[static_cast<size_t>(k)] = q;
            at += GEO_POINT_LEN;
        }
    });
}

// Point and Box must have their exact length. Types that fall to the last case must have sound
// parts, with each point within the stored box.
void spatial_check(TypeID t, const char* bytes, uint32_t n) {
    switch (t) {
        case TypeID::Point:
            if (n != GEO_POINT_LEN) bad_format(n);
            check_point(GeoPt{f64_at(bytes, 0), f64_at(bytes, 8)});
            return;
        case TypeID::Box:
            if (n != GEO_BOX_LEN) bad_format(n);
            geom_box(bytes, n);
            return;
        // Only the box is checked; what follows it is not looked at.
        case TypeID::Geometry: geom_box(bytes, n); return;
        default: {
            GeoBox box = geom_box(bytes, n);
            uint32_t end = walk_parts(bytes, n, [&](int64_t, int64_t count, uint32_t at) {
                for (int64_t k = 0; k < count; ++k, at += GEO_POINT_LEN)
                    if (!in_box(box, GeoPt{f64_at(bytes, at), f64_at(bytes, at + 8)}))
                        rk_throw(LV_ERROR, ERR_GEOM_BOUND);
            });
            if (end != n) bad_format(end);
        }
    }
}

// The check runs before dst is touched, so a refused value leaves it as it was. Points and boxes
// go into the cell's own buffer, the longer forms into a lob.
void spatial_from_client(TypeID t, const void* bytes, uint32_t n, ZVVar* dst) {
    spatial_check(t, static_cast<const char*>(bytes), n);
    if (t == TypeID::Point || t == TypeID::Box) {
        std::memcpy(var_room(dst, n), bytes, n);
        var_set_in_buf(dst, n);
    } else {
        lob_make_owned(dst, bytes, n);
    }
}

GeoBytes geom_bytes(const ZVVar* cell) {
    const Blob* h = lob_handle(cell);
    if (!h || !lob_readable(h)) rk_throw(LV_ERROR, ERR_INVALID_LOB);
    uint32_t n = lob_content_len(h);
    if (n == 0) return GeoBytes{"", 0};
    // A lob that is not stored is handed back in place, without a copy.
    if (h->kind != LOB_STORED) return GeoBytes{lob_piece(h, 0, n, nullptr), n};
    // A stored lob comes in pieces, so they are joined into one block from the current memory
    // context, as the readers need one unbroken run of bytes.
    char* copy = static_cast<char*>(mc_alloc(curr_mem(), n));
    uint32_t off = 0;
    lob_each_piece(h, n, [&](const char* piece, uint32_t k) {
        std::memcpy(copy + off, piece, k);
        off += k;
        return true;
    });
    return GeoBytes{copy, n};
}

// Checks the length only; a caller that needs finite numbers must call check_point, as curve_of
// does.
GeoPt point_of(const ZVVar* cell) {
    if (var_len(cell) != GEO_POINT_LEN) bad_format(var_len(cell));
    GeoPt p;
    std::memcpy(&p, var_data(cell), sizeof p);
    return p;
}

GeoBox box_of(const ZVVar* cell) {
    if (var_len(cell) != GEO_BOX_LEN) bad_format(var_len(cell));
    GeoBox b;
    std::memcpy(&b, var_data(cell), sizeof b);
    return b;
}

void set_point(ZVVar* cell, GeoPt p) {
    std::memcpy(var_room(cell, GEO_POINT_LEN), &p, GEO_POINT_LEN);
    var_set_in_buf(cell, GEO_POINT_LEN);
}

void set_box(ZVVar* cell, const GeoBox& b) {
    std::memcpy(var_room(cell, GEO_BOX_LEN), &b, GEO_BOX_LEN);
    var_set_in_buf(cell, GEO_BOX_LEN);
}

// Reads exactly n numbers separated by commas, with blanks allowed around each. For "1.5, -2" and
// n = 2, the first number ends at offset 3, the comma moves at to 4, and the second ends at 7, the
// end of the text.
void spatial_read_text(const ZVVar* cell, double* out, int n) {
    const char* p = var_data(cell);
    // The copy gives strtod a terminating zero to stop at; text after an embedded zero is dropped.
    std::string s(p, strnlen(p, var_len(cell)));
    size_t at = 0;
    for (int i = 0; i < n; ++i) {
        const char* start = s.c_str() + at;
        char* end;
        while (*start == ' ' || *start == '\t') ++start;
        // strtod also reads hexadecimal, infinities and NaN: only decimal
        // numbers are coordinates.
        if (!(*start == '-' || *start == '+' || *start == '.' || (*start >= '0' && *start <= '9')))
            bad_format(static_cast<uint32_t>(start - s.c_str()));
        // Stops a signed word such as "-inf", which the test of the first character lets through.
        if ((start[0] == '-' || start[0] == '+') && !(start[1] == '.' || (start[1] >= '0' && start[1] <= '9')))
            bad_format(static_cast<uint32_t>(start - s.c_str()));
        if (start[0] == '0' && (start[1] == 'x' || start[1] == 'X')) bad_format(static_cast<uint32_t>(start - s.c_str()));
        out[i] = std::strtod(start, &end);
        // A lone "." passes the tests above but yields no number, so strtod does not move.
        if (end == start) bad_format(static_cast<uint32_t>(start - s.c_str()));
        while (*end == ' ' || *end == '\t') ++end;
        at = static_cast<size_t>(end - s.c_str());
        // A comma must follow each number but the last, after which the text must end: "1,2,3"
        // read for two numbers fails at offset 3.
        if (i + 1 < n) {
            if (*end != ',') bad_format(static_cast<uint32_t>(at));
            ++at;
        } else if (at != s.size()) {
            bad_format(static_cast<uint32_t>(at));
        }
        // Catches a number too large for a double, such as 1e999, which strtod returns as
        // infinity.
        if (!std::isfinite(out[i])) rk_throw(LV_ERROR, ERR_GEOM_BOUND);
    }
}

}  // namespace zv::types
