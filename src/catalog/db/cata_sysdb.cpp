// The first start's system database. Everything it writes is one
// transaction, so "made" is one fact: the commit of its users. Kill points
// between the steps let the crash tests stop the process there.
#include <cstdio>
#include <memory>

#include "catalog/auth/auth_sys.h"
#include "catalog/db/cata_db.h"
#include "catalog/dict/cata_sys_open.h"
#include "catalog/scan/cata_scan.h"
#include "runtime/error.h"
#include "runtime/kill_point.h"
#include "runtime/thd.h"
#include "runtime/trace.h"
#include "runtime/zv_assert.h"
#include "txn/trans/trans.h"

namespace zv::catalog {

namespace {


// Whether database 1 has a row in the system table.
bool has_row(const char* table) {
    const Table* t = get_sys_table(0, table);
    ZV_ASSERT(t);
    CScanPtr c(new CScan(SYSTEM_DB, cata_table(t), nullptr, nullptr, false));
    return c->begin() && c->next();
}

// Runs as the internal user and puts the thread's user back on every path.
struct AsInternalUser {
    Thd* thd = curr_thd();
    uint32_t saved = thd->user_id;
    AsInternalUser() { thd->user_id = static_cast<uint32_t>(-1); }
    ~AsInternalUser() { thd->user_id = saved; }
};

void make_system_database() {
    if (!has_row("SYS_DATABASES")) {
        DbDef d{SYSTEM_DB, "SYSTEM", -1, "UTF8.UTF8_GENERAL_CI", "DEFAULT", "", {}, false, true, true};
        for (int32_t& limit : d.limits) limit = -1;
        reg_database(d);
    }
    kill_point("sysdb-row");
    init_sys_auths(SYSTEM_DB, SYS_ADMIN_NAME);
    kill_point("sysdb-auths");
}

}  // namespace

bool init_system_database() {
    AsInternalUser as_internal;
    // Only the first start writes (and so takes a transaction id).
    begin_command(true);
    bool made = false;
    try {
        if (!has_row("SYS_USERS")) {
            std::printf("Create system database...");
            std::fflush(stdout);
            begin_command(false);
            make_system_database();
            made = true;
        } else if (!has_row("SYS_DATABASES")) {
            reg_sys_trace("CATALOG", "database 1 has users but no SYS_DATABASES row");
            rk_throw(LV_SYSTEM, ERR_CATA_DAMAGED, "SYS_DATABASES", "the system database has no row");
        }
        // The start-up thread keeps its block for the server's life: the
        // store locks of the rows written must not stay with it.
        stop_trans();
    } catch (...) {
        abort_trans();
        throw;
    }
    if (made) {
        kill_point("sysdb-commit");
        std::printf("ok.\r\n");
        std::fflush(stdout);
    }
    return made;
}

}  // namespace zv::catalog
