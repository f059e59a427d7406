// Internal to the security files: the system tables they read, cursors
// keyed by one integer or text column and freed at the end of their scope,
// and SYS_USERS rows read whole.
#pragma once

#include <cstdint>
#include <string>

#include "catalog/auth/auth_cache.h"
#include "catalog/scan/cata_scan.h"
#include "txn/lock/lock.h"

namespace zv::catalog {

// The opened system table (SYS_USERS, SYS_ACLS, ...); catalog damage when
// it is not open.
const CataTable* auth_table(const char* name);

// A catalog cursor on table for database db (0: every database), keyed by
// column = value when column is given; freed with the holder.
struct AuthCursor {
    CScanPtr c;
    AuthCursor(int32_t db, const char* table, const char* column, int32_t value, bool update = false);
    AuthCursor(int32_t db, const char* table, const char* column, const char* value, bool update = false);
    AuthCursor(const AuthCursor&) = delete;
    AuthCursor& operator=(const AuthCursor&) = delete;
    void add_key(const char* column, int32_t value);
    // begin on the first call, then next.
    bool next();
    CScan* operator->() const { return c.get(); }
    operator CScan*() const { return c.get(); }

private:
    bool begun_ = false;
    bool any_ = true;
};

// The security-definition lock of a database (audit definitions, label
// policies and user labels), taken exclusively, waiting, and released when
// the holder goes unless the transaction held it before.
struct DefLock {
    uint64_t id;
    int32_t got;
    explicit DefLock(int32_t db) : id(0xC000000000000000ull | static_cast<uint32_t>(db)), got(lock(id, LOCK_X, -1)) {}
    ~DefLock() {
        if (got == 1 || got == ~0) unlock(id, LOCK_X);
    }
    DefLock(const DefLock&) = delete;
    DefLock& operator=(const DefLock&) = delete;
};

// A SYS_USERS row.
struct UserRow {
    int32_t id = 0;
    bool is_role = false;
    std::string name;
    std::string alias;
    std::string hash;  // empty: no password
    bool has_start = false;
    int64_t start = 0;
    int64_t until = 0;
    bool locked = false;
    bool expired = false;
    bool has_trust_ip = false;
    std::string trust_ip;
    QuotaCtl quota{};
};
// Reads the cursor's current row.
UserRow read_user_row(CScan* c);
// The SYS_USERS row of (db, name) as USER_NAME, else as ALIAS, with the
// role flag asked (-1: either); false when none.
bool find_user_row(int32_t db, const char* name, int role, UserRow* out);

// Records for the transaction's abort lists, in its memory.
char* trans_strdup(const char* s);
void* trans_alloc(size_t n);

}  // namespace zv::catalog
