// Row formats: every builder packs the same cells into rows whose fields
// read back as the cells (a table of typed cases and random rows), the
// offset width and the size limits at their edges, and the column rules of
// the heap-row and index-organized builders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "access/row/row_fmt.h"
#include "runtime/error.h"
#include "test_thd.h"
#include "types/type_udt.h"

using namespace zv::access;

namespace {

// What a field holds: NULL, or its bytes.
struct FieldVal {
    bool null;
    // Raw bytes in host order, with no type kept. A NULL leaves them empty, and expect_same does
    // not compare them, so a NULL that takes zero bytes in its row still matches null_val().
    std::string bytes;
};

FieldVal null_val() { return {true, ""}; }
template <class T>
FieldVal num(T v) {
    return {false, std::string(reinterpret_cast<const char*>(&v), sizeof v)};
}
FieldVal str(std::string s) { return {false, std::move(s)}; }

// The cell is overwritten without being released first, so it must not own anything yet. Resetting
// it is what makes it NULL: a default ZVVar is how these tests pass a NULL to the builders.
void set_cell(ZVVar* c, const FieldVal& v) {
    *c = ZVVar{};
    if (!v.null) SetStrVar(c, v.bytes.data(), static_cast<uint32_t>(v.bytes.size()));
}

// Allocates from the current memory context and leaves the record there, so its life is that of
// the context. The field count is narrowed to int16_t, which bounds the size of vals.
Record* record_of(const std::vector<FieldVal>& vals) {
    Record* r = new_record(curr_mem(), static_cast<int16_t>(vals.size()));
    for (size_t i = 0; i < vals.size(); ++i) set_cell(&record_cells(r)[i], vals[i]);
    return r;
}

// The fields of an SRow as values (a NULL field's bytes are checked zero).
std::vector<FieldVal> fields_of(const uint8_t* s) {
    // A NULL field may still own bytes: a fixed-width heap column keeps its width in zeros. They
    // are checked here because the returned value no longer carries them.
    std::vector<FieldVal> out;
    for (uint32_t i = 0; i < srow_count(s); ++i) {
        uint32_t len;
        const uint8_t* p = srow_field(s, i, &len);
        if (srow_is_null(s, i)) {
            for (uint32_t k = 0; k < len; ++k) EXPECT_EQ(p[k], 0) << "field " << i;
            out.push_back(null_val());
        } else {
            out.push_back(str(std::string(reinterpret_cast<const char*>(p), len)));
        }
    }
    return out;
}

void expect_same(const std::vector<FieldVal>& want, const std::vector<FieldVal>& got, const char* what) {
    // A failed ASSERT returns from this helper alone, which keeps the loop from indexing past the
    // shorter vector; the caller carries on with its next check.
    ASSERT_EQ(want.size(), got.size()) << what;
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(want[i].null, got[i].null) << what << " field " << i;
        if (!want[i].null) {
            EXPECT_EQ(want[i].bytes, got[i].bytes) << what << " field " << i;
        }
    }
}

// Packs vals with every builder and checks each reads back as vals.
void check_all_builders(const std::vector<FieldVal>& vals) {
    // Builds the same cells with each builder in turn and strips whatever the format puts in front
    // of the SRow, so that fields_of can read them all. The first row, from the allocating
    // make_srow, gives the length and bytes that several later checks compare with.
    Record* rec = record_of(vals);
    const ZVVar* cells = record_cells(rec);
    const int n = rec->count;
    uint32_t len = 0;
    uint8_t* s = make_srow(cells, n, &len);
    EXPECT_EQ(len, srow_size(s));
    expect_same(vals, fields_of(s), "make_srow");
    // Offsets take one byte as long as the data is at most 255 bytes long, and two from 256 on.
    EXPECT_EQ(srow_width(s), srow_data_len(s) > 255 ? 2u : 1u);

    // The buffer must start out zeroed: build_srow keeps flags it finds in the header, so leftover
    // bits there would end up in the row and break the comparison.
    std::vector<uint8_t> buf(len, 0);
    build_srow(cells, n, buf.data());
    EXPECT_EQ(std::vector<uint8_t>(s, s + len), buf) << "build_srow and make_srow agree";

    // The caller-buffer form uses two-byte offsets whatever the data length, so it can need up to
    // n bytes more than len. The spare 2n + 8 bytes cover that; with less room it would allocate a
    // row of its own and the pointer check below would fail. The 0xAB filling exposes bytes the
    // builder does not write.
    std::vector<uint8_t> big(len + 2 * static_cast<size_t>(n) + 8, 0xAB);
    uint32_t cap = static_cast<uint32_t>(big.size());
    uint8_t* w = make_srow(cells, n, big.data(), &cap);
    EXPECT_EQ(w, big.data());
    EXPECT_EQ(srow_width(w), 2u);
    expect_same(vals, fields_of(w), "make_srow into a buffer");

    expect_same(vals, fields_of(tmp_row_srow(make_tmp_row(curr_mem(), rec))), "make_tmp_row");
    HashRow* h = make_hash_row(rec);
    EXPECT_EQ(h->next, nullptr);
    expect_same(vals, fields_of(hash_row_srow(h)), "make_hash_row");
    // A new row starts with no undo position and writer 0, and its size is the stamp plus the same
    // SRow length that make_srow reported.
    uint8_t* row = make_row(rec);
    EXPECT_EQ(row_undo_pos(row), ROW_NO_UNDO);
    EXPECT_EQ(row_writer(row), 0u);
    EXPECT_EQ(row_size(row), ROW_STAMP + len);
    expect_same(vals, fields_of(row_srow(row)), "make_row");
    // Longer rows are left out because make_iot_row raises ERR_REC_LEN for them. The 255-byte case
    // still gets in: its SRow is 2 + 1 + 2 + 255 = 260 bytes, 284 with the 24 in front.
    if (BROW_PREFIX + ROW_STAMP + len <= BROW_MAX) {
        uint8_t* b = make_iot_row(rec);
        std::vector<FieldVal> no_null_bytes = vals;
        expect_same(no_null_bytes, fields_of(b + BROW_PREFIX + ROW_STAMP), "make_iot_row");
        // An UPDATE that assigns nothing keeps the row, offsets included.
        uint8_t* again = make_iot_row(b, rec);
        // Comparing whole rows, prefix and stamp included, needs the length worked out from the
        // SRow's own size. No cell of rec carries CAP_ASSIGNED, so each field must come from b.
        const uint32_t blen = BROW_PREFIX + ROW_STAMP + srow_size(b + BROW_PREFIX + ROW_STAMP);
        EXPECT_EQ(std::vector<uint8_t>(b, b + blen), std::vector<uint8_t>(again, again + blen));
    }
}

class RowFmtTest : public ::testing::Test {
protected:
    // Lives for the whole of a test, during which records and rows are allocated from curr_mem()
    // and the text of raised errors is read from curr_thd().
    TestThd t;
};

}  // namespace

// The cases sit on the format's edges. Nine NULLs need a second bitmap byte; 250 + 5 = 255 data
// bytes are the last that one-byte offsets reach and 250 + 6 = 256 the first that need two; the
// wide case has 60004 data bytes, still below the row limit. Strings with zero bytes inside give
// their length explicitly, since they would otherwise end at the first zero.
TEST_F(RowFmtTest, EveryTypeAndNullPatternReadsBack) {
    struct Case {
        const char* what;
        std::vector<FieldVal> vals;
    } cases[] = {
        {"no fields", {}},
        {"one integer", {num<int32_t>(-7)}},
        {"one NULL", {null_val()}},
        {"integers", {num<int8_t>(1), num<int16_t>(-2), num<int32_t>(3), num<int64_t>(INT64_MIN)}},
        {"floats", {num<float>(1.5f), num<double>(-2.25)}},
        {"NULL first and last", {null_val(), str("abc"), num<int64_t>(9), null_val()}},
        {"all NULL across a bitmap byte", std::vector<FieldVal>(9, null_val())},
        {"strings", {str(""), str("x"), str(std::string(200, 'y')), str("tail")}},
        {"numeric body", {str(std::string("\x82\x01\x00\x00\x00\x00\x00\x00\x00", 9))}},
        {"binary with zeros", {str(std::string("\0\1\0\2", 4)), null_val(), str(std::string(3, '\0'))}},
        {"255 data bytes", {str(std::string(250, 'a')), str("bcdef")}},
        {"256 data bytes", {str(std::string(250, 'a')), str("bcdefg")}},
        {"wide offsets", {str(std::string(40000, 'w')), null_val(), num<int32_t>(5), str(std::string(20000, 'v'))}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        check_all_builders(c.vals);
    }
}

TEST_F(RowFmtTest, RandomRowsReadBackFromEveryBuilder) {
    // The fixed seed gives the same rows on every run, so the iteration number in the trace is
    // enough to find a failing row again.
    std::mt19937 rnd(12);
    for (int iter = 0; iter < 300; ++iter) {
        const int n = static_cast<int>(rnd() % 60);
        std::vector<FieldVal> vals;
        for (int i = 0; i < n; ++i) {
            if (rnd() % 4 == 0) {
                vals.push_back(null_val());
                continue;
            }
            // One value in three may be up to 599 bytes long, the others at most 8, which mixes
            // both offset widths. Even 59 fields of 599 bytes make 35341 bytes of data, so no row
            // can run into the size limit and raise.
            const size_t len = rnd() % 3 == 0 ? rnd() % 600 : rnd() % 9;
            std::string b(len, '\0');
            for (char& ch : b) ch = static_cast<char>(rnd());
            vals.push_back(str(b));
        }
        SCOPED_TRACE(iter);
        // Each iteration gets a memory context of its own, so the records and rows of 300
        // iterations do not pile up. The inner scope ends the switch before the context is
        // destroyed; otherwise the current context would be one that no longer exists.
        LinkMem* m = create_link_mem(nullptr, false);
        {
            MemSwitch sw(as_ctx(m));
            check_all_builders(vals);
        }
        destroy_mem(as_ctx(m));
        // Stops at the first bad row, after its context has been given back, instead of repeating
        // similar failures for the remaining iterations.
        if (HasFailure()) return;
    }
}

// The one-pass readers of a present value agree with the field reader on
// random rows of both offset widths: a field past the count or NULL has no
// value, and a fixed-width read takes only a value of exactly that length.
TEST_F(RowFmtTest, ValueReadersAgreeWithTheFieldReader) {
    std::mt19937 rnd(7);
    int wide = 0;
    for (int iter = 0; iter < 200; ++iter) {
        const int n = static_cast<int>(rnd() % 40);
        // These cells live in a vector rather than in a record, so nothing frees what SetStrVar
        // may have attached to them: the loop at the end of the iteration releases each one. A
        // cell skipped by the next loop stays NULL.
        std::vector<ZVVar> cells(static_cast<size_t>(n));
        for (ZVVar& c : cells) {
            if (rnd() % 4 == 0) continue;
            const size_t len = rnd() % 3 == 0 ? rnd() % 300 : rnd() % 9;
            std::string b(len, '\0');
            for (char& ch : b) ch = static_cast<char>(rnd());
            SetStrVar(&c, b.data(), static_cast<uint32_t>(len));
        }
        uint32_t size;
        const uint8_t* s = make_srow(cells.data(), n, &size);
        wide += srow_width(s) == 2;
        // Runs two fields past the count, so that reading beyond the row is checked on every row,
        // the empty one included.
        for (uint32_t i = 0; i < static_cast<uint32_t>(n) + 2; ++i) {
            uint32_t want_len = 0, len = 0;
            const uint8_t* want = srow_field(s, i, &want_len);
            const uint8_t* got = srow_value(s, i, &len);
            // The count has to be tested as well, because srow_is_null is false for a field past
            // the end. A present value of length 0 must still give a pointer: that is what tells
            // an empty string from NULL.
            const bool present = i < static_cast<uint32_t>(n) && !srow_is_null(s, i);
            ASSERT_EQ(got != nullptr, present) << iter << " field " << i;
            if (!got) continue;
            EXPECT_EQ(got, want) << iter << " field " << i;
            EXPECT_EQ(len, want_len) << iter << " field " << i;
            // For a four-byte value, width 4 gives the field's address and widths 1, 2 and 8 give
            // nullptr. An empty value matches none of the four.
            for (uint32_t w : {1u, 2u, 4u, 8u})
                EXPECT_EQ(srow_fixed_field(s, i, w), len == w ? want : nullptr) << iter << " field " << i;
        }
        for (ZVVar& c : cells) var_release(&c);
    }
    // Guards the test itself: if the random lengths were changed so that few rows passed 255 data
    // bytes, the two-byte reader would go nearly untested without any other check failing.
    EXPECT_GT(wide, 20) << "rows of two-byte offsets were read";
}

TEST_F(RowFmtTest, OffsetWidthAndFieldLengthsFollowTheDataLength) {
    uint32_t len;
    // One field of 255 bytes: a two-byte head, one bitmap byte, one offset byte, then the data.
    // The head is the bare field count, with no flag for narrow offsets.
    Record* r255 = record_of({str(std::string(255, 'a'))});
    uint8_t* s = make_srow(record_cells(r255), 1, &len);
    EXPECT_EQ(srow_head(s), 1);
    EXPECT_EQ(len, 2u + 1 + 1 + 255);
    // One more data byte turns both offsets into two-byte entries, hence the 4 in the length, and
    // sets SROW_WIDE next to the count in the head.
    Record* r256 = record_of({str(std::string(255, 'a')), str("b")});
    s = make_srow(record_cells(r256), 2, &len);
    EXPECT_EQ(srow_head(s), SROW_WIDE | 2);
    EXPECT_EQ(len, 2u + 1 + 4 + 256);
    // The first entry follows the two head bytes and one bitmap byte. It holds the whole data
    // length, 255 + 1, and not 255, where the first field ends.
    EXPECT_EQ(s[3], 1);  // entry 0, big-endian: 256
    EXPECT_EQ(s[4], 0);
    // Preset to a value that cannot be right, so the check shows that srow_field sets the length
    // even for a field that does not exist.
    uint32_t flen = 99;
    srow_field(s, 2, &flen);
    EXPECT_EQ(flen, 0u) << "a field at or above the count has no bytes";
    EXPECT_FALSE(srow_is_null(s, 2));

    // build_srow keeps the enclosing format's flags in the buffer's header.
    std::vector<uint8_t> buf(len, 0);
    srow_set_head(buf.data(), ROW_DELETED);
    build_srow(record_cells(r256), 2, buf.data());
    EXPECT_EQ(srow_head(buf.data()), ROW_DELETED | SROW_WIDE | 2);
}

TEST_F(RowFmtTest, SizeLimitsAreCheckedBeforeAnythingIsAllocated) {
    // A Row of exactly 65535 bytes: 18 + 2 + 1 + 2 + data.
    const uint32_t fit = ROW_MAX - ROW_STAMP - 2 - 1 - 2;
    // Here fit is 65535 - 18 - 2 - 1 - 2 = 65512, so this row lands exactly on ROW_MAX and one
    // more byte goes over it.
    Record* r = record_of({str(std::string(fit, 'z'))});
    uint8_t* row = make_row(r);
    EXPECT_EQ(row_size(row), ROW_MAX);
    Record* over = record_of({str(std::string(fit + 1, 'z'))});
    // Taken after the oversized record was built, so that the blocks of the record itself are not
    // counted; a difference could then come only from make_row.
    const MemStats before = mem_stats(curr_mem());
    EXPECT_EQ(raised_row([&] { make_row(over); }), ERR_REC_LEN);
    EXPECT_EQ(mem_stats(curr_mem()).blocks, before.blocks);

    // The index-organized limit: 24 + 2 + 1 + 2 + data <= 1023.
    EXPECT_NO_THROW(make_iot_row(record_of({str(std::string(BROW_MAX - 29, 'i'))})));
    // 994 bytes of data, the value above, give 24 + 5 + 994 = 1023, and 995 give 1024, one over.
    // The data is longer than 255 bytes, so the single offset takes two bytes.
    EXPECT_EQ(raised_row([&] { make_iot_row(record_of({str(std::string(BROW_MAX - 28, 'i'))})); }), ERR_REC_LEN);

    // Data longer than two-byte offsets reach, even into a caller buffer.
    Record* huge = record_of({str(std::string(70000, 'h'))});
    // The buffer has room for the whole row, so the error can only come from the offsets, which
    // cannot express 70000, and not from a lack of space.
    std::vector<uint8_t> buf(80000);
    uint32_t cap = static_cast<uint32_t>(buf.size());
    EXPECT_EQ(raised_row([&] { make_srow(record_cells(huge), 1, buf.data(), &cap); }), ERR_REC_LEN);

    // No cell is given a value, so the field count alone decides: one field over SROW_MAX_FIELDS
    // is refused, and exactly that many are accepted and read back from the head.
    Record* wide = new_record(curr_mem(), SROW_MAX_FIELDS + 1);
    EXPECT_EQ(raised_row([&] { make_row(wide); }), ERR_TOO_MANY_COLS);
    Record* widest = new_record(curr_mem(), SROW_MAX_FIELDS);
    EXPECT_EQ(srow_count(row_srow(make_row(widest))), uint32_t{SROW_MAX_FIELDS});
}

TEST_F(RowFmtTest, MakeSrowUsesALargeEnoughBufferWithoutAllocating) {
    Record* r = record_of({str("abc"), null_val(), num<int64_t>(4)});
    std::vector<uint8_t> buf(64, 0xEE);
    // The capacity goes both ways: the call reads the size of the buffer from it and leaves the
    // length of the row in it, here 2 + 1 + 3 * 2 + (3 + 0 + 8) = 20.
    uint32_t cap = static_cast<uint32_t>(buf.size());
    const MemStats before = mem_stats(curr_mem());
    uint8_t* s = make_srow(record_cells(r), 3, buf.data(), &cap);
    EXPECT_EQ(s, buf.data());
    EXPECT_EQ(mem_stats(curr_mem()).blocks, before.blocks);
    EXPECT_EQ(cap, 2u + 1 + 6 + 11);
    // Ten bytes cannot hold the 20-byte row, so the builder returns memory of its own and still
    // reports the length. The bytes equal the first row's, so the fallback also uses two-byte
    // offsets; narrow ones would have made 17 bytes.
    uint32_t small = 10;
    uint8_t* t2 = make_srow(record_cells(r), 3, buf.data(), &small);
    EXPECT_NE(t2, buf.data());
    EXPECT_EQ(small, cap);
    EXPECT_EQ(std::vector<uint8_t>(t2, t2 + cap), std::vector<uint8_t>(s, s + cap));
}

TEST_F(RowFmtTest, HeapRowsFollowTheirColumns) {
    const int32_t INT = type_num(TypeID::Integer), CHR = type_num(TypeID::Char), NUM = type_num(TypeID::Numeric);
    // After the type come four flags, in order varying, NOT NULL, serial and dropped, then two
    // numbers. The last number is the byte width that a NULL in a column that is neither varying
    // nor dropped fills with zeros.
    Field cols[] = {
        {"I", INT, false, false, false, false, 0, 4},   // NULL keeps 4 zero bytes
        {"V", CHR, true, false, false, false, 20, 20},  // varying: NULL takes none
        {"C", CHR, false, false, false, false, 10, 10}, // padded to 10
        {"N", NUM, false, false, false, false, 18, 9},  // exactly 9
        {"D", INT, false, false, false, true, 0, 4},    // dropped: NULL, no bytes
        {"L", CHR, false, false, false, false, 0, 3},   // no declared length: own length
    };
    // The fifth value is not NULL, yet its column is dropped, so the builder must discard it. The
    // last value is shorter than its column's width of 3 and must stay two bytes long.
    Record* r = record_of({null_val(), null_val(), str("ab"), str("\x81\x05"), num<int32_t>(7), str("xy")});
    uint8_t* row = make_heap_row(cols, r);
    const uint8_t* s = row_srow(row);
    EXPECT_EQ(row_undo_pos(row), ROW_NO_UNDO);
    struct Want {
        bool null;
        std::string bytes;
    } want[] = {{true, std::string(4, '\0')}, {true, ""},   {false, std::string("ab\0\0\0\0\0\0\0\0", 10)},
                {false, std::string("\x81\x05\0\0\0\0\0\0\0", 9)}, {true, ""}, {false, "xy"}};
    for (uint32_t i = 0; i < 6; ++i) {
        uint32_t len;
        const uint8_t* p = srow_field(s, i, &len);
        EXPECT_EQ(srow_is_null(s, i), want[i].null) << i;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), len), want[i].bytes) << i;
    }
    // A long NUMERIC value is cut to the column's width.
    Record* r2 = record_of({num<int32_t>(1), str("v"), str("c"), str(std::string(12, '\x7f')), null_val(), str("l")});
    uint32_t len;
    srow_field(row_srow(make_heap_row(cols, r2)), 3, &len);
    EXPECT_EQ(len, 9u);

    for (bool serial : {false, true}) {
        // Exactly one of the two flags is set in each pass: a serial column refuses NULL even when
        // it is not marked NOT NULL, and the error text must name the column in both cases.
        Field strict[] = {{"ID", INT, false, !serial, serial, false, 0, 4}};
        Record* r3 = record_of({null_val()});
        EXPECT_EQ(raised_row([&] { make_heap_row(strict, r3); }), ERR_NULL_VAL);
        EXPECT_NE(std::string(curr_thd()->err.text).find("ID"), std::string::npos) << curr_thd()->err.text;
    }
}

// Every NULL pattern over ten heap columns of each kind (the bitmap crosses
// a byte): both heap builders give each field its NULL bit and its bytes,
// a NULL its column's zero width, and the same row.
TEST_F(RowFmtTest, HeapRowsOfEveryNullPatternKeepTheirWidths) {
    const int32_t INT = type_num(TypeID::Integer), CHR = type_num(TypeID::Char), NUM = type_num(TypeID::Numeric);
    struct Col {
        Field f;
        FieldVal val;
        std::string stored;  // the value's bytes in the row
        uint32_t null_len;   // bytes of a NULL
    } cols[] = {
        {{"I", INT, false, false, false, false, 0, 4}, num<int32_t>(-3), num<int32_t>(-3).bytes, 4},
        {{"V", CHR, true, false, false, false, 20, 20}, str("abc"), "abc", 0},
        {{"C", CHR, false, false, false, false, 6, 6}, str("ab"), std::string("ab\0\0\0\0", 6), 6},
        {{"N", NUM, false, false, false, false, 18, 9}, str("\x81\x05"), std::string("\x81\x05\0\0\0\0\0\0\0", 9), 9},
        {{"D", INT, false, false, false, true, 0, 4}, num<int32_t>(8), "", 0},
        {{"L", CHR, false, false, false, false, 0, 3}, str("xyz1"), "xyz1", 3},
        {{"J", INT, false, false, false, false, 0, 8}, num<int64_t>(1), num<int64_t>(1).bytes, 8},
        {{"W", CHR, true, false, false, false, 400, 400}, str(std::string(300, 'w')), std::string(300, 'w'), 0},
        {{"E", CHR, true, false, false, false, 5, 5}, str(""), "", 0},
        {{"K", INT, false, false, false, false, 0, 2}, num<int16_t>(7), num<int16_t>(7).bytes, 2},
    };
    // Ten columns give 1024 patterns. Column W decides the offset width: its 300 bytes force
    // two-byte offsets, while with W NULL the rest adds up to at most 36 bytes, so both widths are
    // met.
    constexpr uint32_t N = std::size(cols);
    std::vector<Field> fields;
    for (const Col& c : cols) fields.push_back(c.f);
    for (uint32_t mask = 0; mask < 1u << N; ++mask) {
        std::vector<FieldVal> vals;
        // Bit i of the mask makes column i NULL: mask 5 sets columns 0 and 2 to NULL.
        for (uint32_t i = 0; i < N; ++i) vals.push_back(mask >> i & 1 ? null_val() : cols[i].val);
        Record* r = record_of(vals);
        const uint8_t* row = make_heap_row(fields.data(), r);
        HeapRowBuf held(fields.data(), r);
        const uint32_t size = row_size(row);
        ASSERT_EQ(std::vector<uint8_t>(held.row, held.row + size), std::vector<uint8_t>(row, row + size)) << mask;
        const uint8_t* s = row_srow(row);
        ASSERT_EQ(srow_count(s), N);
        for (uint32_t i = 0; i < N; ++i) {
            // A dropped column reads as NULL whatever its mask bit says, and takes no bytes,
            // unlike a NULL in a kept fixed-width column.
            const bool null = (mask >> i & 1) || cols[i].f.deleted;
            uint32_t len;
            const uint8_t* p = srow_field(s, i, &len);
            const std::string got(reinterpret_cast<const char*>(p), len);
            ASSERT_EQ(srow_is_null(s, i), null) << mask << " field " << i;
            ASSERT_EQ(got, null ? std::string(cols[i].f.deleted ? 0 : cols[i].null_len, '\0') : cols[i].stored)
                << mask << " field " << i;
        }
    }
}

// A heap row of many fields, with NULLs, long values (two-byte offsets)
// and fixed widths throughout, reads back whole from both builders.
TEST_F(RowFmtTest, AWideHeapRowKeepsEveryFieldInBothBuilders) {
    const int32_t INT = type_num(TypeID::Integer), CHR = type_num(TypeID::Char);
    std::vector<Field> cols;
    std::vector<FieldVal> vals;
    for (int i = 0; i < 70; ++i) {
        // The pattern repeats every four fields: fixed with a value, varying with a value, fixed
        // NULL, varying NULL. Each value of a varying column is longer than 300 bytes, so a single
        // one is enough to force two-byte offsets, and 70 fields spread the NULL bits over nine
        // bitmap bytes.
        const bool fixed = i % 2 == 0, null = i % 4 >= 2;
        if (fixed) cols.push_back({"I", INT, false, false, false, false, 0, 4});
        else cols.push_back({"V", CHR, true, false, false, false, 400, 400});
        if (null) vals.push_back(null_val());
        else vals.push_back(fixed ? num<int32_t>(i) : str(std::string(300 + i, static_cast<char>('a' + i % 26))));
    }
    Record* r = record_of(vals);
    // NULL fixed columns match null_val() although they take four bytes; fields_of has already
    // checked that these are zero.
    expect_same(vals, fields_of(row_srow(make_heap_row(cols.data(), r))), "make_heap_row");
    HeapRowBuf held(cols.data(), r);
    expect_same(vals, fields_of(row_srow(held.row)), "HeapRowBuf");
}

// The holder lays out make_heap_row's bytes: a short row in its own bytes
// (taking no block, zero up to ROW_PAD, whatever they held before), a long
// one in a block that goes with the holder.
TEST_F(RowFmtTest, HeapRowBufHoldsTheSameRowInItsOwnBytesOrInABlock) {
    const int32_t INT = type_num(TypeID::Integer), CHR = type_num(TypeID::Char);
    Field cols[] = {{"I", INT, false, false, false, false, 0, 4}, {"V", CHR, true, false, false, false, 2000, 2000}};
    // The length n covers the varying value alone. The stamp, the SRow's head and the integer come
    // on top, so a value of LOCAL bytes no longer fits in the holder's own bytes and has to go to
    // a block.
    struct Case {
        uint32_t n;
        bool local;
    } cases[] = {{0, true}, {1, true}, {400, true}, {HeapRowBuf::LOCAL, false}, {2000, false}};
    for (const Case& c : cases) {
        Record* r = record_of({num<int32_t>(5), str(std::string(c.n, 'v'))});
        const uint8_t* want = make_heap_row(cols, r);
        // A row shorter than ROW_PAD is compared up to ROW_PAD, so the zero padding behind it is
        // checked too.
        const uint32_t size = std::max(row_size(want), ROW_PAD);
        // Read after make_heap_row has allocated, so the only block that may be added from here on
        // is the holder's.
        const uint64_t blocks = mem_stats(curr_mem()).blocks;
        {
            // The holder is built over bytes set to 0xAB, so padding it forgot to zero would show
            // up in the comparison. An object placed this way is not destroyed at the end of its
            // scope: the explicit destructor call has to give the block back before the count is
            // read again.
            alignas(HeapRowBuf) uint8_t at[sizeof(HeapRowBuf)];
            std::memset(at, 0xAB, sizeof at);
            HeapRowBuf& b = *new (at) HeapRowBuf(cols, r);
            EXPECT_EQ(b.row == b.local, c.local) << c.n;
            EXPECT_EQ(mem_stats(curr_mem()).blocks, blocks + (c.local ? 0 : 1)) << c.n;
            EXPECT_EQ(std::vector<uint8_t>(b.row, b.row + size), std::vector<uint8_t>(want, want + size)) << c.n;
            b.~HeapRowBuf();
        }
        EXPECT_EQ(mem_stats(curr_mem()).blocks, blocks) << c.n;
    }
}

// A short row is sized and laid out in one pass until its fields or its
// data outgrow one-byte offsets: at each edge the holder gives the two-pass
// builder's bytes and offset width, a NULL fixed column's zero bytes
// counted, and names a NULL in a NOT NULL column either way.
TEST_F(RowFmtTest, HeapRowBufAtTheEdgesOfItsOnePassLayout) {
    const int32_t INT = type_num(TypeID::Integer), CHR = type_num(TypeID::Char);
    const Field fixed{"I", INT, false, false, false, false, 0, 4};
    const Field varying{"V", CHR, true, false, false, false, 400, 400};
    // The data length includes the NULL column: 31 * 4 + 131 = 255 stays narrow and 132 turns
    // wide; with a NULL at the end, 30 * 4 + 131 + 4 = 255 and again one byte more turns wide. The
    // cases of 32 and 33 integers have little data and probe the field count instead.
    struct Case {
        int ints;          // fixed columns first, value 4 bytes each
        uint32_t var_len;  // then one varying column of this many bytes
        bool null_last;    // and a last fixed column, NULL, 4 zero bytes
        bool wide;
    } cases[] = {
        {2, 0, false, false},    {31, 131, false, false}, {31, 132, false, true}, {30, 131, true, false},
        {30, 132, true, true},   {0, 255, false, false},  {0, 256, false, true},  {32, 0, false, false},
        {33, 0, false, false},   {2, 300, true, true},    {0, 0, true, false},
    };
    for (const Case& c : cases) {
        std::vector<Field> cols(static_cast<size_t>(c.ints), fixed);
        std::vector<FieldVal> vals;
        for (int i = 0; i < c.ints; ++i) vals.push_back(num<int32_t>(i * 7 + 1));
        // With 32 or more integers and no varying bytes the varying column is left out, so those
        // cases have exactly 32 and 33 fields. In the others it is added even when empty.
        if (c.ints < 32 || c.var_len) {
            cols.push_back(varying);
            vals.push_back(str(std::string(c.var_len, 'v')));
        }
        if (c.null_last) {
            cols.push_back(fixed);
            vals.push_back(null_val());
        }
        Record* r = record_of(vals);
        const uint8_t* want = make_heap_row(cols.data(), r);
        const uint32_t size = std::max(row_size(want), ROW_PAD);
        alignas(HeapRowBuf) uint8_t at[sizeof(HeapRowBuf)];
        std::memset(at, 0xAB, sizeof at);
        HeapRowBuf& b = *new (at) HeapRowBuf(cols.data(), r);
        // The width is checked against the table as well as the bytes against make_heap_row, so a
        // mistake shared by both builders would still be noticed.
        EXPECT_EQ(srow_width(row_srow(b.row)), c.wide ? 2u : 1u) << c.ints << " " << c.var_len;
        EXPECT_EQ(std::vector<uint8_t>(b.row, b.row + size), std::vector<uint8_t>(want, want + size))
            << c.ints << " " << c.var_len;
        expect_same(vals, fields_of(row_srow(b.row)), "HeapRowBuf");
        b.~HeapRowBuf();

        // Adds a NULL in a NOT NULL column behind the fields that were just accepted, so the
        // constructor meets it last. Growing the vectors is fine here because the first holder is
        // already destroyed. The message must name this column and not an earlier one that is
        // allowed to be NULL.
        cols.push_back({"NN", INT, false, true, false, false, 0, 4});
        vals.push_back(null_val());
        Record* bad = record_of(vals);
        EXPECT_EQ(raised_row([&] { HeapRowBuf held(cols.data(), bad); }), ERR_NULL_VAL) << c.ints << " " << c.var_len;
        EXPECT_NE(std::string(curr_thd()->err.text).find("NN"), std::string::npos) << curr_thd()->err.text;
    }
}

TEST_F(RowFmtTest, IotUpdateTakesAssignedCellsAndKeepsTheRest) {
    Record* old_rec = record_of({num<int32_t>(1), str("old"), null_val()});
    uint8_t* old = make_iot_row(old_rec);
    Record* upd = record_of({null_val(), str("new value"), str("was null"), str("added")});
    // The flag is set after record_of because set_cell resets the whole cell and would wipe it.
    // Cells 0 and 3 stay unassigned, so their contents must be ignored: field 0 keeps the old 1,
    // and "added" is dropped because the old row has no field 3.
    for (int i : {1, 2}) record_cells(upd)[i].cap |= CAP_ASSIGNED;
    // The new row has as many fields as the update record, four, not the old row's three. The old
    // row is only read, which lets the second update below start from it again.
    uint8_t* b = make_iot_row(old, upd);
    expect_same({num<int32_t>(1), str("new value"), str("was null"), null_val()},
                fields_of(b + BROW_PREFIX + ROW_STAMP), "update");
    // Unassigned cells beyond the old row's fields read as NULL; assigning
    // NULL clears a field.
    record_cells(upd)[0].cap |= CAP_ASSIGNED;
    expect_same({null_val(), str("new value"), str("was null"), null_val()},
                fields_of(make_iot_row(old, upd) + BROW_PREFIX + ROW_STAMP), "assigned NULL");
}

TEST_F(RowFmtTest, RecordAndVarrayObjectsAreStoredPacked) {
    PlsRecord* obj = new_udt_record(curr_mem(), 2);
    set_cell(&record_cells(obj)[0], num<int32_t>(42));
    set_cell(&record_cells(obj)[1], str("member"));
    // The object is packed by hand to get the expected bytes: get_udt_len sizes the buffer and
    // pack_udt_data fills it, so the length must be taken first and the object left unchanged in
    // between.
    const uint32_t plen = get_udt_len(reinterpret_cast<PlsObj*>(obj));
    std::string packed(plen, '\0');
    pack_udt_data(reinterpret_cast<PlsObj*>(obj), packed.data());

    Record* r = new_record(curr_mem(), 2);
    ZVVar* c = record_cells(r);
    // An object cell carries flags and a pointer, with a length of 0. A builder that took the
    // field's size from the cell would store nothing; it has to ask the object. The string behind
    // it shows whether the next field starts at the right place.
    c[0].len = VAR_NOTNULL | VAR_OBJ | 0;
    c[0].v.ptr = obj;
    set_cell(&c[1], str("after"));
    const std::vector<FieldVal> want = {str(packed), str("after")};
    expect_same(want, fields_of(row_srow(make_row(r))), "make_row");
    uint32_t len;
    expect_same(want, fields_of(make_srow(c, 2, &len)), "make_srow");
    // Both columns are varying, so neither the packed object nor the string is padded and the same
    // expected values hold as for the other two builders.
    Field cols[] = {{"O", UDT_MIN_TYPE_ID, true, false, false, false, 0, 0},
                    {"S", type_num(TypeID::Char), true, false, false, false, 10, 10}};
    expect_same(want, fields_of(row_srow(make_heap_row(cols, r))), "make_heap_row");
}

TEST_F(RowFmtTest, RowStampFieldsAreBigEndianAndIndependent) {
    // Set in either order, with bits above each field's width that must be
    // dropped: a field never spills into its neighbours or the SRow.
    for (bool reverse : {false, true}) {
        uint8_t* row = make_row(record_of({str("x")}));
        // The lock stamp is the last part of the 18 stamp bytes and borders on the SRow's head, so
        // a write one byte too long would change this saved value.
        const uint16_t head = srow_head(row_srow(row));
        auto set = [&](int k) {
            switch (k) {
            // The undo position and the writer keep the low 48 bits of their argument, the other
            // two the low 24. The 0xEE on top of each is the part that must vanish: 0xEEB1B2B3 is
            // stored as B1 B2 B3.
            case 0: row_set_undo_pos(row, 0xEE010203040506ull); break;
            case 1: row_set_writer(row, 0xEEA1A2A3A4A5A6ull); break;
            case 2: row_set_cmd(row, 0xEEB1B2B3); break;
            default: row_set_lock_stamp(row, 0xEEC1C2C3); break;
            }
        };
        for (int k = 0; k < 4; ++k) set(reverse ? 3 - k : k);
        // Two fields of six bytes and two of three fill the stamp, highest byte first. Writing in
        // the opposite order must give the same bytes, since a spill into a field written later
        // would be hidden by that later write.
        const uint8_t want[18] = {1, 2, 3, 4, 5, 6, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xB1, 0xB2, 0xB3, 0xC1, 0xC2, 0xC3};
        EXPECT_EQ(std::vector<uint8_t>(row, row + 18), std::vector<uint8_t>(want, want + 18)) << reverse;
        EXPECT_EQ(srow_head(row_srow(row)), head) << reverse;
        EXPECT_EQ(row_undo_pos(row), 0x010203040506ull);
        EXPECT_EQ(row_writer(row), 0xA1A2A3A4A5A6ull);
        EXPECT_EQ(row_cmd(row), 0xB1B2B3u);
        EXPECT_EQ(row_lock_stamp(row), 0xC1C2C3u);
    }
    // A row position packs 32 bits of store, 16 of block and 16 of slot, from the top down. The
    // store number has its highest bit set and the block number is close to its maximum, so a sign
    // extension or a shift that is too narrow would change the result.
    EXPECT_EQ(make_rowpos(0x80000001u, 0xFFFE, 7), 0x80000001FFFE0007ull);
    EXPECT_EQ(rowpos_store(0x80000001FFFE0007ull), 0x80000001u);
    EXPECT_EQ(rowpos_blk(0x80000001FFFE0007ull), 0xFFFE);
    EXPECT_EQ(rowpos_slot(0x80000001FFFE0007ull), 7);
}
