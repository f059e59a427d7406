// Large-object columns of table rows: small values kept in the row, others
// stored in the column's store, stored values copied, bytes streamed from
// the client, and stored objects of deleted or replaced values dropped only
// at commit.
#include <gtest/gtest.h>

#include <functional>

#include "access/lob/lob.h"
#include "access/lob/lob_let.h"
#include "access/table/table_lob.h"
#include "access/store/store_blk.h"
#include "storage/buffer/buff_guard.h"
#include "table_util.h"
#include "types/type_lob.h"

using namespace zv::access;

namespace {

// The client's side of a stream: what was asked, and the pieces it sends.
struct Client {
    static inline std::string asked;
    static inline std::string stream;  // length-prefixed pieces, then 0
    static inline size_t at = 0;
};

class LobTableTest : public TableTest {
protected:
    uint32_t lob_g = 0;
    Store* lob_store = nullptr;
    LobColumn col{1, true, nullptr};
    TestTable tt;
    Table* tab = nullptr;

    LobTableTest() {
        init_lob();
        lob_g = create_gstore(50, 1, 8 * MB, STO_LOB);
        uint16_t node = 0;
        uint32_t store = 0;
        get_major_info(lob_g, &node, &store);
        lob_store = get_store(store);
        col.gstores = &lob_g;
        Field blob{"B", type_num(TypeID::Blob), true, false, false, false, 0, 0};
        tt = heap_table("LOBS", {int_col("ID"), blob});
        tab = tt.table();
        tab->lob_num = 1;
        tab->lobs = &col;
        Client::asked.clear();
        Client::stream.clear();
        Client::at = 0;
        g_table_up.session_send = [](const void* b, uint32_t n) { Client::asked.append(static_cast<const char*>(b), n); };
        g_table_up.session_recv = [](void* b, uint32_t n) {
            ASSERT_LE(Client::at + n, Client::stream.size());
            std::memcpy(b, Client::stream.data() + Client::at, n);
            Client::at += n;
        };
    }
    // Later fixtures of this program make stores without the large-object
    // layer: its bitmap hook must not outlive this one.
    ~LobTableTest() override { set_loblet_init_bmp(nullptr); }
    uint32_t free_slots() const {
        BuffGuard bg;
        lock_store_page(bg, lob_store, 0, BUF_LOCK_S);
        return blk_get32(bg.page(), LET_FREE);
    }
    // A record of an id and a BLOB value held in memory.
    Record* blob_rec(const std::string& id, const std::string& bytes) {
        Record* r = rec({id, std::nullopt});
        lob_make_owned(&record_cells(r)[1], bytes.data(), static_cast<uint32_t>(bytes.size()));
        return r;
    }
    // The handle the stored row holds in column 1.
    Blob stored_handle(RowId id, std::string* inline_bytes = nullptr) {
        const auto vals = seen(tab, id);
        Blob h{};
        EXPECT_GE(vals.at(1)->size(), 8u);
        std::memcpy(&h, vals.at(1)->data(), std::min<size_t>(16, vals.at(1)->size()));
        if (inline_bytes) *inline_bytes = vals.at(1)->substr(8);
        return h;
    }
    static std::string read_all(LobId id) {
        LobCtl ctl{};
        open_lob(ctl, id, false);
        std::string out(ctl.length, '\0');
        if (ctl.length) read_lob(ctl, 0, out.data(), static_cast<int>(ctl.length));
        return out;
    }
};

TEST_F(LobTableTest, SmallValuesStayInTheRowOthersAreStored) {
    struct Case {
        bool in_row;
        size_t len;
        uint32_t kind;
    };
    const Case cases[] = {{true, 0, LOB_INLINE}, {true, 511, LOB_INLINE}, {true, 512, LOB_STORED},
                          {false, 1, LOB_STORED}, {false, 600, LOB_STORED}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.len) + (c.in_row ? " in row" : ""));
        col.in_row = c.in_row;
        const std::string bytes(c.len, 'q');
        const RowId id = insert_table_row(tab, blob_rec("0001", bytes));
        std::string in_row;
        const Blob h = stored_handle(id, &in_row);
        EXPECT_EQ(h.kind, c.kind);
        EXPECT_EQ(h.length, c.len);
        if (c.kind == LOB_INLINE) EXPECT_EQ(in_row, bytes);
        else EXPECT_EQ(read_all(h.u.lob_id), bytes);
    }
    // NULL stays NULL; a cell that is no handle is refused.
    const RowId none = insert_table_row(tab, rec({"0002", std::nullopt}));
    EXPECT_FALSE(seen(tab, none).at(1).has_value());
    EXPECT_EQ(raised_row([&] { insert_table_row(tab, rec({"0003", "raw"})); }), ERR_DATA_FORMAT);
}

// A handle must fit the cell that holds it: an in-row handle is exactly its
// header and bytes, any other the 16 bytes of a handle.
TEST_F(LobTableTest, HandlesLongerThanTheirCellAreRefused) {
    struct Case {
        uint32_t kind;
        uint32_t length;
        uint32_t cell;  // bytes of the cell
    };
    const Case cases[] = {{LOB_INLINE, 100, 12}, {LOB_INLINE, 2, 12}, {LOB_STORED, 0, 12}, {LOB_OWNED, 0, 12}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + " in " + std::to_string(c.cell));
        std::string bytes(c.cell, '\0');
        std::memcpy(bytes.data(), &c.kind, 4);
        std::memcpy(bytes.data() + 4, &c.length, 4);
        Record* r = rec({"0001", bytes});
        EXPECT_EQ(raised_row([&] { insert_table_row(tab, r); }), ERR_DATA_FORMAT);
    }
}

TEST_F(LobTableTest, StoredValuesAreCopiedAndClientBytesStreamed) {
    col.in_row = false;
    const std::string first(3000, 'a');
    const Blob src = stored_handle(insert_table_row(tab, blob_rec("0001", first)));
    // A stored object given as the value: a new object with the same bytes.
    Record* r = rec({"0002", std::nullopt});
    lob_make_owned(&record_cells(r)[1], "", 0);
    auto* h = const_cast<Blob*>(lob_handle(&record_cells(r)[1]));
    h->kind = LOB_STORED;
    h->u.lob_id = src.u.lob_id;
    const Blob copy = stored_handle(insert_table_row(tab, r));
    EXPECT_NE(copy.u.lob_id, src.u.lob_id);
    EXPECT_EQ(copy.length, first.size());
    EXPECT_EQ(read_all(copy.u.lob_id), first);
    // Bytes at the client: asked for by handle, received in pieces.
    Record* c = rec({"0003", std::nullopt});
    lob_make_owned(&record_cells(c)[1], "", 0);
    h = const_cast<Blob*>(lob_handle(&record_cells(c)[1]));
    h->kind = LOB_AT_CLIENT;
    h->u.lob_id = 0x0102030405060708ull;
    const std::string part1(70000, 'x'), part2 = "tail";
    for (const std::string* p : {&part1, &part2}) {
        const uint32_t n = static_cast<uint32_t>(p->size());
        const char be[4] = {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                            static_cast<char>(n)};
        Client::stream += std::string(be, 4) + *p;
    }
    Client::stream += std::string(4, '\0');
    const Blob got = stored_handle(insert_table_row(tab, c));
    uint64_t handle = 0x0102030405060708ull;
    EXPECT_EQ(Client::asked, "S" + std::string(reinterpret_cast<const char*>(&handle), 8));
    EXPECT_EQ(Client::at, Client::stream.size());
    EXPECT_EQ(got.length, part1.size() + part2.size());
    EXPECT_EQ(read_all(got.u.lob_id), part1 + part2);
}

TEST_F(LobTableTest, DroppedObjectsGoOnlyWhenTheTransactionCommits) {
    col.in_row = false;
    const uint32_t before = free_slots();
    const RowId id = insert_table_row(tab, blob_rec("0001", std::string(2000, 'd')));
    commit_trans();
    const LobId obj = stored_handle(id).u.lob_id;
    const uint32_t with_object = free_slots();
    ASSERT_LT(with_object, before);

    // A delete rolled back keeps the object.
    begin_command(false);
    Record* old = rec({"0001", std::nullopt});
    lob_make_owned(&record_cells(old)[1], "", 0);
    auto* h = const_cast<Blob*>(lob_handle(&record_cells(old)[1]));
    h->kind = LOB_STORED;
    h->length = 2000;
    h->u.lob_id = obj;
    delete_table_row(tab, id, old);
    EXPECT_EQ(read_all(obj), std::string(2000, 'd')) << "readable until the commit";
    rollback_trans();
    EXPECT_EQ(free_slots(), with_object);
    EXPECT_EQ(read_all(obj), std::string(2000, 'd'));

    // An update replacing the value frees the old object's slots at commit.
    begin_command(false);
    Record* nv = upd({"=", std::nullopt});
    lob_make_owned(&record_cells(nv)[1], "new", 3);
    update_table_row(tab, id, old, nv, true);
    EXPECT_EQ(read_all(obj), std::string(2000, 'd'));
    const uint32_t pre = free_slots();
    commit_trans();
    EXPECT_EQ(free_slots(), pre + (before - with_object));
    const Blob now = stored_handle(id);
    EXPECT_EQ(now.kind, LOB_STORED);
    EXPECT_EQ(read_all(now.u.lob_id), "new");
}

// A row bound for an offline partition is refused before any of its values
// is stored as an object.
TEST_F(LobTableTest, ARowForAnOfflinePartitionStoresNoObject) {
    col.in_row = false;
    const uint32_t per_part[] = {lob_g, lob_g};
    col.gstores = per_part;
    Field blob{"B", type_num(TypeID::Blob), true, false, false, false, 0, 0};
    TestTable pt = heap_table("PLOBS", {int_col("ID"), blob}, 2);
    Table* ptab = pt.table();
    ptab->lob_num = 1;
    ptab->lobs = &col;
    const uint8_t online = 1;  // partition 1 is offline
    ptab->parti_online = &online;
    const uint32_t before = free_slots();
    // '1' (49) lies in partition 1.
    EXPECT_EQ(raised_row([&] { insert_table_row(ptab, blob_rec("1001", std::string(2000, 'o'))); }),
              ERR_PARTI_OFFLINE);
    EXPECT_EQ(free_slots(), before);
    const RowId id = insert_table_row(ptab, blob_rec("0001", std::string(2000, 'o')));
    EXPECT_LT(free_slots(), before);
    EXPECT_EQ(read_all(stored_handle(id).u.lob_id), std::string(2000, 'o'));
}

// A statement that fails after it named the row's stored object for
// deletion is rolled back; the transaction that goes on and commits keeps
// the object the row still holds.
TEST_F(LobTableTest, AFailedStatementDropsNoObjectAtCommit) {
    col.in_row = false;
    int32_t k0 = 0;
    tt.fields[0].not_null = true;
    tt.indexes = {{IDX_BTREE, 1, &k0, const_cast<char*>("ix")}};
    tab = tt.table();
    const std::string bytes(2000, 'k');
    struct Case {
        const char* what;
        std::function<void(RowId, Record*)> op;
    };
    const Case cases[] = {
        {"update with a NULL in a NOT NULL column",
         [&](RowId id, Record* old) {
             Record* nv = upd({std::nullopt, std::nullopt});
             lob_make_owned(&record_cells(nv)[1], "new", 3);
             update_table_row(tab, id, old, nv, true);
         }},
        {"delete whose index entry cannot be removed",
         [&](RowId id, Record* old) {
             g_table_up.delete_idx[IDX_BTREE] = [](const Index*, const Record*, RowPos) {
                 rk_throw(LV_ERROR, ERR_NO_SUPPORT);
             };
             delete_table_row(tab, id, old);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_table_up = Fakes::make();
        begin_command(false);
        const RowId id = insert_table_row(tab, blob_rec("0001", bytes));
        commit_trans();
        const Blob h = stored_handle(id);
        const uint32_t with_object = free_slots();
        begin_command(false);
        Record* old = rec({"0001", std::nullopt});
        lob_make_owned(&record_cells(old)[1], "", 0);
        auto* oh = const_cast<Blob*>(lob_handle(&record_cells(old)[1]));
        *oh = h;
        EXPECT_NE(raised_row([&] { c.op(id, old); }), -1);
        rollback_cmd();
        commit_trans();
        // No slot of the row's object was freed (a new object the failed
        // statement placed may keep its slots).
        EXPECT_LE(free_slots(), with_object);
        EXPECT_EQ(stored_handle(id).u.lob_id, h.u.lob_id);
        EXPECT_EQ(read_all(h.u.lob_id), bytes);
    }
}

}  // namespace
