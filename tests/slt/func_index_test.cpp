// An index on a function key, where SQL cannot see: its entries hold the
// key evaluated on each live row (as a scan computes it) through inserts,
// updates and deletes, and after a crash and a restart, which loads the
// index from its stored key text, it still holds them, keeps them and
// refuses a duplicate key, and REINDEX builds them again.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "access/btree/btidx.h"
#include "access/btree/btree.h"
#include "access/store/store.h"
#include "catalog/index/cata_index.h"
#include "catalog/obj/cata_obj.h"
#include "catalog/table/cata_tab_open.h"
#include "catalog/table/cata_table.h"
#include "ddl_fixture.h"
#include "slt/slt_local.h"
#include "types/type_table.h"

using namespace zv::net;
using namespace zv::slt;

namespace {

class FuncIndexTest : public SqlDbTest {
protected:
    FuncIndexTest() : SqlDbTest(false) {}

    static SltReply sql(const std::string& text) {
        SltLocalBackend b(DB, 1);
        b.session()->user_id = static_cast<uint32_t>(INTERNAL_USER_ID);
        return text.rfind("SELECT", 0) == 0 ? b.run_query(text) : b.run_statement(text);
    }
    static void ok(const std::string& text) {
        const SltReply r = sql(text);
        ASSERT_TRUE(r.ok) << text << ": " << r.error;
    }
    // What a scan computes: each key with how many rows give it.
    static std::map<std::string, int> scanned(const std::string& key_sql) {
        const SltReply r = sql("SELECT " + key_sql + " FROM fx WHERE " + key_sql + " IS NOT NULL");
        EXPECT_TRUE(r.ok) << r.error;
        std::map<std::string, int> out;
        for (const auto& row : r.rows) ++out[row[0].text];
        return out;
    }
    // How many entries of index FX_UP hold each of the given keys, and
    // how many entries it holds in all.
    static std::map<std::string, int> indexed(const std::map<std::string, int>& keys, size_t* total) {
        begin_command(true);
        CataTable* t = open_table(DB, get_obj_info(DB, 1, "FX").obj_id, LOCK_S);
        std::map<std::string, int> out;
        BtIndex* bi = nullptr;
        for (int32_t i = 0; t && i < t->index_count; ++i)
            if (std::string(t->indexes[i]->name) == "FX_UP") bi = &t->indexes[i]->bt;
        EXPECT_NE(bi, nullptr);
        if (bi) {
            for (const auto& [k, n] : keys) {
                KeyField f{static_cast<uint32_t>(type_num(TypeID::Char)), 0, {}};
                SetStrVar(&f.value, k.data(), static_cast<uint32_t>(k.size()));
                const Key key{1, &f};
                std::vector<uint64_t> pos;
                for (const BtLetLoc& loc : pick_btlets(bi, &key, &key, 0))
                    btlet_get_rowposs(get_store(loc.store), &key, bi->key_num, pos);
                out[k] = static_cast<int>(pos.size());
                var_release(&f.value);
            }
            KeyField lo{0, -1, {}}, hi{0, 1, {}};
            const Key kl{1, &lo}, kh{1, &hi};
            std::vector<uint64_t> all;
            for (const BtLetLoc& loc : pick_btlets(bi, &kl, &kh, 0))
                btlet_get_rowposs(get_store(loc.store), &kl, &kh, bi->key_num, all);
            *total = all.size();
        }
        end_command();
        stop_trans();
        return out;
    }
    // The index holds one entry per row, each under the key a scan gives
    // it (entries of deleted rows go at commit; none is pending here).
    static void expect_index_matches_scan() {
        const std::map<std::string, int> want = scanned("UPPER(name)");
        size_t total = 0;
        EXPECT_EQ(indexed(want, &total), want);
        const SltReply rows = sql("SELECT COUNT(*) FROM fx");
        ASSERT_TRUE(rows.ok) << rows.error;
        EXPECT_EQ(std::to_string(total), rows.rows[0][0].text);
    }
};

TEST_F(FuncIndexTest, EntriesFollowTheRowsAndSurviveARestart) {
    ok("CREATE TABLE fx (id INTEGER, name VARCHAR(20))");
    ok("INSERT INTO fx VALUES (1, 'ann'), (2, 'Bob'), (3, NULL)");
    ok("CREATE UNIQUE INDEX fx_up ON fx (UPPER(name))");
    expect_index_matches_scan();

    ok("INSERT INTO fx VALUES (4, 'cid'), (5, NULL)");
    ok("UPDATE fx SET name = 'dora' WHERE id = 2");
    ok("UPDATE fx SET name = 'Ann' WHERE id = 1");  // the same key: the row holds it itself
    ok("UPDATE fx SET id = 6 WHERE id = 4");        // no column of the key changes
    ok("DELETE FROM fx WHERE id = 6");
    run_btidx_deletes(-1);
    expect_index_matches_scan();
    EXPECT_EQ(sql("INSERT INTO fx VALUES (7, 'DORA')").code, 13001);
    ok("INSERT INTO fx VALUES (7, 'cid')");  // its earlier holder was deleted

    crash_and_recover();
    end_command();
    expect_index_matches_scan();
    EXPECT_EQ(sql("INSERT INTO fx VALUES (8, 'ANN')").code, 13001);
    EXPECT_EQ(sql("UPDATE fx SET name = 'Cid' WHERE id = 2").code, 13001);
    ok("INSERT INTO fx VALUES (8, 'eve')");
    ok("UPDATE fx SET name = 'fay' WHERE id = 1");
    run_btidx_deletes(-1);
    expect_index_matches_scan();
    // Rebuilt from the rows into a new store, it holds the same.
    ok("REINDEX fx.fx_up");
    expect_index_matches_scan();
}

}  // namespace
