/*
 * Gives the security code keyed cursors over the system tables and whole SYS_USERS rows.
 * Constructing an AuthCursor only sets up the scan, and the first next() begins it, which leaves
 * room for add_key in between. find_user_row runs such cursors and read_user_row copies the
 * current row into a UserRow that owns its strings, so it outlives the cursor.
 */
#include "catalog/auth/auth_rows.h"

#include <cstring>

#include "catalog/dict/cata_sys_open.h"
#include "catalog/table/cata_damage.h"
#include "runtime/mem.h"
#include "txn/trans/trans.h"
#include "types/type_var.h"

namespace zv::catalog {

const CataTable* auth_table(const char* name) {
    const Table* t = get_sys_table(0, name);
    if (!t) raise_cata_damage(name, "the system table is not open");
    return cata_table(t);
}

AuthCursor::AuthCursor(int32_t db, const char* table, const char* column, int32_t value, bool update) {
    ZVVar v{};
    var_set<int32_t>(&v, value);
    // Without a column the scan gets no key, and value is ignored.
    c.reset(new CScan(db, auth_table(table), column, column ? &v : nullptr, update));
}

AuthCursor::AuthCursor(int32_t db, const char* table, const char* column, const char* value, bool update) {
    ZVVar v{};
    if (value) SetStrVar(&v, value, static_cast<uint32_t>(std::strlen(value)));
    c.reset(new CScan(db, auth_table(table), column, column ? &v : nullptr, update));
    var_release(&v);
}

void AuthCursor::add_key(const char* column, int32_t value) {
    ZVVar v{};
    var_set<int32_t>(&v, value);
    c->add_key(column, &v);
}

bool AuthCursor::next() {
    if (!begun_) {
        begun_ = true;
        any_ = c->begin();
    }
    // When begin found nothing, any_ stays false and later calls return false without starting the
    // scan again.
    return any_ && c->next();
}

namespace {
// The position is the index into QuotaCtl::w, so the order must match that array. Index 5 has no
// column and is read as -1, like a null cell.
const char* const quota_cols[7] = {"MEM_QUOTA",  "TEMP_SPACE_QUOTA", "UNDO_SPACE_QUOTA", "CURSOR_QUOTA",
                                   "IO_QUOTA",   nullptr,            "SESSION_QUOTA"};

std::string str_or_empty(CScan* c, const char* col) {
    const char* s = get_field_str(c, col);
    return s ? std::string(s) : std::string();
}
}  // namespace

UserRow read_user_row(CScan* c) {
    UserRow u;
    u.id = get_field_i4(c, "USER_ID");
    u.is_role = get_field_bool(c, "IS_ROLE");
    u.name = str_or_empty(c, "USER_NAME");
    u.alias = str_or_empty(c, "ALIAS");
    // The crypt string's bytes are the cell itself: the column has no store
    // for large values, so a handle to memory would not outlive the process.
    if (const char* h = get_field_bin(c, "PASSWORD")) u.hash.assign(h, static_cast<size_t>(get_field_len(c, "PASSWORD")));
    u.has_start = !cata_test_null(c, "START_TIME");
    u.start = get_field_i8(c, "START_TIME");
    u.until = get_field_i8(c, "UNTIL_TIME");
    u.locked = get_field_bool(c, "LOCKED");
    u.expired = get_field_bool(c, "EXPIRED");
    // str_or_empty turns null into "", so this flag alone tells a null TRUST_IP from an empty one.
    u.has_trust_ip = !cata_test_null(c, "TRUST_IP");
    u.trust_ip = str_or_empty(c, "TRUST_IP");
    for (int i = 0; i < 7; ++i) {
        if (!quota_cols[i]) {
            u.quota.w[i] = -1;
            continue;
        }
        u.quota.w[i] = cata_test_null(c, quota_cols[i]) ? -1 : get_field_i4(c, quota_cols[i]);
    }
    return u;
}

bool find_user_row(int32_t db, const char* name, int role, UserRow* out) {
    // USER_NAME is searched to the end first, so a user's own name wins over the same text as
    // another's alias.
    for (const char* col : {"USER_NAME", "ALIAS"}) {
        AuthCursor c(db, "SYS_USERS", col, name);
        while (c.next()) {
            if (role >= 0 && get_field_bool(c, "IS_ROLE") != (role != 0)) continue;
            *out = read_user_row(c);
            return true;
        }
    }
    return false;
}

char* trans_strdup(const char* s) { return s ? mc_strdup(as_ctx(curr_trans()->mem), s) : nullptr; }
// Belongs to the current transaction's memory, so callers do not free it. The size is narrowed to
// 32 bits.
void* trans_alloc(size_t n) { return mc_alloc0(as_ctx(curr_trans()->mem), static_cast<uint32_t>(n)); }

}  // namespace zv::catalog
