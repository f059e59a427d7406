// The value cell: string setting and buffer reuse, NULL, fixed values,
// head copy, move and release.
#include "runtime/upcall.h"
#include "types_util.h"

using namespace zv::types;

namespace {

// Pins down how a value cell stores its data and who owns the memory. Up to 8 bytes sit inside the
// cell and longer strings go to a buffer that the cell keeps for reuse, even while it holds a
// short value or NULL. The length and capacity words also carry flag bits, so the tests mask them
// before comparing sizes. Copying a head shares bytes, moving hands the buffer over, and releasing
// ends ownership.
class VarTest : public TypesTest {};

TEST_F(VarTest, StringsInlineAndInTheOwnedBuffer) {
    ZVVar c{};
    SetStrVar(&c, "abcdefghi", 9);  // no buffer yet: exactly 9 bytes
    ASSERT_NE(c.buf, nullptr);
    EXPECT_EQ(c.cap & CAP_SIZE_MASK, 9u);
    EXPECT_TRUE(c.len & VAR_PTR);
    EXPECT_EQ(text_of(c), "abcdefghi");
    char* first = c.buf;
    SetStrVar(&c, "12345678", 8);  // inline; the buffer stays
    EXPECT_FALSE(c.len & VAR_PTR);
    EXPECT_EQ(c.buf, first);
    EXPECT_EQ(text_of(c), "12345678");
    SetStrVar(&c, "zyxwvutsr", 9);  // fits the buffer: reused
    EXPECT_EQ(c.buf, first);
    EXPECT_EQ(text_of(c), "zyxwvutsr");
    std::string twenty(20, 'q');
    // 20 bytes do not fit the 9-byte buffer, so a new one of 2 * 20 = 40 is made.
    SetStrVar(&c, twenty.data(), 20);  // grows to twice the length
    EXPECT_EQ(c.cap & CAP_SIZE_MASK, 40u);
    EXPECT_EQ(text_of(c), twenty);
    // NULL keeps the buffer, and the next long value reuses it.
    char* grown = c.buf;
    var_set_null(&c);
    EXPECT_TRUE(var_is_null(&c));
    EXPECT_EQ(var_len(&c), 0u);
    EXPECT_EQ(c.v.u64, 0u);
    EXPECT_EQ(c.buf, grown);
    SetStrVar(&c, "0123456789abcdef", 16);
    EXPECT_EQ(c.buf, grown);
    // A value taken from the cell's own buffer.
    SetStrVar(&c, var_data(&c) + 2, 14);
    EXPECT_EQ(text_of(c), "23456789abcdef");
    var_release(&c);
    EXPECT_EQ(c.buf, nullptr);
    EXPECT_EQ(c.cap & CAP_SIZE_MASK, 0u);
}

// Setting a string, a number or NULL may change only the storage bits and the length; the marks of
// the other layer must come through.
TEST_F(VarTest, FlagsOfTheProceduralRuntimeAreKept) {
    ZVVar c{};
    c.len = VAR_PL_MARK;
    c.cap = 1u << 29;
    SetStrVar(&c, "long enough text", 16);
    EXPECT_TRUE(c.len & VAR_PL_MARK);
    EXPECT_TRUE(c.cap & (1u << 29));
    var_set<int32_t>(&c, 5);
    EXPECT_TRUE(c.len & VAR_PL_MARK);
    EXPECT_FALSE(c.len & VAR_PTR);
    EXPECT_EQ(var_len(&c), 4u);
    var_set_null(&c);
    EXPECT_TRUE(c.len & VAR_PL_MARK);
    var_release(&c);
}

TEST_F(VarTest, TooLongIsAnError) {
    ZVVar c{};
    char b[16] = {};
    // The array has only 16 bytes, so the length must be refused before anything is copied.
    EXPECT_EQ(raised([&] { SetStrVar(&c, b, VAR_MAX_LEN + 1); }), ERR_DATA_LEN);
    EXPECT_EQ(c.buf, nullptr);
}

TEST_F(VarTest, HeadCopyAndMove) {
    ZVVar src{}, dst{};
    SetStrVar(&src, "shared long value", 17);
    src.cap |= CAP_OWNS_OBJ;
    SetStrVar(&dst, "another long value", 18);
    char* dst_buf = dst.buf;
    // The target now reads the source's bytes but keeps its own 18-byte buffer. It does not take
    // over the owned-object flag, so only one cell would free the object.
    var_head_copy(&dst, &src);
    EXPECT_EQ(var_data(&dst), var_data(&src));  // shared, not copied
    EXPECT_EQ(dst.buf, dst_buf);
    EXPECT_FALSE(dst.cap & CAP_OWNS_OBJ);
    EXPECT_EQ(dst.cap & CAP_SIZE_MASK, 18u);
    // The flag was set only for the check above and no object exists, so it is cleared before the
    // cell is moved and released.
    src.cap &= ~CAP_OWNS_OBJ;

    ZVVar moved{};
    char* src_buf = src.buf;
    var_move(&moved, &src);
    EXPECT_EQ(moved.buf, src_buf);
    EXPECT_EQ(src.buf, nullptr);
    EXPECT_EQ(src.cap & CAP_SIZE_MASK, 0u);
    EXPECT_EQ(text_of(moved), "shared long value");
    var_release(&moved);
    var_release(&dst);
}

TEST_F(VarTest, ReleaseFreesTheOwnedObject) {
    // Static because a lambda used as a plain function pointer cannot capture a local variable.
    static void* freed = nullptr;
    g_pl_up.free_obj = [](void* obj) { freed = obj; };
    int obj = 0;
    ZVVar c{};
    c.len = VAR_OBJ | VAR_NOTNULL | 8;
    c.v.ptr = &obj;
    c.cap = CAP_OWNS_OBJ;
    var_release(&c);
    EXPECT_EQ(freed, &obj);
    EXPECT_FALSE(c.cap & CAP_OWNS_OBJ);
    g_pl_up.free_obj = nullptr;
}

// Unknown is stored as 0xFFFFFFFF by var_set_cmp but as 0xFF by var_set_bool. Code should read it
// through var_truth rather than compare the raw number.
TEST_F(VarTest, TruthValues) {
    ZVVar c{};
    var_set_cmp(&c, BOOL_UNKNOWN);
    EXPECT_EQ(var_len(&c), 1u);
    EXPECT_FALSE(var_is_null(&c));
    EXPECT_EQ(var_get<uint32_t>(&c), 0xFFFFFFFFu);
    var_set_bool(&c, BOOL_UNKNOWN);
    EXPECT_EQ(var_get<uint32_t>(&c), 0xFFu);
    EXPECT_EQ(var_truth(&c), BOOL_UNKNOWN);
    var_set_cmp(&c, BOOL_TRUE);
    EXPECT_EQ(var_truth(&c), BOOL_TRUE);
}

}  // namespace
