// Database-link rows: the sealed password comes back whole whatever its
// bytes, also the longest password a link keeps.
#include <gtest/gtest.h>

#include <string>

#include "cata_sys_util.h"
#include "catalog/ids/cata_ids.h"
#include "catalog/link/link_cata.h"
#include "catalog/link/link_secret.h"
#include "runtime/setup.h"
#include "test_files.h"

using namespace zv::catalog;

namespace {

class LinkRows : public SysCataTest {
protected:
    static constexpr int32_t DB = 7;
    zvt::TempDir dir{"zv_link_rows_"};
    LinkRows() {
        init_id_mgr(5138);
        add_db(DB, 5000, 10, 10);
        ::mkdir((dir.path + "/bin").c_str(), 0700);
        load_setups((dir.path + "/bin").c_str());
    }
    ~LinkRows() override { reset_setups(); }

    // The stored bytes of the link's password.
    std::string stored(const char* name) {
        ZVVar key{};
        SetStrVar(&key, name, static_cast<uint32_t>(std::strlen(name)));
        CScanPtr c(new CScan(DB, sys_table("SYS_DBLINKS"), "DBLK_NAME", &key, false));
        EXPECT_TRUE(c->begin() && c->next());
        const char* p = get_field_bin(c.get(), "PASSWORD");
        return p ? std::string(p, static_cast<size_t>(get_field_len(c.get(), "PASSWORD"))) : std::string();
    }
};

// A sealed password ends in random bytes: one ending in a zero byte or a
// blank must not lose it in the row (about one link in 128).
TEST_F(LinkRows, SealedPasswordsComeBackWhole) {
    int ending_blank = 0;
    for (int i = 0; i < 4000 && ending_blank < 2; ++i) {
        const std::string password = i % 2 ? std::string(LINK_PASSWORD_MAX, 'p') : "pw" + std::to_string(i);
        reg_db_link(DB, "L", "SYSTEM@10.1.2.3:4000", "U", password.c_str(), nullptr);
        const std::string bytes = stored("L");
        ASSERT_EQ(bytes.size(), password.size() + LINK_SEAL_EXTRA) << i;
        if (bytes.back() == '\0' || bytes.back() == ' ') ++ending_blank;
        DbLinkDef def;
        ASSERT_TRUE(get_db_link(DB, "L", &def)) << i;
        ASSERT_EQ(def.password, password) << i;
        drop_db_link(DB, "L");
    }
    EXPECT_EQ(ending_blank, 2);
}

}  // namespace
