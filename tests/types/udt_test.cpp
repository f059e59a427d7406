// Object and varray values: the packed form byte for byte, every offset
// width, round trips through unpacking over nested records and varrays, and
// packed values that do not fit their length.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "runtime/upcall.h"
#include "types/numeric.h"
#include "types/type_udt.h"
#include "types_util.h"

using namespace zv::types;

namespace {

// User types of the tests, as the catalog cache would give them.
std::map<int32_t, UdtShape> g_types;
// Owns the member type lists that the shapes in g_types point into, so an entry must stay
// unchanged for as long as its shape is in use. Map nodes do not move, so adding another record
// leaves earlier pointers valid.
std::map<int32_t, std::vector<int32_t>> g_members;

// Stands in for the catalog lookup: false means the id is unknown and leaves *shape untouched. The
// copied shape still points at the member list held in g_members.
bool test_get_udt(int32_t id, UdtShape* shape) {
    auto it = g_types.find(id);
    if (it == g_types.end()) return false;
    *shape = it->second;
    return true;
}

LinkMem* g_global_mem = nullptr;
// Reads the pointer at call time, so the one upcall follows whichever context the running test
// created.
MemCtx* test_gmem() { return as_ctx(g_global_mem); }

// Type ids of the tests' user types.
constexpr int32_t T_INT_ARRAY = 100, T_REC = 101, T_REC_ARRAY = 102, T_ARRAY_ARRAY = 103, T_MISSING = 999;

// Gives each test a fresh global context, catalog and PL upcalls bound to the maps above, and
// three varray types. T_REC is left to the test that needs it, and T_MISSING is not registered by
// any test.
class UdtTest : public TypesTest {
protected:
    void SetUp() override {
        g_global_mem = create_link_mem(curr_mem(), false);
        g_catalog_up.get_udt = test_get_udt;
        g_pl_up.proc_gmem = test_gmem;
        // The maps are globals and outlive a fixture, so types from an earlier test in the same
        // process are dropped here.
        g_types.clear();
        g_members.clear();
        add_varray(T_INT_ARRAY);
        add_varray(T_ARRAY_ARRAY);
        add_varray(T_REC_ARRAY);
    }
    void TearDown() override {
        // The upcalls are reset before the context is destroyed, so that none can still hand out
        // the dead context.
        g_catalog_up = CatalogUpcalls{};
        g_pl_up = PlUpcalls{};
        destroy_mem(as_ctx(g_global_mem));
    }

    static void add_varray(int32_t id) { g_types[id] = UdtShape{UdtKind::VARRAY, 0, nullptr}; }
    // The list gives the member types in order. A packed record carries only its member count, so
    // unpacking depends on this list to know what each member is.
    static void add_record(int32_t id, std::vector<int32_t> members) {
        // The list is stored first because the shape on the next line takes its address and size
        // from the stored copy.
        g_members[id] = std::move(members);
        g_types[id] = UdtShape{UdtKind::RECORD, static_cast<int32_t>(g_members[id].size()), g_members[id].data()};
    }

    // Bytes held in the current context; equal values before and after a step mean that it freed
    // what it allocated.
    static uint64_t in_use() { return curr_mem()->allocated - curr_mem()->freed; }

    // Makes the cell the owner of obj, so freeing the enclosing object frees obj too and a test
    // releases only the outermost one. The old content is overwritten without a release, so the
    // cell must be fresh.
    static void set_obj(ZVVar* c, PlsObj* obj) {
        c->v.ptr = obj;
        c->len = VAR_NOTNULL | VAR_PTR | VAR_OBJ | 8;
        c->cap |= CAP_OWNS_OBJ;
    }
    static void set_text(ZVVar* c, const std::string& s) { SetStrVar(c, s.data(), static_cast<uint32_t>(s.size())); }

    // Sizes the buffer with get_udt_len and checks that pack_udt_data reports writing exactly that
    // many bytes, so each test that packs also checks that the two agree.
    static std::string pack(const PlsObj* obj) {
        std::string out(get_udt_len(obj), '\0');
        EXPECT_EQ(pack_udt_data(obj, out.data()), static_cast<int32_t>(out.size()));
        return out;
    }
    // Reads one field as text, or "<NULL>". Record members count from 0 and varray elements from
    // 1. The cell may point into packed, so the bytes are copied out before returning.
    static std::string field(const std::string& packed, int32_t index, bool record) {
        ZVVar r{};
        if (record) get_object_field(packed.data(), static_cast<uint32_t>(packed.size()), index, &r);
        else get_varray_field(packed.data(), static_cast<uint32_t>(packed.size()), index, &r);
        return var_is_null(&r) ? "<NULL>" : text_of(r);
    }
    // Fills the slots from the front, so vals must not hold more values than capacity. slots is
    // the number of positions used, while count is the number of live elements; they are equal
    // here as nothing is deleted.
    static PlsVarray* int_varray(int32_t capacity, std::initializer_list<int32_t> vals) {
        PlsVarray* a = new_udt_varray(curr_mem(), type_num(TypeID::Integer), capacity);
        for (int32_t v : vals) var_set<int32_t>(&varray_cells(a)[a->slots++], v);
        a->count = a->slots;
        return a;
    }
    static std::string le32(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
    static PlsObj* as_obj(void* p) { return static_cast<PlsObj*>(p); }
};

TEST_F(UdtTest, RecordPacksAsDocumented) {
    PlsRecord* r = new_udt_record(curr_mem(), 3);
    var_set<int32_t>(&record_cells(r)[0], 5);
    set_text(&record_cells(r)[2], "abc");
    std::string p = pack(as_obj(r));
    // Two header bytes (count 3, then 0x10) are followed by one offset per member. Entry 0 holds
    // the total data length, 7, and entries 1 and 2 hold the starts of members 1 and 2, both 4.
    // Member 0 is bytes 0 to 4, member 1 is empty and so NULL, and member 2 is bytes 4 to 7.
    EXPECT_EQ(p, std::string("\x03\x10\x07\x04\x04\x05\x00\x00\x00" "abc", 12));
    // The data length leaves out the 2 header bytes and the 3 offsets: 12 - 5 = 7.
    EXPECT_EQ(get_udt_data_len(as_obj(r)), 7);
    EXPECT_EQ(field(p, 0, true), le32(5));
    EXPECT_EQ(field(p, 1, true), "<NULL>");
    EXPECT_EQ(field(p, 2, true), "abc");
    // An index outside the record, on either side, reads as NULL and is no error.
    EXPECT_EQ(field(p, 3, true), "<NULL>");
    EXPECT_EQ(field(p, -1, true), "<NULL>");
    free_obj(r);
}

TEST_F(UdtTest, VarrayPacksAsDocumented) {
    PlsVarray* a = int_varray(10, {1, 2});
    std::string p = pack(as_obj(a));
    // The header is 6 bytes: the element type with the width code in its high byte, capacity 10
    // and slot count 2, each 2 bytes with the low byte first. The offsets are 8 (the total) and 4
    // (the start of element 2), then come 8 data bytes: 6 + 2 + 8 = 16.
    EXPECT_EQ(p, std::string("\x05\x10\x0A\x00\x02\x00\x08\x04\x01\x00\x00\x00\x02\x00\x00\x00", 16));
    EXPECT_EQ(field(p, 1, false), le32(1));
    EXPECT_EQ(field(p, 2, false), le32(2));
    EXPECT_EQ(field(p, 0, false), "<NULL>");
    EXPECT_EQ(field(p, 3, false), "<NULL>");
    // Empty objects are their header alone.
    PlsRecord* none = new_udt_record(curr_mem(), 0);
    EXPECT_EQ(pack(as_obj(none)), std::string("\x00\x10", 2));
    EXPECT_EQ(get_udt_data_len(nullptr), 0);
    free_obj(a);
    free_obj(none);
}

// Records and varrays whose data lengths lie on both sides of each offset
// width read back every member; the record mark and the width never mix.
TEST_F(UdtTest, EveryOffsetWidthReadsBack) {
    // The switch points are not alike: a length of 255 still fits one-byte offsets, but 65535
    // already takes four bytes, so 65534 is the longest for two.
    struct Case { uint32_t d; int width; } cs[] = {{255, 1}, {256, 2}, {65534, 2}, {65535, 4}, {200000, 4}};
    for (const Case& c : cs) {
        // Three members: 1 byte, the rest minus 9, and 8 bytes.
        std::vector<std::string> vals = {"a", std::string(c.d - 9, 'm'), "lastlast"};
        PlsRecord* r = new_udt_record(curr_mem(), 3);
        PlsVarray* a = new_udt_varray(curr_mem(), type_num(TypeID::Char), 5);
        for (int k = 0; k < 3; ++k) {
            set_text(&record_cells(r)[k], vals[k]);
            set_text(&varray_cells(a)[k], vals[k]);
        }
        // The cells were written directly, so the counters are set by hand; packing covers only
        // the first slots cells.
        a->slots = a->count = 3;
        std::string pr = pack(as_obj(r)), pa = pack(as_obj(a));
        // Data, three offsets and the 2-byte record header; for 256 that is 256 + 6 + 2 = 264. The
        // varray below differs only in its 6-byte header.
        EXPECT_EQ(pr.size(), c.d + 3u * c.width + 2) << c.d;
        EXPECT_EQ(pa.size(), c.d + 3u * c.width + 6) << c.d;
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(field(pr, k, true), vals[k]) << c.d << " member " << k;
            EXPECT_EQ(field(pa, k + 1, false), vals[k]) << c.d << " element " << k;
        }
        // Type id 0 is not in the catalog map, yet this varray unpacks: its kind and element type
        // are read from the packed bytes.
        PlsObj* back = unpack_udt_data(false, pa.data(), static_cast<uint32_t>(pa.size()), 0);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(pack(back), pa);
        free_obj(back);
        free_obj(r);
        free_obj(a);
    }
}

TEST_F(UdtTest, MembersInlineUpToEightBytes) {
    PlsRecord* r = new_udt_record(curr_mem(), 2);
    set_text(&record_cells(r)[0], "12345678");
    set_text(&record_cells(r)[1], "123456789");
    std::string p = pack(as_obj(r));
    ZVVar out{};
    get_object_field(p.data(), static_cast<uint32_t>(p.size()), 0, &out);
    EXPECT_FALSE(out.len & VAR_PTR);
    get_object_field(p.data(), static_cast<uint32_t>(p.size()), 1, &out);
    EXPECT_TRUE(out.len & VAR_PTR);
    // The 9-byte member is the last one, so its data starts 9 bytes before the end. The cell is
    // valid only while p is.
    EXPECT_EQ(var_data(&out), p.data() + p.size() - 9);  // referenced in place
    free_obj(r);
}

// A record of every kind of member, nested objects included, inside a
// varray of such records inside a varray: unpacking and packing again gives
// the same bytes, and the members read back through the objects.
TEST_F(UdtTest, NestedValuesRoundTrip) {
    add_record(T_REC, {type_num(TypeID::TinyInt), type_num(TypeID::SmallInt), type_num(TypeID::Integer), type_num(TypeID::BigInt), type_num(TypeID::Double), type_num(TypeID::Numeric), type_num(TypeID::Char), type_num(TypeID::Binary), type_num(TypeID::Char),
                       T_INT_ARRAY, type_num(TypeID::Char)});
    const uint64_t before = in_use();
    // Builds a record whose values depend on seed, so that reading the wrong record shows up. Seed
    // 2, for example, gives -2 in member 0, 0.5 in member 4 and the varray {2, 3, 4} in member 9.
    auto make_rec = [&](int seed) {
        PlsRecord* r = new_udt_record(curr_mem(), 11);
        ZVVar* m = record_cells(r);
        var_set<int8_t>(&m[0], static_cast<int8_t>(-seed));
        var_set<int16_t>(&m[1], static_cast<int16_t>(300 + seed));
        var_set<int32_t>(&m[2], 70000 + seed);
        var_set<int64_t>(&m[3], -(int64_t{1} << 40) - seed);
        var_set<double>(&m[4], 0.25 * seed);
        Decimal d;
        str2numeric("-12345678901234567890.5", 23, &d, -1);
        SetStrVar(&m[5], &d, static_cast<uint32_t>(numeric_len(&d)));
        set_text(&m[6], std::string(70000, static_cast<char>('a' + seed)));  // past 65535 alone
        set_text(&m[7], std::string("\x00\xFF\x01", 3));
        // m[8] stays NULL.
        set_obj(&m[9], as_obj(int_varray(4, {seed, seed + 1, seed + 2})));
        set_text(&m[10], "end");
        return r;
    };
    PlsVarray* recs = new_udt_varray(curr_mem(), T_REC, 3);
    for (int k = 0; k < 3; ++k) set_obj(&varray_cells(recs)[k], as_obj(make_rec(k)));
    recs->slots = recs->count = 3;
    PlsVarray* outer = new_udt_varray(curr_mem(), T_REC_ARRAY, 2);
    set_obj(&varray_cells(outer)[0], as_obj(recs));
    outer->slots = outer->count = 1;

    std::string p = pack(as_obj(outer));
    EXPECT_EQ(get_udt_len(as_obj(outer)), p.size());
    // The id passed in settles only the outermost kind. The inner types come from the element type
    // in each varray header and, for the records, from the member list in the catalog.
    PlsObj* back = unpack_udt_data(false, p.data(), static_cast<uint32_t>(p.size()), T_ARRAY_ARRAY);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(pack(back), p);

    // Down through the objects: element 1 of the outer varray, record 2, its
    // members.
    auto* ob = reinterpret_cast<PlsVarray*>(back);
    ASSERT_EQ(ob->tag, OBJ_VARRAY);
    EXPECT_EQ(ob->capacity, 2);
    EXPECT_EQ(ob->slots, 1);
    ZVVar* inner_cell = &varray_cells(ob)[0];
    ASSERT_TRUE(inner_cell->len & VAR_OBJ);
    auto* inner = static_cast<PlsVarray*>(inner_cell->v.ptr);
    ASSERT_EQ(inner->count, 3);
    // Cells count from 0 here, so index 2 is the record made with seed 2.
    auto* rec = static_cast<PlsRecord*>(varray_cells(inner)[2].v.ptr);
    ASSERT_EQ(rec->tag, OBJ_RECORD);
    ZVVar* m = record_cells(rec);
    EXPECT_EQ(var_get<int8_t>(&m[0]), -2);
    EXPECT_EQ(var_get<int64_t>(&m[3]), -(int64_t{1} << 40) - 2);
    EXPECT_EQ(var_get<double>(&m[4]), 0.5);
    EXPECT_EQ(text_of(m[6]), std::string(70000, 'c'));
    EXPECT_EQ(text_of(m[7]), std::string("\x00\xFF\x01", 3));
    EXPECT_TRUE(var_is_null(&m[8]));
    auto* ints = static_cast<PlsVarray*>(m[9].v.ptr);
    ASSERT_EQ(ints->tag, OBJ_VARRAY);
    EXPECT_EQ(var_get<int32_t>(&varray_cells(ints)[2]), 4);
    EXPECT_EQ(text_of(m[10]), "end");

    // The same member read from the packed bytes: the nested record comes
    // back as its packed form, from which the readers go on.
    std::string recs_packed = field(p, 1, false);
    // Element 3 is the record at cell 2, since the varray reader counts from 1.
    std::string rec_packed = field(recs_packed, 3, false);
    EXPECT_EQ(field(rec_packed, 6, true), std::string(70000, 'c'));
    EXPECT_EQ(field(field(rec_packed, 9, true), 3, false), le32(4));

    free_obj(back);
    free_obj(outer);
    // outer owns recs, its records and their varrays, so the two frees above must return
    // everything.
    EXPECT_EQ(in_use(), before);
}

TEST_F(UdtTest, DeletedElementsPackEmpty) {
    PlsVarray* a = int_varray(6, {1, 2, 3, 4});
    var_release(&varray_cells(a)[1]);
    varray_cells(a)[1] = ZVVar{};
    varray_cells(a)[2] = ZVVar{};
    varray_cells(a)[2].cap = 1u << 31;  // the runtime's deleted mark
    // Only count drops; slots stays 4, so the packed form keeps four positions and the value 4
    // remains element 4.
    a->count = 2;
    std::string p = pack(as_obj(a));
    EXPECT_EQ(field(p, 2, false), "<NULL>");
    EXPECT_EQ(field(p, 3, false), "<NULL>");
    EXPECT_EQ(field(p, 4, false), le32(4));
    PlsObj* back = unpack_udt_data(false, p.data(), static_cast<uint32_t>(p.size()), T_INT_ARRAY);
    auto* b = reinterpret_cast<PlsVarray*>(back);
    // The packed form does not tell a deleted element from a NULL one, so both come back as NULL
    // elements and count rises from 2 to 4.
    EXPECT_EQ(b->count, 4);
    EXPECT_EQ(b->slots, 4);
    free_obj(back);
    free_obj(a);
}

TEST_F(UdtTest, GlobalValuesLiveInTheGlobalContext) {
    PlsVarray* a = new_udt_varray(curr_mem(), type_num(TypeID::Char), 2);
    // The text must exceed the 8 bytes that fit inside a cell, so that its data needs memory of
    // its own as well as the object.
    set_text(&varray_cells(a)[0], "a text longer than eight");
    a->slots = a->count = 1;
    std::string p = pack(as_obj(a));
    const uint64_t global_before = test_gmem()->allocated;
    // T_INT_ARRAY only says that this is a varray; the elements are still read as text because the
    // packed header names their type.
    PlsObj* back = unpack_udt_data(true, p.data(), static_cast<uint32_t>(p.size()), T_INT_ARRAY);
    ASSERT_NE(back, nullptr);
    EXPECT_GT(test_gmem()->allocated, global_before);
    ZVVar* c = &varray_cells(reinterpret_cast<PlsVarray*>(back))[0];
    EXPECT_TRUE(c->cap & CAP_GLOBAL);
    EXPECT_EQ(text_of(*c), "a text longer than eight");
    free_obj(back);
    free_obj(a);
    // The context was created for this test alone, so equal totals mean that free_obj gave back
    // both the object and the text to the global context.
    EXPECT_EQ(test_gmem()->allocated, test_gmem()->freed);
}

// An unknown type, also one met deep inside, yields no object and leaves
// nothing allocated.
TEST_F(UdtTest, UnknownTypesYieldNothing) {
    PlsVarray* inner = int_varray(2, {7});
    // The unknown id is stored as the element type, so it travels in the packed header.
    PlsVarray* outer = new_udt_varray(curr_mem(), T_MISSING, 1);
    set_obj(&varray_cells(outer)[0], as_obj(inner));
    outer->slots = outer->count = 1;
    std::string p = pack(as_obj(outer));
    const uint64_t before = in_use();
    EXPECT_EQ(unpack_udt_data(false, p.data(), static_cast<uint32_t>(p.size()), T_MISSING), nullptr);
    // Here the outer type is known and the lookup fails only at the element, after unpacking has
    // begun; the check below shows that the partly built object is released.
    EXPECT_EQ(unpack_udt_data(false, p.data(), static_cast<uint32_t>(p.size()), T_ARRAY_ARRAY), nullptr);
    EXPECT_EQ(in_use(), before);
    free_obj(outer);
}

// Every shortened copy of a packed value, and offsets that run backwards,
// are damaged data: an error, never a read past the value.
TEST_F(UdtTest, DamagedValuesRaise) {
    PlsRecord* r = new_udt_record(curr_mem(), 3);
    for (int k = 0; k < 3; ++k) set_text(&record_cells(r)[k], std::string(100, static_cast<char>('x' + k)));
    std::string p = pack(as_obj(r));
    PlsVarray* a = int_varray(3, {1, 2, 3});
    std::string pa = pack(as_obj(a));
    const uint64_t before = in_use();
    // Member 2 ends the value, so each cut, even of a single byte, removes something needed to
    // read it.
    for (uint32_t n = 0; n < p.size(); ++n) {
        ZVVar out{};
        EXPECT_EQ(raised([&] { get_object_field(p.data(), n, 2, &out); }), ERR_TUP_DATA) << n;
    }
    for (uint32_t n = 0; n < pa.size(); ++n)
        EXPECT_EQ(raised([&] { unpack_udt_data(false, pa.data(), n, T_INT_ARRAY); }), ERR_TUP_DATA) << n;
    std::string bad = p;
    // The data is 300 bytes, so offsets take 2 bytes and entry 2 lies at bytes 6 and 7. Its value
    // drops from 200 to 99, so member 1 would start at 100 and end at 99.
    bad[2 + 2 * 2] = 99;  // entry 2 (start of member 2) below entry 1
    ZVVar out{};
    EXPECT_EQ(raised([&] { get_object_field(bad.data(), static_cast<uint32_t>(bad.size()), 1, &out); }),
              ERR_TUP_DATA);
    bad = pa;
    bad[2] = 1;  // capacity below the slot count
    EXPECT_EQ(raised([&] { unpack_udt_data(false, bad.data(), static_cast<uint32_t>(bad.size()), 0); }),
              ERR_TUP_DATA);
    bad = pa;
    bad[1] = 0x30;  // no width code of a varray
    EXPECT_EQ(raised([&] { get_varray_field(bad.data(), static_cast<uint32_t>(bad.size()), 1, &out); }),
              ERR_TUP_DATA);
    // The errors were raised partway through unpacking too, so this also checks that a failed
    // unpack leaves no memory behind.
    EXPECT_EQ(in_use(), before);
    free_obj(r);
    free_obj(a);
}

// Each object is one past a limit of the packed header: member count, element type and capacity.
// Both the length and the packing call must refuse it.
TEST_F(UdtTest, ObjectsBeyondThePackedFieldsAreRefused) {
    PlsRecord* wide = new_udt_record(curr_mem(), UDT_MAX_MEMBERS + 1);
    PlsVarray* odd_type = new_udt_varray(curr_mem(), UDT_MAX_ELEM_TYPE + 1, 1);
    // No slot is filled, so the capacity alone is what gets refused.
    PlsVarray* long_array = new_udt_varray(curr_mem(), type_num(TypeID::Integer), UDT_MAX_SLOTS + 1);
    for (PlsObj* obj : {as_obj(wide), as_obj(odd_type), as_obj(long_array)}) {
        EXPECT_EQ(raised([&] { get_udt_len(obj); }), ERR_DATA_LEN);
        // Far too small for these objects, so the refusal has to come before anything is written
        // past it.
        char out[8];
        EXPECT_EQ(raised([&] { pack_udt_data(obj, out); }), ERR_DATA_LEN);
        free_obj(obj);
    }
    PlsRecord* fits = new_udt_record(curr_mem(), UDT_MAX_MEMBERS);
    // With only NULL members there is no data, so one-byte offsets do: 2 header bytes and one byte
    // per member.
    EXPECT_EQ(get_udt_len(as_obj(fits)), 2u + UDT_MAX_MEMBERS);
    free_obj(fits);
}

}  // namespace
