// Packing record and varray objects into one byte string, reading members
// of the packed form, and unpacking it into objects again.
//
// The file has three parts: sizing and packing (which check the object
// against the limits of the packed fields before anything is written), the
// reading of a packed layout (which checks every offset against the packed
// length, since packed values come from rows and from other nodes), and
// unpacking, which builds objects by the kind the catalog gives each user
// type and frees what it built when it fails.
#include "types/type_udt.h"

#include <cstring>

#include "runtime/error.h"
#include "runtime/upcall.h"

namespace zv::types {

namespace {

constexpr uint16_t RECORD_MARK = 0x1000;

uint16_t width_code(int width) { return static_cast<uint16_t>(width << 12); }

int width_for(int64_t d) { return d <= 255 ? 1 : d <= 65534 ? 2 : 4; }

void put_le(char* p, uint32_t v, int width) {
    for (int i = 0; i < width; ++i) p[i] = static_cast<char>(v >> (8 * i));
}

uint32_t get_le(const char* p, int width) {
    uint32_t v = 0;
    for (int i = 0; i < width; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(p[i])) << (8 * i);
    return v;
}

[[noreturn]] void too_large() { rk_throw(LV_ERROR, ERR_DATA_LEN); }
[[noreturn]] void damaged() { rk_throw(LV_ERROR, ERR_TUP_DATA); }

// A record or varray object behind a cell, or null.
const PlsObj* udt_of(const ZVVar* c) {
    if (!(c->len & VAR_OBJ) || !c->v.ptr) return nullptr;
    auto* obj = static_cast<const PlsObj*>(c->v.ptr);
    return obj->tag == OBJ_RECORD || obj->tag == OBJ_VARRAY ? obj : nullptr;
}

bool cell_is_null(const ZVVar* c) { return var_is_null(c) || ((c->len & (VAR_PTR | VAR_OBJ)) && !c->v.ptr); }

// The cells of an object and how many of them are packed.
const ZVVar* cells_of(const PlsObj* obj, int32_t* n) {
    if (obj->tag == OBJ_RECORD) {
        auto* r = const_cast<PlsRecord*>(reinterpret_cast<const PlsRecord*>(obj));
        *n = r->count;
        return record_cells(r);
    }
    auto* a = const_cast<PlsVarray*>(reinterpret_cast<const PlsVarray*>(obj));
    *n = a->slots;
    return varray_cells(a);
}

// The object's fields must fit the packed form.
void check_fields(const PlsObj* obj) {
    if (obj->tag == OBJ_RECORD) {
        int16_t n = reinterpret_cast<const PlsRecord*>(obj)->count;
        if (n < 0 || n > UDT_MAX_MEMBERS) too_large();
        return;
    }
    auto* a = reinterpret_cast<const PlsVarray*>(obj);
    if (a->elem_type < 0 || a->elem_type > UDT_MAX_ELEM_TYPE || a->capacity < 0 || a->capacity > UDT_MAX_SLOTS ||
        a->slots < 0 || a->slots > a->capacity)
        too_large();
}

int64_t packed_len(const PlsObj* obj);

int64_t member_len(const ZVVar* c) {
    if (cell_is_null(c)) return 0;
    if (const PlsObj* nested = udt_of(c)) return packed_len(nested);
    return var_len(c);
}

int64_t data_len(const PlsObj* obj) {
    check_fields(obj);
    int32_t n;
    const ZVVar* cells = cells_of(obj, &n);
    int64_t d = 0;
    for (int32_t k = 0; k < n; ++k) {
        d += member_len(&cells[k]);
        if (d > VAR_MAX_LEN) too_large();
    }
    return d;
}

int header_len(const PlsObj* obj) { return obj->tag == OBJ_RECORD ? 2 : 6; }

int64_t packed_len(const PlsObj* obj) {
    int64_t d = data_len(obj);
    int32_t n;
    cells_of(obj, &n);
    int64_t total = d + static_cast<int64_t>(width_for(d)) * n + header_len(obj);
    if (total > VAR_MAX_LEN) too_large();
    return total;
}

bool is_udt(const PlsObj* obj) { return obj && (obj->tag == OBJ_RECORD || obj->tag == OBJ_VARRAY); }

}  // namespace

int32_t get_udt_data_len(const PlsObj* obj) { return is_udt(obj) ? static_cast<int32_t>(data_len(obj)) : 0; }

uint32_t get_udt_len(const PlsObj* obj) { return is_udt(obj) ? static_cast<uint32_t>(packed_len(obj)) : 0; }

int32_t pack_udt_data(const PlsObj* obj, char* out) {
    if (!is_udt(obj)) return 0;
    int64_t d = data_len(obj);
    int w = width_for(d);
    int32_t n;
    const ZVVar* cells = cells_of(obj, &n);
    // The record mark and the width code share bit 12: a one-byte width is
    // the mark alone, and readers take the width from bits 13-14.
    if (obj->tag == OBJ_RECORD) {
        put_le(out, static_cast<uint32_t>(n) | RECORD_MARK | width_code(w), 2);
    } else {
        auto* a = reinterpret_cast<const PlsVarray*>(obj);
        put_le(out, static_cast<uint32_t>(a->elem_type) | width_code(w), 2);
        put_le(out + 2, static_cast<uint32_t>(a->capacity), 2);
        put_le(out + 4, static_cast<uint32_t>(n), 2);
    }
    char* table = out + header_len(obj);
    char* data = table + static_cast<int64_t>(w) * n;
    uint32_t s = 0;
    for (int32_t k = 0; k < n; ++k) {
        put_le(table + static_cast<int64_t>(w) * k, k ? s : static_cast<uint32_t>(d), w);
        const ZVVar* c = &cells[k];
        if (cell_is_null(c)) continue;
        if (const PlsObj* nested = udt_of(c)) {
            s += static_cast<uint32_t>(pack_udt_data(nested, data + s));
        } else {
            std::memcpy(data + s, var_data(c), var_len(c));
            s += var_len(c);
        }
    }
    return static_cast<int32_t>(data - out) + static_cast<int32_t>(d);
}

namespace {

// Where the parts of a packed value lie, checked against its length.
struct Layout {
    const char* table;
    const char* data;
    int width;
    int32_t count;
    uint32_t d;
};

Layout read_layout(const char* p, uint32_t len, bool record) {
    if (len < 2) damaged();
    uint32_t header = get_le(p, 2);
    uint32_t code = (header & 0x7FFF) >> 12;
    Layout l{};
    uint32_t head;
    if (record) {
        if (!(code & 1) || code == 7) damaged();
        l.width = code >> 1 ? static_cast<int>(code & ~1u) : 1;
        l.count = static_cast<int32_t>(header & 0x3FF);
        head = 2;
    } else {
        if (code != 1 && code != 2 && code != 4) damaged();
        if (len < 6) damaged();
        l.width = static_cast<int>(code);
        l.count = static_cast<int16_t>(get_le(p + 4, 2));
        if (l.count < 0) damaged();
        head = 6;
    }
    uint64_t data_at = head + static_cast<uint64_t>(l.width) * static_cast<uint64_t>(l.count);
    if (data_at > len) damaged();
    l.table = p + head;
    l.data = p + data_at;
    l.d = l.count ? get_le(l.table, l.width) : 0;
    if (l.d > len - data_at) damaged();
    return l;
}

// The bytes of member k (0-based) of a layout.
const char* member_at(const Layout& l, int32_t k, uint32_t* n) {
    uint32_t start = k ? get_le(l.table + static_cast<int64_t>(l.width) * k, l.width) : 0;
    uint32_t end = k + 1 < l.count ? get_le(l.table + static_cast<int64_t>(l.width) * (k + 1), l.width) : l.d;
    if (start > end || end > l.d) damaged();
    *n = end - start;
    return l.data + start;
}

void set_member(ZVVar* result, const char* bytes, uint32_t n) {
    var_release_obj(result);
    if (n == 0) {
        var_set_null(result);
        result->len &= ~VAR_OBJ;
        return;
    }
    uint32_t kept = result->len & VAR_PL_MARK;
    if (n <= 8) {
        std::memcpy(result->v.bytes, bytes, n);
        result->len = kept | VAR_NOTNULL | n;
    } else {
        result->v.ptr = const_cast<char*>(bytes);
        result->len = kept | VAR_NOTNULL | VAR_PTR | n;
    }
    result->cap &= CAP_SIZE_MASK;
}

void read_member(const char* packed, uint32_t len, bool record, int32_t k, ZVVar* result) {
    Layout l = read_layout(packed, len, record);
    if (k < 0 || k >= l.count) {
        set_member(result, nullptr, 0);
        return;
    }
    uint32_t n;
    const char* bytes = member_at(l, k, &n);
    set_member(result, bytes, n);
}

}  // namespace

void get_object_field(const char* packed, uint32_t len, int32_t index, ZVVar* result) {
    read_member(packed, len, true, index, result);
}

void get_varray_field(const char* packed, uint32_t len, int32_t index, ZVVar* result) {
    // Varray members count from 1; index 0 falls outside like any other.
    read_member(packed, len, false, index <= 0 ? -1 : index - 1, result);
}

PlsRecord* new_udt_record(MemCtx* ctx, int32_t count) {
    auto* r = static_cast<PlsRecord*>(mc_alloc0(ctx, sizeof(PlsRecord) + sizeof(ZVVar) * static_cast<uint32_t>(count)));
    r->tag = OBJ_RECORD;
    r->count = static_cast<int16_t>(count);
    return r;
}

PlsVarray* new_udt_varray(MemCtx* ctx, int32_t elem_type, int32_t capacity) {
    auto* a =
        static_cast<PlsVarray*>(mc_alloc0(ctx, sizeof(PlsVarray) + sizeof(ZVVar) * static_cast<uint32_t>(capacity)));
    a->tag = OBJ_VARRAY;
    a->elem_type = elem_type;
    a->capacity = capacity;
    return a;
}

namespace {

// Frees a partly built object when unpacking gives up or raises.
struct ObjGuard {
    PlsObj* obj = nullptr;
    ~ObjGuard() {
        if (obj) free_udt_obj(obj);
    }
    PlsObj* release() {
        PlsObj* o = obj;
        obj = nullptr;
        return o;
    }
};

struct Unpacker {
    bool global;
    MemCtx* ctx;

    // Fills a cell with a member of type type_id; false when the member is
    // of a user type the catalog does not have.
    bool fill(ZVVar* cell, int32_t type_id, const char* bytes, uint32_t n) {
        if (n == 0) return true;
        uint32_t mark = global ? CAP_GLOBAL : 0;
        if (type_id >= UDT_MIN_TYPE_ID) {
            PlsObj* nested = unpack(bytes, n, type_id);
            if (!nested) return false;
            cell->v.ptr = nested;
            cell->len = VAR_NOTNULL | VAR_PTR | VAR_OBJ | 8;
            cell->cap |= CAP_OWNS_OBJ | mark;
            return true;
        }
        if (n <= 8) {
            std::memcpy(cell->v.bytes, bytes, n);
            cell->len = VAR_NOTNULL | n;
        } else {
            cell->buf = static_cast<char*>(mc_alloc(ctx, n));
            std::memcpy(cell->buf, bytes, n);
            cell->cap = n;
            cell->v.ptr = cell->buf;
            cell->len = VAR_NOTNULL | VAR_PTR | n;
        }
        cell->cap |= mark;
        return true;
    }

    PlsObj* unpack_varray(const char* p, uint32_t len) {
        Layout l = read_layout(p, len, false);
        auto capacity = static_cast<int16_t>(get_le(p + 2, 2));
        if (capacity < l.count) damaged();
        int32_t elem_type = static_cast<int32_t>(get_le(p, 2) & 0xFFF);
        ObjGuard g;
        PlsVarray* a = new_udt_varray(ctx, elem_type, capacity);
        g.obj = reinterpret_cast<PlsObj*>(a);
        a->count = a->slots = l.count;
        for (int32_t k = 0; k < l.count; ++k) {
            uint32_t n;
            const char* bytes = member_at(l, k, &n);
            if (!fill(&varray_cells(a)[k], elem_type, bytes, n)) return nullptr;
        }
        return g.release();
    }

    PlsObj* unpack_record(const char* p, uint32_t len, const UdtShape& shape) {
        Layout l = read_layout(p, len, true);
        ObjGuard g;
        PlsRecord* r = new_udt_record(ctx, l.count);
        g.obj = reinterpret_cast<PlsObj*>(r);
        for (int32_t k = 0; k < l.count; ++k) {
            uint32_t n;
            const char* bytes = member_at(l, k, &n);
            int32_t type_id = k < shape.member_count ? shape.member_types[k] : 0;
            if (!fill(&record_cells(r)[k], type_id, bytes, n)) return nullptr;
        }
        return g.release();
    }

    PlsObj* unpack(const char* p, uint32_t len, int32_t type_id) {
        if (type_id <= 0) return unpack_varray(p, len);
        if (!g_catalog_up.get_udt) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
        UdtShape shape{};
        if (!g_catalog_up.get_udt(type_id, &shape)) return nullptr;
        return shape.kind == UdtKind::RECORD ? unpack_record(p, len, shape) : unpack_varray(p, len);
    }
};

}  // namespace

PlsObj* unpack_udt_data(bool global, const char* packed, uint32_t len, int32_t type_id) {
    MemCtx* ctx = curr_mem();
    if (global) {
        if (!g_pl_up.proc_gmem) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
        ctx = g_pl_up.proc_gmem();
    }
    Unpacker u{global, ctx};
    return u.unpack(packed, len, type_id);
}

}  // namespace zv::types
