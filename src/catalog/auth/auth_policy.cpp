// The user-label cache first, then the lookups, the policy definitions
// (levels and categories share one row shape: PID, an id column, NAME), and
// last the user labels with the abort action that reads a user's labels
// again once its rows are undone.
#include "catalog/auth/auth_policy.h"

#include <algorithm>

#include "catalog/auth/auth_label.h"
#include "catalog/auth/auth_rows.h"
#include "catalog/auth/auth_tab.h"
#include "catalog/ids/cata_ids.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "runtime/zv_assert.h"
#include "txn/trans/trans.h"

namespace zv::catalog {

namespace {

// One cached label, chained in its bucket through next. cache_add_user_policy fills it by
// position, so the order of the fields matters.
struct LabelE {
    LabelE* next = nullptr;
    int32_t db = 0;
    int32_t user = 0;
    int32_t policy = 0;
    uint64_t label = 0;
};
AuthTab<LabelE> label_tab;

// Only picks the partition and bucket; different triples may share a key. Db 1, user 5, policy 3
// gives 4 | 5 | 6 = 7, and so does user 7 with the same db and policy. Every probe therefore
// compares all three ids.
uint32_t label_key(int32_t db, int32_t user, int32_t policy) {
    return (static_cast<uint32_t>(db) * 4u) | static_cast<uint32_t>(user) | (static_cast<uint32_t>(policy) * 2u);
}

// The level sits above the category bits, one bit for each category id. Level 3 with categories 0
// and 2 (cats = 5) gives 0x0003000000000005. The mask keeps stray category bits out of the level.
uint64_t make_label(int16_t level, uint64_t cats) {
    return (static_cast<uint64_t>(static_cast<uint16_t>(level)) << LABEL_LEVEL_SHIFT) | (cats & LABEL_CATEGORY_BITS);
}

// Id 0 means no such policy; raising here lets callers use the result without a test of their own.
int32_t policy_or_raise(int32_t db, const char* name) {
    const int32_t id = get_policy_id(db, name);
    if (!id) rk_throw(LV_ERROR, POLICY_NOT_EXIST, name ? name : "");
    return id;
}

// The level or category tables: what differs between the two.
struct NamedKind {
    const char* table;
    const char* id_col;
    // Chooses between the level and the category error in the raise functions.
    bool level;
};
constexpr NamedKind levels{"SYS_LEVELS", "LID", true};
constexpr NamedKind cates{"SYS_CATEGORIES", "CID", false};

[[noreturn]] void raise_exists(const NamedKind& k, const char* name) {
    if (k.level) rk_throw(LV_ERROR, PLEVEL_EXIST, name);
    rk_throw(LV_ERROR, PCATA_EXIST, name);
}
[[noreturn]] void raise_missing(const NamedKind& k, const char* name) {
    if (k.level) rk_throw(LV_ERROR, PLEVEL_NOT_EXIST, name);
    rk_throw(LV_ERROR, PCATA_NOT_EXIST, name);
}
// Levels and categories of a policy in use stay.
[[noreturn]] void raise_in_use(const NamedKind& k, const char* policy) {
    if (k.level) rk_throw(LV_ERROR, DROP_USER_PLEVEL, policy);
    rk_throw(LV_ERROR, ERR_DROP_USED_PCATE, policy);
}

// Names are unique only within a policy, so rows of other policies with the same name are passed
// over.
bool named_exists(int32_t db, const NamedKind& k, int32_t policy, const char* name) {
    AuthCursor c(db, k.table, "NAME", name);
    while (c.next())
        if (get_field_i4(c, "PID") == policy) return true;
    return false;
}

void insert_named(int32_t db, const NamedKind& k, int32_t policy, int32_t id, const char* name) {
    const CataTable* t = auth_table(k.table);
    Record* r = new_cata_row(t);
    set_field_i4(r, t, "DB_ID", db);
    set_field_i4(r, t, "PID", policy);
    set_field_i4(r, t, k.id_col, id);
    set_field_str(r, t, "NAME", name);
    insert_table_row(&t->tab, r);
}

// Labels store level numbers and category bits, not names, so a rename needs no change in
// SYS_USER_POLICIES or the cache.
void rename_named(int32_t db, const NamedKind& k, const char* policy, const char* old_name, const char* new_name) {
    DefLock held(db);
    const int32_t pid = policy_or_raise(db, policy);
    // Tested before the old name is looked up: renaming to the same name finds the row itself and
    // raises the exists error.
    if (named_exists(db, k, pid, new_name)) raise_exists(k, new_name);
    const CataTable* t = auth_table(k.table);
    AuthCursor c(db, k.table, "NAME", old_name, true);
    while (c.next()) {
        if (get_field_i4(c, "PID") != pid) continue;
        Record* r = new_cata_row(t);
        set_field_str(r, t, "NAME", new_name);
        c->update(r);
        return;
    }
    raise_missing(k, old_name);
}

void drop_named(int32_t db, const NamedKind& k, const char* policy, const char* name) {
    DefLock held(db);
    const int32_t pid = policy_or_raise(db, policy);
    // Labels refer to levels and categories by number, so dropping one in use would leave numbers
    // without a definition. set_user_policy takes the same DefLock, so no user label can be added
    // between this test and the removal. The test comes first: in a policy in use, even an unknown
    // name gets the in-use error.
    if (policy_in_use(db, pid)) raise_in_use(k, policy);
    AuthCursor c(db, k.table, "NAME", name, true);
    while (c.next()) {
        if (get_field_i4(c, "PID") != pid) continue;
        c->remove();
        return;
    }
    raise_missing(k, name);
}

bool any_row(int32_t db, const char* table, int32_t policy) {
    AuthCursor c(db, table, "PID", policy);
    return c.next();
}

void delete_where(int32_t db, const char* table, const char* column, int32_t value) {
    AuthCursor c(db, table, column, value, true);
    while (c.next()) c->remove();
}

// Reads the user's labels again after the transaction's rows are undone.
struct LabelUndo {
    int32_t db;
    int32_t user;
};
// The entries go first because load_user_policy only adds or replaces: a label that the aborted
// transaction had introduced has no row any more and would otherwise stay cached.
void reload_labels(void* arg) {
    const auto* u = static_cast<LabelUndo*>(arg);
    cache_remove_user_policies(u->db, u->user);
    load_user_policy(u->db, u->user);
}
void reload_labels_on_abort(int32_t db, int32_t user) {
    // In the transaction's memory, since the record is read at abort, long after this call has
    // returned.
    auto* u = static_cast<LabelUndo*>(trans_alloc(sizeof(LabelUndo)));
    *u = {db, user};
    on_trans_abort2(reload_labels, u);
}

int32_t user_or_raise(int32_t db, const char* name) {
    UserRow u;
    // Role flag 0 restricts the search to users, so the name of a role raises ERR_USER_NO_EXIST
    // here.
    if (!name || !find_user_row(db, name, 0, &u)) rk_throw(LV_ERROR, ERR_USER_NO_EXIST, name ? name : "");
    return u.id;
}

}  // namespace

// --- The cache ------------------------------------------------------------------

void init_policies_mgr(int32_t buckets, int32_t partis) { label_tab.build(buckets, partis); }

// One entry per (db, user, policy): a second add overwrites the label in place. The search and the
// insertion share one hold of the mutex, so two threads cannot both add the same triple.
void cache_add_user_policy(int32_t db, int32_t user, int32_t policy, uint64_t label) {
    ZV_ASSERT(label_tab.partis);  // init_policies_mgr ran at start-up
    const uint32_t key = label_key(db, user, policy);
    auto& p = label_tab.parti_of(key);
    std::lock_guard<std::mutex> g(p.mutex);
    // find_link yields the address of the pointer that leads to the match, or of a null pointer
    // when there is none.
    LabelE** link = label_tab.find_link(
        p, key, [&](const LabelE& e) { return e.db == db && e.user == user && e.policy == policy; });
    if (*link) {
        (*link)->label = label;
        return;
    }
    LabelE*& head = label_tab.head_of(p, key);
    // The braces read the old head into next before head is assigned, so the new entry goes in
    // front of the chain.
    head = new LabelE{head, db, user, policy, label};
}

void cache_remove_user_policy(int32_t db, int32_t user, int32_t policy) {
    if (!label_tab.partis) return;
    const uint32_t key = label_key(db, user, policy);
    auto& p = label_tab.parti_of(key);
    std::lock_guard<std::mutex> g(p.mutex);
    LabelE** link = label_tab.find_link(
        p, key, [&](const LabelE& e) { return e.db == db && e.user == user && e.policy == policy; });
    // Writing through link unhooks the entry whether it is the first of its chain or a later one,
    // with no need for its predecessor.
    if (LabelE* e = *link) {
        *link = e->next;
        delete e;
    }
}

void cache_remove_user_policies(int32_t db, int32_t user) {
    // The key mixes in the policy, so a user's entries may lie in different partitions and no
    // single probe finds them all.
    label_tab.remove_where([&](const LabelE& e) { return e.db == db && e.user == user; });
}

void remove_policies_cache_of_db(int32_t db) {
    label_tab.remove_where([&](const LabelE& e) { return e.db == db; });
}

uint32_t policies_cache_count() { return label_tab.count(); }

uint64_t get_user_policy(int32_t db, int32_t user, int32_t policy) {
    if (!label_tab.partis) return 0;  // before start-up built the cache: nothing cached
    const uint32_t key = label_key(db, user, policy);
    auto& p = label_tab.parti_of(key);
    std::lock_guard<std::mutex> g(p.mutex);
    const LabelE* e = *label_tab.find_link(
        p, key, [&](const LabelE& x) { return x.db == db && x.user == user && x.policy == policy; });
    // The label is copied out before the mutex is released; the entry itself may be deleted by
    // another thread right after.
    return e ? e->label : 0;
}

// The calling thread must have a thread descriptor, since curr_thd() is dereferenced without a
// test.
uint64_t curr_user_policy(uint32_t db, uint32_t policy) {
    return get_user_policy(static_cast<int32_t>(db), static_cast<int32_t>(curr_thd()->user_id),
                           static_cast<int32_t>(policy));
}

// --- Lookups ------------------------------------------------------------------

bool check_exist_policy(int32_t db, const char* name) { return get_policy_id(db, name) != 0; }
bool check_exist_level(int32_t db, int32_t policy, const char* name) {
    return named_exists(db, levels, policy, name);
}
bool check_exist_category(int32_t db, int32_t policy, const char* name) {
    return named_exists(db, cates, policy, name);
}

bool policy_in_use(int32_t db, int32_t policy) {
    return any_row(db, "SYS_USER_POLICIES", policy) || any_row(db, "SYS_TABLE_POLICIES", policy);
}

// --- Definitions ----------------------------------------------------------------

void create_policy(int32_t db, const char* name) {
    // Taken before the name test, so two sessions creating the same name cannot both find it free.
    DefLock held(db);
    if (check_exist_policy(db, name)) rk_throw(LV_ERROR, POLICY_EXIST, name);
    const CataTable* t = auth_table("SYS_POLICIES");
    Record* r = new_cata_row(t);
    set_field_i4(r, t, "DB_ID", db);
    set_field_i4(r, t, "POLICY_ID", alloc_oid(db));
    set_field_str(r, t, "POLICY_NAME", name);
    insert_table_row(&t->tab, r);
}

void rename_policy(int32_t db, const char* old_name, const char* new_name) {
    DefLock held(db);
    // As in rename_named, the new name is tested first, so a policy renamed to its own name raises
    // POLICY_EXIST.
    if (check_exist_policy(db, new_name)) rk_throw(LV_ERROR, POLICY_EXIST, new_name);
    const CataTable* t = auth_table("SYS_POLICIES");
    AuthCursor c(db, "SYS_POLICIES", "POLICY_NAME", old_name, true);
    if (!c.next()) rk_throw(LV_ERROR, POLICY_NOT_EXIST, old_name);
    Record* r = new_cata_row(t);
    set_field_str(r, t, "POLICY_NAME", new_name);
    c->update(r);
}

void drop_policy(int32_t db, const char* name) {
    DefLock held(db);
    const int32_t pid = policy_or_raise(db, name);
    if (policy_in_use(db, pid)) rk_throw(LV_ERROR, DROP_USER_PLEVEL, name);
    delete_where(db, "SYS_POLICIES", "POLICY_ID", pid);
    // Levels and categories point to the policy only by PID, so they would be left without an
    // owner if they stayed. Having none of them is no error.
    delete_where(db, "SYS_LEVELS", "PID", pid);
    delete_where(db, "SYS_CATEGORIES", "PID", pid);
}

void add_policy_level(int32_t db, const char* policy, const char* name, int16_t number) {
    DefLock held(db);
    const int32_t pid = policy_or_raise(db, policy);
    if (named_exists(db, levels, pid, name)) raise_exists(levels, name);
    {
        // A label keeps only the level's number, so two levels with one number in a policy could
        // not be told apart. The block closes this cursor before the insert into the same table.
        AuthCursor c(db, "SYS_LEVELS", "PID", pid);
        while (c.next())
            if (static_cast<int16_t>(get_field_i4(c, "LID")) == number)
                rk_throw(LV_ERROR, ERR_PLEVEL_ID_EXIST, static_cast<int32_t>(number));
    }
    insert_named(db, levels, pid, number, name);
}

void rename_level(int32_t db, const char* policy, const char* old_name, const char* new_name) {
    rename_named(db, levels, policy, old_name, new_name);
}

void drop_policy_level(int32_t db, const char* policy, const char* name) {
    drop_named(db, levels, policy, name);
}

void add_policy_category(int32_t db, const char* policy, const char* name) {
    DefLock held(db);
    const int32_t pid = policy_or_raise(db, policy);
    if (named_exists(db, cates, pid, name)) raise_exists(cates, name);
    // Ids below the highest that dropped categories freed are not reused.
    int32_t top = -1;
    {
        // With ids 0, 1 and 2, dropping 1 leaves top at 2 and the next id is 3; dropping 2 instead
        // leaves top at 1 and 2 is given out again. Without rows top stays -1 and the first id is
        // 0.
        AuthCursor c(db, "SYS_CATEGORIES", "PID", pid);
        while (c.next()) top = std::max<int32_t>(top, static_cast<int16_t>(get_field_i4(c, "CID")));
    }
    // The id is a bit position below the level in the label, so the first one that no longer fits
    // is refused.
    if (top + 1 >= LABEL_LEVEL_SHIFT) rk_throw(LV_ERROR, TANTO_PCATA);
    insert_named(db, cates, pid, top + 1, name);
}

void rename_category(int32_t db, const char* policy, const char* old_name, const char* new_name) {
    rename_named(db, cates, policy, old_name, new_name);
}

void drop_policy_category(int32_t db, const char* policy, const char* name) {
    drop_named(db, cates, policy, name);
}

// --- User labels ----------------------------------------------------------------

void set_user_policy(int32_t db, const char* user, const char* policy, const char* level,
                     const LabelNames* categories) {
    const int32_t uid = user_or_raise(db, user);
    DefLock held(db);
    const int32_t pid = policy_or_raise(db, policy);
    int16_t lid = 0;
    if (level) {
        lid = get_level_id(db, pid, level);
        // A negative result covers both an unknown level and one stored with a number below 0.
        if (lid < 0) rk_throw(LV_ERROR, PLEVEL_NOT_EXIST, level);
    }
    uint64_t cids = 0;
    // Null and empty differ: null keeps the stored categories, while an empty list leaves cids at
    // 0 and so clears them.
    if (categories)
        for (const std::string& name : *categories) {
            const int16_t cid = get_cate_id(db, pid, name.c_str());
            // Checked before the shift, because a larger id would set a bit in the level's part of
            // the label.
            if (cid < 0 || cid >= LABEL_LEVEL_SHIFT) rk_throw(LV_ERROR, ERR_PCATE_ID, name.c_str());
            cids |= uint64_t{1} << cid;
        }
    const CataTable* t = auth_table("SYS_USER_POLICIES");
    bool found = false;
    {
        AuthCursor c(db, "SYS_USER_POLICIES", "USER_ID", uid, true);
        // With USER_ID this second key narrows the scan to the one row of the user under this
        // policy.
        c.add_key("PID", pid);
        if (c.next()) {
            found = true;
            // Keeps the part that was not given. A stored level 2 with level null and categories 0
            // and 3 writes LID 2 and CIDS 9, and the cached label becomes 0x0002000000000009.
            if (!level) lid = static_cast<int16_t>(get_field_i4(c, "LID"));
            if (!categories) cids = static_cast<uint64_t>(get_field_i8(c, "CIDS"));
            Record* r = new_cata_row(t);
            set_field_i4(r, t, "LID", lid);
            set_field_i8(r, t, "CIDS", static_cast<int64_t>(cids));
            c->update(r);
        }
    }
    if (!found) {
        // There is no stored level to fall back on here. Missing categories are accepted and leave
        // CIDS 0.
        if (!level) rk_throw(LV_ERROR, ERR_NO_PLEVEL_NAME);
        Record* r = new_cata_row(t);
        set_field_i4(r, t, "DB_ID", db);
        set_field_i4(r, t, "USER_ID", uid);
        set_field_i4(r, t, "PID", pid);
        set_field_i4(r, t, "LID", lid);
        set_field_i8(r, t, "CIDS", static_cast<int64_t>(cids));
        insert_table_row(&t->tab, r);
    }
    // Registered before the cache changes, so an error while registering leaves the cache as it
    // was. Several changes in one transaction register several reloads; each rebuilds the user's
    // entries from the rows, so repeats do no harm.
    reload_labels_on_abort(db, uid);
    cache_add_user_policy(db, uid, pid, make_label(lid, cids));
}

void drop_user_policy(int32_t db, const char* user, const char* policy) {
    const int32_t uid = user_or_raise(db, user);
    DefLock held(db);
    const int32_t pid = policy_or_raise(db, policy);
    bool found = false;
    {
        AuthCursor c(db, "SYS_USER_POLICIES", "USER_ID", uid, true);
        c.add_key("PID", pid);
        while (c.next()) {
            c->remove();
            found = true;
        }
    }
    // Without a row there was no change, so neither an abort action nor a cache removal is needed.
    if (!found) return;
    reload_labels_on_abort(db, uid);
    cache_remove_user_policy(db, uid, pid);
}

// Adds and replaces but removes nothing: entries whose rows are gone stay, so a caller that needs
// an exact match clears the user's entries first, as reload_labels does.
void load_user_policy(int32_t db, int32_t user) {
    AuthCursor c(db, "SYS_USER_POLICIES", "USER_ID", user);
    while (c.next())
        cache_add_user_policy(db, user, get_field_i4(c, "PID"),
                              make_label(static_cast<int16_t>(get_field_i4(c, "LID")),
                                         static_cast<uint64_t>(get_field_i8(c, "CIDS"))));
}

// Takes the id rather than a name, so it needs no SYS_USERS row and works for roles, which
// user_or_raise refuses.
void del_user_policies(int32_t db, int32_t user) {
    DefLock held(db);
    delete_where(db, "SYS_USER_POLICIES", "USER_ID", user);
    reload_labels_on_abort(db, user);
    cache_remove_user_policies(db, user);
}

}  // namespace zv::catalog
