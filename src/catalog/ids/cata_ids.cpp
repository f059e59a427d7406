// Identifier generators: the control-file counters (record and database
// ids), the per-database counters of SYS_DATABASES, then the node's
// temporary ids and GUIDs. Every generator but the per-database counters
// works under gen_id_spin.
#include "catalog/ids/cata_ids.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>

#include "catalog/dict/cata_sys_open.h"
#include "catalog/scan/cata_scan.h"
#include "runtime/error.h"
#include "runtime/md5.h"
#include "runtime/mem.h"
#include "runtime/sysinfo_linux.h"
#include "runtime/zv_assert.h"
#include "storage/ctl/ctl.h"
#include "txn/log/xlog_put.h"
#include "txn/log/xlog_type.h"

namespace zv::catalog {

namespace {

std::mutex gen_id_spin;

// --- Control-file counters ----------------------------------------------------

constexpr uint16_t REC_ID_ITEM_LEN = 16;  // header, then the new counter (u64)

// --- Per-database counters ------------------------------------------------

const CataTable* databases_table() {
    const Table* t = get_sys_table(0, "SYS_DATABASES");
    ZV_ASSERT(t);
    return cata_table(t);
}

// Hands out the counter of column in db's row: the stored value raised to
// floor, none above ceiling (the caller raises its error); the next id is
// written back.
std::optional<int32_t> alloc_counted(int32_t db, const char* column, int32_t floor, int32_t ceiling) {
    const CataTable* t = databases_table();
    CScanPtr c(new CScan(db, t, nullptr, nullptr, true));
    if (!c->begin() || !c->next()) {
        char name[16];
        std::snprintf(name, sizeof name, "%d", db);
        rk_throw(LV_ERROR, ERR_DB_NO_EXIST, static_cast<const char*>(name));
    }
    const int32_t stored = get_field_i4(c.get(), column);
    const int32_t id = stored < floor ? floor : stored;
    if (id > ceiling) return std::nullopt;
    Record* r = new_cata_row(t);
    set_field_i4(r, t, column, id + 1);
    c->update(r);
    return id;
}

// --- Temporary ids -----------------------------------------------------------

struct UsedOid {
    UsedOid* next;
    int32_t db;
    uint32_t id;
};
constexpr int OID_BUCKETS = 256;
UsedOid* used_oids[OID_BUCKETS];
uint32_t temp_oid_gen = FIRST_TEMP_ID;

int oid_bucket(int32_t db, uint32_t v) { return static_cast<int>((v ^ (static_cast<uint32_t>(db) * 37u)) & 0xFFu); }

UsedOid* find_used(int32_t db, uint32_t v) {
    for (UsedOid* u = used_oids[oid_bucket(db, v)]; u; u = u->next)
        if (u->db == db && u->id == v) return u;
    return nullptr;
}

uint32_t next_temp(uint32_t v) { return v == 0xFFFFFFFFu ? FIRST_TEMP_ID : v + 1; }

void clear_used_oids() {
    for (UsedOid*& head : used_oids) {
        while (head) {
            UsedOid* u = head;
            head = u->next;
            mc_free_owned(u);
        }
    }
    temp_oid_gen = FIRST_TEMP_ID;
}

// --- GUIDs -------------------------------------------------------------------

uint8_t guid_head[8];
uint32_t guid_count;

}  // namespace

void init_id_mgr(uint16_t port) {
    std::lock_guard<std::mutex> g(gen_id_spin);
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    guid_head[0] = static_cast<uint8_t>(port & 0xFF);
    guid_head[1] = static_cast<uint8_t>(port >> 8);
    uint8_t mac[6] = {};
    if (get_network_mac(mac)) {
        for (int i = 0; i < 6; ++i) guid_head[2 + i] = mac[5 - i];
    } else {
        // No socket: a digest of time readings stands for the address.
        char text[96];
        const long now = static_cast<long>(std::time(nullptr));
        const int n = std::snprintf(text, sizeof text, "node:%08lx:%08lx:%08lx:%08lx", now,
                                    static_cast<long>(clock()) + std::rand(), static_cast<long>(clock()) + std::rand(),
                                    static_cast<long>(clock()) + std::rand());
        uint8_t digest[16];
        str_md5(reinterpret_cast<const uint8_t*>(text), static_cast<uint32_t>(n), digest);
        std::memcpy(guid_head + 2, digest, 6);
    }
    guid_count = static_cast<uint32_t>(std::rand());
    clear_used_oids();
}

void init_id_xlog() { register_xlog_type(X_REC_ID, "XRecID", redo_rec_id); }

int64_t alloc_rec_id() {
    std::lock_guard<std::mutex> g(gen_id_spin);
    uint64_t v;
    {
        CtlEdit e;
        v = ++e->rec_id;
    }
    uint8_t rec[REC_ID_ITEM_LEN];
    xlog_set_header(rec, X_REC_ID, 0);
    std::memcpy(rec + XLOG_HDR_SIZE, &v, sizeof v);
    // Before the log is open nothing is logged: the control file keeps it.
    if (reg_redo_item(rec, REC_ID_ITEM_LEN) == 0) save_ctl();
    return static_cast<int64_t>(v);
}

int redo_rec_id(const uint8_t* rec, uint32_t len) {
    if (len < REC_ID_ITEM_LEN) return 0;
    uint64_t v;
    std::memcpy(&v, rec + XLOG_HDR_SIZE, sizeof v);
    // A control file saved after this record already counts past it.
    CtlEdit e;
    if (v > e->rec_id) e->rec_id = v;
    return 1;
}

int32_t alloc_db_id() {
    std::lock_guard<std::mutex> g(gen_id_spin);
    uint32_t id;
    {
        CtlEdit e;
        id = e->next_db_id < 2 ? 2 : e->next_db_id;
        e->next_db_id = id + 1;
    }
    save_ctl();
    return static_cast<int32_t>(id);
}

// An object id past LAST_KEYED_ID would give its columns ids that name
// other objects' columns.
int32_t alloc_oid(int32_t db) {
    const std::optional<int32_t> id = alloc_counted(db, "MAX_OBJ_ID", FIRST_OBJ_ID, LAST_KEYED_ID);
    if (!id) rk_throw(LV_ERROR, ERR_OBJ_ID_FULL);
    return *id;
}
int32_t alloc_pack_id(int32_t db) {
    const std::optional<int32_t> id = alloc_counted(db, "MAX_PACK_ID", FIRST_PACK_ID, LAST_PACK_ID);
    if (!id) rk_throw(LV_ERROR, ERR_PACK_ID_FULL);
    return *id;
}
int32_t alloc_uid(int32_t db) {
    const std::optional<int32_t> id = alloc_counted(db, "MAX_USER_ID", INT32_MIN, INT32_MAX - 1);
    if (!id) rk_throw(LV_ERROR, ERR_PACK_ID_FULL);
    return *id;
}

int32_t alloc_temp_oid(int32_t db) {
    std::lock_guard<std::mutex> g(gen_id_spin);
    uint32_t v = temp_oid_gen;
    // Every one of the 2^30 ids in use by db would loop forever: refuse.
    for (uint32_t tried = 0; find_used(db, v); v = next_temp(v))
        if (++tried == 0x40000000u) rk_throw(LV_ERROR, ERR_MEM_ALLOC);
    auto* u = static_cast<UsedOid*>(mc_alloc0(as_ctx(&cata_mem), sizeof(UsedOid)));
    u->db = db;
    u->id = v;
    UsedOid*& head = used_oids[oid_bucket(db, v)];
    u->next = head;
    head = u;
    temp_oid_gen = next_temp(v);
    return static_cast<int32_t>(v);
}

void release_temp_oid(int32_t db, int32_t id) {
    std::lock_guard<std::mutex> g(gen_id_spin);
    const uint32_t v = static_cast<uint32_t>(id);
    for (UsedOid** p = &used_oids[oid_bucket(db, v)]; *p; p = &(*p)->next) {
        if ((*p)->db == db && (*p)->id == v) {
            UsedOid* u = *p;
            *p = u->next;
            mc_free_owned(u);
            return;
        }
    }
}

void alloc_guid(uint8_t out[16]) {
    std::lock_guard<std::mutex> g(gen_id_spin);
    ++guid_count;
    const uint64_t v = (static_cast<uint64_t>(std::time(nullptr)) << 32) | guid_count;
    for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
    std::memcpy(out + 8, guid_head, 8);
}

}  // namespace zv::catalog
