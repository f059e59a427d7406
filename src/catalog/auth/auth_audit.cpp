// The audit cache first, then the definitions (rows and cache together,
// under the security-definition lock), then the recording of events: the
// pending event kept in the transaction's memory until its command ends,
// and the row written in an autonomous transaction.
#include "catalog/auth/auth_audit.h"

#include <cstdio>
#include <cstring>

#include "catalog/auth/auth_rows.h"
#include "catalog/auth/auth_tab.h"
#include "catalog/dict/cata_sys_open.h"
#include "runtime/dbc.h"
#include "runtime/error.h"
#include "runtime/redact.h"
#include "runtime/sys_state.h"
#include "runtime/thd.h"
#include "txn/lock/lock.h"
#include "txn/trans/trans.h"
#include "txn/trans/trans_auto.h"

namespace zv::catalog {

namespace {

// One cached audit setting, chained through next in its bucket. Two bits per audit type let the
// 64-bit mask cover types 0 to 31. The object type is kept only in the table rows, so the cache
// tells entries apart by db, user and obj alone.
struct AuditE {
    AuditE* next = nullptr;
    int32_t db = 0;
    int32_t user = 0;
    int32_t obj = 0;
    uint64_t mask = 0;
};
AuthTab<AuditE> audit_tab;

// Different triples can share a key, since obj is merged in with OR. For db 1 and user 3, 24 ^ 357
// is 381, and both obj 0 and obj 5 leave it at 381. Each lookup therefore has to compare all three
// fields, not just the key.
uint32_t audit_key(int32_t db, int32_t user, int32_t obj) {
    return ((static_cast<uint32_t>(user) * 8u) ^ (static_cast<uint32_t>(db) * 357u)) | static_cast<uint32_t>(obj);
}

// The mask of (db, user, obj); false when there is no entry.
bool cached_mask(int32_t db, int32_t user, int32_t obj, uint64_t* mask) {
    const uint32_t key = audit_key(db, user, obj);
    auto& p = audit_tab.parti_of(key);
    std::lock_guard<std::mutex> g(p.mutex);
    // find_link yields the address of the link that points to the entry, so dereferencing it gives
    // the entry itself, or null when none matches. The mask is copied out while the partition
    // mutex is held, because a concurrent removal may delete the entry afterwards.
    AuditE* e = *audit_tab.find_link(p, key, [&](const AuditE& a) { return a.db == db && a.user == user && a.obj == obj; });
    if (!e) return false;
    *mask = e->mask;
    return true;
}

// Spreads one bit per type into a pair of bits per type. With only bit 8 set in types and whenever
// 2, the result is 2 << 16, or 0x20000. Bits of types from 32 up are ignored, as their pairs would
// not fit in 64 bits.
uint64_t mask_of(uint64_t types, int32_t whenever) {
    uint64_t m = 0;
    for (int t = 0; t < 32; ++t)
        if (types & (uint64_t{1} << t)) m |= static_cast<uint64_t>(whenever & 3) << (2 * t);
    return m;
}

// Every definition row of db selected by column = value (none: all),
// handed to fn with the cursor on it.
template <class F>
void each_def(int32_t db, const char* column, int32_t value, bool update, F fn) {
    AuthCursor c(db, "SYS_AUDIT_DEFS", column, value, update);
    while (c.next()) fn(c.c.get());
}

// Changes the (user, obj, type) row by set(old mask) and the cache with it.
void change_def(int32_t db, int32_t user, int32_t obj, int32_t obj_type, uint64_t m, bool add) {
    // Held to the end of the function, so the row and the cache entry change together with respect
    // to other holders of the same database's lock.
    DefLock held(db);
    const CataTable* t = auth_table("SYS_AUDIT_DEFS");
    bool found = false;
    {
        // The inner block ends the cursor's life before the insert below opens the way to a new
        // row. The object type is not part of the search key, so it is tested on each row in the
        // loop.
        AuthCursor c(db, "SYS_AUDIT_DEFS", "USER_ID", user, true);
        c.add_key("OBJ_ID", obj);
        // found is tested before next(), so the cursor never moves past the row that was changed.
        while (!found && c.next()) {
            if (get_field_i4(c, "OBJ_TYPE") != obj_type) continue;
            found = true;
            const uint64_t old = static_cast<uint64_t>(get_field_i8(c, "AUDIT_MASK"));
            // An old mask of 0x30000 less 0x10000 leaves 0x20000 and the row is updated. Taking
            // away 0x20000 as well leaves 0 and the row is removed, so this function never stores
            // an empty mask over an old one.
            const uint64_t now = add ? old | m : old & ~m;
            if (now) {
                Record* r = new_cata_row(t);
                set_field_i8(r, t, "AUDIT_MASK", static_cast<int64_t>(now));
                c->update(r);
            } else {
                c->remove();
            }
        }
    }
    // Only an added setting makes a new row. Dropping a setting that has no row changes neither
    // the table nor the cache.
    if (!found && add) {
        Record* r = new_cata_row(t);
        set_field_i4(r, t, "DB_ID", db);
        set_field_i4(r, t, "USER_ID", user);
        set_field_i4(r, t, "OBJ_ID", obj);
        set_field_i4(r, t, "OBJ_TYPE", obj_type);
        set_field_i8(r, t, "AUDIT_MASK", static_cast<int64_t>(m));
        insert_table_row(&t->tab, r);
    }
    // The cache follows the rows, so an error thrown by the row work above leaves the cache as it
    // was.
    if (add) cache_add_audit(db, user, obj, m);
    else if (found) cache_remove_audit(db, user, obj, m);
}

// Removes the rows selected by the column and takes their masks out of the cache. A negative
// obj_type turns off the type filter; otherwise rows of another type under the same id are kept.
void remove_defs(int32_t db, const char* column, int32_t value, int32_t obj_type) {
    DefLock held(db);
    each_def(db, column, value, true, [&](CScan* c) {
        if (obj_type >= 0 && get_field_i4(c, "OBJ_TYPE") != obj_type) return;
        // The ids and the mask are read from the cursor's row, so this has to come before the row
        // is removed.
        cache_remove_audit(db, get_field_i4(c, "USER_ID"), get_field_i4(c, "OBJ_ID"),
                           static_cast<uint64_t>(get_field_i8(c, "AUDIT_MASK")));
        c->remove();
    });
}

// The counterpart of remove_defs for filling the cache. Masks are merged by OR, so loading the
// same rows twice gives the same entries.
void load_defs(int32_t db, const char* column, int32_t value, int32_t obj_type) {
    DefLock held(db);
    each_def(db, column, value, false, [&](CScan* c) {
        if (obj_type >= 0 && get_field_i4(c, "OBJ_TYPE") != obj_type) return;
        cache_add_audit(db, get_field_i4(c, "USER_ID"), get_field_i4(c, "OBJ_ID"),
                        static_cast<uint64_t>(get_field_i8(c, "AUDIT_MASK")));
    });
}

// A pending event, in the transaction's memory.
struct AuditInfo {
    int32_t db;
    int32_t schema;
    int32_t obj;
    char* obj_name;
    int32_t obj_type;
    int32_t type;
    int32_t action;
    int32_t success;  // 1 success, 0 failure
};

// Runs at the end of the command, from the lists audit_reg fills. The user is looked up now rather
// than at registration: the session's user if there is a session, else the thread's own.
void write_pending(void* arg) {
    const auto* a = static_cast<const AuditInfo*>(arg);
    const DBC* s = curr_thd()->session;
    const int32_t user = s ? static_cast<int32_t>(s->user_id) : static_cast<int32_t>(curr_thd()->user_id);
    reg_audit_row(a->type, a->db, a->schema, a->obj, a->obj_name, a->obj_type, a->action, user, a->success);
}

// The longest prefix of text of at most cap bytes that ends on a whole
// UTF-8 character.
size_t whole_chars(const char* text, size_t len, size_t cap) {
    if (len <= cap) return len;
    // text[n] is the first byte left out. While it is a continuation byte (10xxxxxx) the cut would
    // split a character, so it moves back. For a two-byte character after one letter and a cap of
    // 2, text[2] is a continuation byte and the result is 1.
    size_t n = cap;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return n;
}

}  // namespace

void init_audit_mgr(int32_t buckets, int32_t partis) { audit_tab.build(buckets, partis); }

void cache_add_audit(int32_t db, int32_t user, int32_t obj, uint64_t mask) {
    const uint32_t key = audit_key(db, user, obj);
    auto& p = audit_tab.parti_of(key);
    std::lock_guard<std::mutex> g(p.mutex);
    AuditE* e = *audit_tab.find_link(p, key, [&](const AuditE& a) { return a.db == db && a.user == user && a.obj == obj; });
    if (!e) {
        // A new entry starts with mask 0 and goes to the head of its chain; the OR below then
        // serves new and existing entries alike.
        e = new AuditE;
        e->db = db;
        e->user = user;
        e->obj = obj;
        AuditE*& head = audit_tab.head_of(p, key);
        e->next = head;
        head = e;
    }
    e->mask |= mask;
}

void cache_remove_audit(int32_t db, int32_t user, int32_t obj, uint64_t mask) {
    const uint32_t key = audit_key(db, user, obj);
    auto& p = audit_tab.parti_of(key);
    std::lock_guard<std::mutex> g(p.mutex);
    AuditE** link =
        audit_tab.find_link(p, key, [&](const AuditE& a) { return a.db == db && a.user == user && a.obj == obj; });
    AuditE* e = *link;
    if (!e) return;
    e->mask &= ~mask;
    // An entry with no bits left is unlinked and freed, since a lookup gives the same answer for a
    // missing entry as for an empty one.
    if (!e->mask) {
        *link = e->next;
        delete e;
    }
}

void cache_remove_db_audit(int32_t db) {
    audit_tab.remove_where([&](const AuditE& a) { return a.db == db; });
}

int32_t find_audit_def(int32_t db, int32_t user, int32_t obj, int32_t type) {
    // A type outside 0 to 31 would shift by a negative count or by 64 and more, which is undefined
    // for a 64-bit value.
    if (type < 0 || type > 31) return 0;
    uint64_t m = 0;
    // The two settings are not merged: if user 0 has 1 and the user has 2, the answer is 1. Type 8
    // is read from bits 16 and 17, so a mask of 0x30000 gives 3.
    if (cached_mask(db, 0, obj, &m) && ((m >> (2 * type)) & 3)) return static_cast<int32_t>((m >> (2 * type)) & 3);
    if (!cached_mask(db, user, obj, &m)) return 0;
    return static_cast<int32_t>((m >> (2 * type)) & 3);
}

void create_audit(int32_t db, int32_t user, int32_t obj, int32_t obj_type, uint64_t types, int32_t whenever) {
    change_def(db, user, obj, obj_type, mask_of(types, whenever), true);
}
void drop_audit(int32_t db, int32_t user, int32_t obj, int32_t obj_type, uint64_t types, int32_t whenever) {
    change_def(db, user, obj, obj_type, mask_of(types, whenever), false);
}
void del_obj_audits(int32_t db, int32_t obj, int32_t obj_type) { remove_defs(db, "OBJ_ID", obj, obj_type); }
void del_user_audits(int32_t db, int32_t user) { remove_defs(db, "USER_ID", user, -1); }
void drop_all_audits(int32_t db) {
    each_def(db, nullptr, 0, true, [](CScan* c) { c->remove(); });
}
void load_sys_audits(int32_t db) { load_defs(db, nullptr, 0, -1); }
void load_obj_audits(int32_t db, int32_t obj, int32_t obj_type) { load_defs(db, "OBJ_ID", obj, obj_type); }
void load_user_audits(int32_t db, int32_t user) { load_defs(db, "USER_ID", user, -1); }

void audit_reg(int32_t type, int32_t db, int32_t schema, int32_t obj, const char* obj_name, int32_t obj_type,
               int32_t action, int32_t mode) {
    // Both outcomes: one event on each list; exactly one of them runs.
    for (int32_t success : {1, 0}) {
        // Mode 3 passes for both outcomes and registers two events, mode 0 registers none. The
        // name is duplicated below because the caller's string may be gone when the event is
        // written.
        if ((success == 1 && !(mode & 1)) || (success == 0 && !(mode & 2))) continue;
        auto* a = static_cast<AuditInfo*>(trans_alloc(sizeof(AuditInfo)));
        *a = {db, schema, obj, trans_strdup(obj_name), obj_type, type, action, success};
        if (success) on_cmd_ok(write_pending, a);
        else on_cmd_err(write_pending, a);
    }
}

void reg_audit_row(int32_t type, int32_t db, int32_t schema, int32_t obj, const char* obj_name, int32_t obj_type,
                   int32_t action, int32_t user, int32_t success_mode) {
    const Table* tab = get_sys_table(0, "SYS_AUDIT_RESULTS");
    if (!tab) return;
    Thd* thd = curr_thd();
    const bool success = success_mode == 2 ? thd->err.level < LV_ERROR : success_mode == 1;
    // What the row keeps is taken before the autonomous transaction starts.
    char sql[1025];
    const char* text = thd->request_text;
    size_t sql_len = 0;
    if (text) {
        // The masked text, cut on a whole character.
        char masked[4096];
        // Masking is given the full length of the request and the cut to 1024 bytes comes after
        // it, so a password is not first cut into a form the masking might miss.
        const size_t n = thd->request_unparsed ? redact_unparsed_sql_to(text, std::strlen(text), masked, sizeof masked)
                                               : redact_sql_to(text, std::strlen(text), masked, sizeof masked);
        sql_len = whole_chars(masked, n, 1024);
        std::memcpy(sql, masked, sql_len);
        sql[sql_len] = '\0';
    }
    // Sixteen bytes hold the longest dotted address, 15 characters and the terminator. For other
    // kinds of connection it stays empty and the row gets a null.
    char ip[16] = "";
    const DBC* s = thd->session;
    if (s && s->conn_kind == 1)
        std::snprintf(ip, sizeof ip, "%u.%u.%u.%u", s->client_ip >> 24, (s->client_ip >> 16) & 0xFF,
                      (s->client_ip >> 8) & 0xFF, s->client_ip & 0xFF);
    char err[257] = "";
    if (!success) std::snprintf(err, sizeof err, "%s", thd->err.text);

    const CataTable* t = cata_table(tab);
    begin_autonomous_trans();
    try {
        begin_command(false);
        Record* r = new_cata_row(t);
        set_field_i4(r, t, "DB_ID", db);
        set_field_i4(r, t, "SCHEMA_ID", schema);
        set_field_i4(r, t, "USER_ID", user);
        set_field_i4(r, t, "OBJ_ID", obj);
        set_field_str(r, t, "OBJ_NAME", obj_name);
        set_field_i4(r, t, "OBJ_TYPE", obj_type);
        set_field_i4(r, t, "ACTION", action);
        set_field_bool(r, t, "SUCCESS", success);
        set_field_str(r, t, "IP", ip[0] ? ip : nullptr);
        set_field_str(r, t, "SQL_TEXT", text ? sql : nullptr);
        set_field_str(r, t, "ERR_INFO", success ? nullptr : err);
        set_field_i8(r, t, "OPTIME", sys_time_us.load());
        set_field_i4(r, t, "AUDIT_TYPE", type);
        insert_table_row(&t->tab, r);
    } catch (const RkError&) {
        // The failed row is rolled back while the autonomous transaction is still current. Only
        // then is it popped, and the error goes on to the caller.
        rollback_trans();
        pop_autonomous_trans();
        throw;
    }
    pop_autonomous_trans();
}

}  // namespace zv::catalog
