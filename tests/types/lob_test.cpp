// BLOB values: handles, conversions with BINARY, wire output, comparison.
#include <gtest/gtest.h>

#include <map>

#include "runtime/base64.h"
#include "types/type_blob.h"
#include "types/type_clob.h"
#include "value_util.h"

using namespace zv::types;

namespace {

// Stored objects of the tests, by id.
std::map<uint64_t, std::string> g_objects;

// The store is a pair of plain function pointers, so these lambdas can't capture anything and the
// objects live in a global map. An unknown id has length 0.
const LobStore kStore = {
    [](uint64_t id) -> uint32_t {
        auto it = g_objects.find(id);
        return it == g_objects.end() ? 0 : static_cast<uint32_t>(it->second.size());
    },
    [](uint64_t id, uint32_t off, void* buf, int32_t len) -> int32_t {
        const std::string& s = g_objects.at(id);
        // Reading at or past the end gives 0 bytes, and the line below clips a request to what is
        // left: at offset 131072 of a 150000-byte object, at most 18928 bytes come back.
        if (off >= s.size()) return 0;
        size_t n = std::min<size_t>(static_cast<size_t>(len), s.size() - off);
        std::memcpy(buf, s.data() + off, n);
        return static_cast<int32_t>(n);
    },
};

struct LobTest : ::testing::Test {
    TestThd t;
    std::vector<std::vector<char>> handles;

    void SetUp() override {
        // Handles and kept bytes must not move while cells point to them.
        handles.reserve(64);
        // A short string keeps its characters inside the string object itself, so growth of this
        // vector would leave handles pointing at old memory. Raise both limits if a test needs
        // more than 64 cells; the comparison test already makes 20.
        bytes_kept.reserve(64);
        g_objects.clear();
        g_lob_store = &kStore;
    }
    // The store is a global pointer, so it is reset here to keep it from leaking into tests
    // outside this fixture.
    void TearDown() override { g_lob_store = nullptr; }

    // A cell pointing to a handle of the given kind holding bytes. Pointer
    // handles point to a copy kept in bytes_kept.
    std::vector<std::string> bytes_kept;
    ZVVar lob(LobKind kind, const std::string& bytes, uint64_t id = 0) {
        // Sixteen bytes hold the handle, and the extra room is for inline bytes that run past it.
        std::vector<char>& h = handles.emplace_back(16 + bytes.size());
        auto* b = reinterpret_cast<Blob*>(h.data());
        b->kind = kind;
        b->length = static_cast<uint32_t>(bytes.size());
        if (kind == LOB_STORED) {
            b->u.lob_id = id;
            g_objects[id] = bytes;
        } else if (kind == LOB_INLINE) {
            // Inline bytes start at offset 8, after kind and length, in the place where the other
            // kinds keep an id or pointer.
            std::memcpy(h.data() + 8, bytes.data(), bytes.size());
        } else {
            b->u.ptr = bytes_kept.emplace_back(bytes).data();
        }
        ZVVar c{};
        c.v.ptr = b;
        // The length is the handle's 16 bytes whatever the object's size. Without VAR_OBJ and
        // CAP_OWNS_OBJ the cell doesn't own the handle; the fixture's vectors do.
        c.len = VAR_NOTNULL | VAR_PTR | 16;
        return c;
    }
};

TEST_F(LobTest, BinaryToBlobAndBack) {
    ZVVar bin = text_cell("large object bytes"), l{};
    bin2lob(&bin, -1, &l);
    const Blob* h = lob_handle(&l);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->kind, LOB_OWNED);
    EXPECT_EQ(h->length, 18u);
    // The cell measures the handle, while the 18 bytes of text are counted in the handle's own
    // length.
    EXPECT_EQ(var_len(&l), 16u);
    EXPECT_TRUE(l.len & VAR_OBJ);
    EXPECT_TRUE(l.cap & CAP_OWNS_OBJ);
    EXPECT_NE(h->u.ptr, var_data(&bin));  // a copy

    ZVVar back{};
    lob2bin(&l, -1, &back);
    EXPECT_EQ(shown(back), "large object bytes");

    ZVVar n = null_cell();
    // The target still owns the handle from above, so writing NULL must also drop the ownership
    // flag, or a later release would act on a handle that is no longer there.
    bin2lob(&n, -1, &l);
    EXPECT_TRUE(var_is_null(&l));
    EXPECT_FALSE(l.cap & CAP_OWNS_OBJ);
    lob2bin(&n, -1, &back);
    EXPECT_TRUE(var_is_null(&back));
}

TEST_F(LobTest, EveryReadableKindLoads) {
    std::string big(70000, 'q');
    // A distinct last byte makes the comparison fail if the tail of the long object is lost or
    // misplaced.
    big[69999] = 'Z';
    struct Case { LobKind kind; std::string bytes; } cases[] = {
        {LOB_INLINE, "abc"}, {LOB_POINTER, "pointer bytes"}, {LOB_OWNED, "x"}, {LOB_STORED, big},
        {LOB_STORED, ""},
    };
    uint64_t id = 1;
    for (const Case& c : cases) {
        ZVVar v = lob(c.kind, c.bytes, id++), out{};
        lob2bin(&v, -1, &out);
        EXPECT_EQ(shown(out), c.bytes.empty() ? "<NULL>" : c.bytes) << c.kind;
    }
    ZVVar unknown = lob(LOB_OWNED, "abc"), out{};
    // A kind outside the known ones reads as NULL and doesn't raise, unlike bytes at the client.
    const_cast<Blob*>(lob_handle(&unknown))->kind = 41;
    lob2bin(&unknown, -1, &out);
    EXPECT_TRUE(var_is_null(&out));
}

TEST_F(LobTest, StoredObjectNeedsTheStore) {
    // The object is registered under id 7, so the missing store is the only reason for the error.
    ZVVar v = lob(LOB_STORED, "abc", 7), out{};
    g_lob_store = nullptr;
    EXPECT_EQ(raised_row([&] { lob2bin(&v, -1, &out); }), ERR_INVALID_LOB);
}

TEST_F(LobTest, WireOutputWithoutReferences) {
    std::string big(150000, 'b');
    ZVVar stored = lob(LOB_STORED, big, 9);
    CaptureDbc s;
    blob_output(&stored, &s);
    EXPECT_EQ(s.out, len_word(150000) + big);
    // The length word goes out first, then pieces of at most 65536 bytes; the last holds 150000 -
    // 2 * 65536 = 18928.
    EXPECT_EQ(s.sends, (std::vector<uint32_t>{4, 65536, 65536, 18928}));

    ZVVar mem = lob(LOB_POINTER, "xyz");
    CaptureDbc s2;
    blob_output(&mem, &s2);
    EXPECT_EQ(s2.out, len_word(3) + "xyz");

    // An empty object and NULL produce the same zero length word, so the output doesn't tell them
    // apart.
    ZVVar empty = lob(LOB_STORED, "", 10), n = null_cell();
    CaptureDbc s3;
    blob_output(&empty, &s3);
    blob_output(&n, &s3);
    EXPECT_EQ(s3.out, len_word(0) + len_word(0));
}

TEST_F(LobTest, WireOutputWithReferences) {
    uint64_t id = 0x0102030405060708ull;
    ZVVar stored = lob(LOB_STORED, std::string(100000, 's'), id);
    CaptureDbc s;
    // With this flag a stored object is sent as a reference: "B", the id's 8 bytes as 12 base64
    // characters, a space and the length. That is 1 + 12 + 7 = 20 characters here, and the content
    // isn't sent.
    s.lob_descriptor = true;
    blob_output(&stored, &s);
    uint8_t idb[8];
    std::memcpy(idb, &id, 8);
    uint8_t b64[16];
    base64_encode(idb, 8, b64);
    std::string text = std::string("B") + std::string(reinterpret_cast<char*>(b64), 12) + " 100000";
    EXPECT_EQ(text.size(), 20u);
    EXPECT_EQ(s.out, len_word(20) + text);

    // Bytes held in memory have no id to refer to, so they follow a small "b" directly.
    ZVVar small = lob(LOB_OWNED, "abc");
    CaptureDbc s2;
    s2.lob_descriptor = true;
    blob_output(&small, &s2);
    EXPECT_EQ(s2.out, len_word(4) + "babc");
}

// The long pairs reach past 65536 bytes. One differs only in its last byte, and another matches
// for 65536 bytes, so that length alone decides.
TEST_F(LobTest, CompareGivesATrueOrder) {
    struct Case { LobKind ka; std::string a; LobKind kb; std::string b; int want; } cases[] = {
        {LOB_OWNED, "abc", LOB_OWNED, "abc", 0},
        {LOB_OWNED, "abc", LOB_OWNED, "abd", -1},
        {LOB_OWNED, "abc", LOB_OWNED, "ab", 1},     // a longer text after its prefix
        {LOB_OWNED, "ab", LOB_OWNED, "abc", -1},
        {LOB_OWNED, "b", LOB_OWNED, "abc", 1},      // bytes decide before lengths
        {LOB_OWNED, "", LOB_INLINE, "", 0},
        {LOB_OWNED, "\xFF", LOB_OWNED, "\x01", 1},  // unsigned bytes
        {LOB_STORED, std::string(70000, 'a') + "b", LOB_OWNED, std::string(70000, 'a') + "a", 1},
        {LOB_STORED, std::string(70000, 'a'), LOB_STORED, std::string(70000, 'a'), 0},
        {LOB_INLINE, std::string(65536, 'a'), LOB_STORED, std::string(65537, 'a'), -1},
    };
    uint64_t id = 100;
    for (const Case& c : cases) {
        // Two ids per case keep the objects apart when both sides are stored; with one id the
        // second would overwrite the first.
        ZVVar args[2] = {lob(c.ka, c.a, id), lob(c.kb, c.b, id + 1)};
        id += 2;
        ZVVar r{};
        lob_compare(args, &r);
        EXPECT_EQ(var_get<int32_t>(&r), c.want) << c.a.substr(0, 8) << " " << c.b.substr(0, 8);
        lob_equ(args, &r);
        EXPECT_EQ(truth_of(r), c.want == 0 ? "T" : "F");
        lob_ne(args, &r);
        EXPECT_EQ(truth_of(r), c.want != 0 ? "T" : "F");
    }
}

TEST_F(LobTest, NullOperands) {
    // Equality and inequality both become unknown, since one isn't simply the negation of the
    // other when an operand is NULL.
    ZVVar args[2] = {lob(LOB_OWNED, "a"), null_cell()};
    ZVVar r{};
    lob_equ(args, &r);
    EXPECT_EQ(truth_of(r), "U");
    lob_ne(args, &r);
    EXPECT_EQ(truth_of(r), "U");
    lob_compare(args, &r);
    EXPECT_TRUE(var_is_null(&r));
    // A by-pointer cell without a handle counts as NULL too.
    args[1].len = VAR_NOTNULL | VAR_PTR | 16;
    args[1].v.ptr = nullptr;
    lob_equ(args, &r);
    EXPECT_EQ(truth_of(r), "U");
}

TEST_F(LobTest, Length) {
    ZVVar stored = lob(LOB_STORED, std::string(1234, 'l'), 5), mem = lob(LOB_INLINE, "four"), n = null_cell();
    ZVVar r{};
    lob_length(&stored, &r);
    EXPECT_EQ(var_get<int32_t>(&r), 1234);
    lob_length(&mem, &r);
    EXPECT_EQ(var_get<int32_t>(&r), 4);
    lob_length(&n, &r);
    EXPECT_TRUE(var_is_null(&r));
}

// Bytes still at the client can be neither read nor measured here: every
// routine that would look at them says so instead of taking them for NULL.
TEST_F(LobTest, BytesAtTheClientAreNotReadHere) {
    using Routine = void (*)(ZVVar*, ZVVar*);
    // This handle has length 0, so only its kind shows that the bytes are elsewhere. A routine
    // that skipped the kind would take it for an empty object.
    ZVVar at_client = lob(LOB_AT_CLIENT, "");
    // The cell comes first because the one-argument routines look only there.
    ZVVar args[2] = {at_client, lob(LOB_OWNED, "abc")};
    const Routine routines[] = {lob_length, lob_compare, lob_equ, lob_ne, clob_len, clob_blen};
    for (Routine fn : routines) {
        ZVVar r{};
        EXPECT_EQ(raised_row([&] { fn(args, &r); }), ERR_INVALID_LOB);
    }
    ZVVar out{};
    EXPECT_EQ(raised_row([&] { lob2bin(&at_client, -1, &out); }), ERR_INVALID_LOB);
    CaptureDbc s;
    EXPECT_EQ(raised_row([&] { blob_output(&at_client, &s); }), ERR_INVALID_LOB);
    EXPECT_EQ(raised_row([&] { clob_output(&at_client, &s); }), ERR_INVALID_LOB);
}

// Handles a cell owns go with the cell: the context gets back every byte,
// for a handle made here and for the holder of bytes at the client.
TEST_F(LobTest, ReleasingACellFreesItsHandle) {
    MemCtx* m = curr_mem();
    // Both counters only grow, so their difference is the memory in use, and it must be back at
    // this value at the end.
    const uint64_t before = m->allocated - m->freed;
    ZVVar bin = text_cell(std::string(100, 'x')), l{};
    bin2lob(&bin, -1, &l);
    // The first handle has no other owner, so bin2lob has to free it on overwriting the cell;
    // otherwise the balance stays too high.
    bin2lob(&bin, -1, &l);  // the second handle replaces the first
    var_release(&l);
    var_release(&bin);

    // Handles that other layers make and give to a cell.
    for (LobKind kind : {LOB_STORED, LOB_INLINE, LOB_POINTER, LOB_AT_CLIENT}) {
        ZVVar held{};
        // The handle comes from the same context that is being measured, and zeroed memory leaves
        // its id, pointer and length empty.
        auto* h = static_cast<Blob*>(mc_alloc0(m, sizeof(Blob)));
        h->kind = kind;
        held.v.ptr = h;
        // Both the object flag here and the ownership mark in cap are set, which makes var_release
        // responsible for the handle.
        held.len = VAR_NOTNULL | VAR_PTR | VAR_OBJ | sizeof(Blob);
        held.cap = CAP_OWNS_OBJ;
        var_release(&held);
    }
    EXPECT_EQ(m->allocated - m->freed, before);
}

}  // namespace
