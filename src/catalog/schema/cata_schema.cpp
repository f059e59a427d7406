// Schema lookups through the catalog cache, loading SYS_SCHEMAS rows.
#include "catalog/schema/cata_schema.h"

#include <cstring>

#include "catalog/cache/cata_cache.h"
#include "catalog/dict/cata_sys_open.h"
#include "catalog/scan/cata_scan.h"
#include "runtime/mem.h"
#include "runtime/zv_assert.h"
#include "types/charset/cs_convert.h"

namespace {

const CataTable* schemas_table() {
    const Table* t = get_sys_table(0, "SYS_SCHEMAS");
    ZV_ASSERT(t);
    return cata_table(t);
}

bool cached_or_loaded(int32_t db, int32_t id, Schema& out) {
    return cache_get_schema(db, id, out) || (load_schema(db, nullptr, id) && cache_get_schema(db, id, out));
}

}  // namespace

bool load_schema(int32_t db, const char* name, int32_t id) {
    const CataTable* t = schemas_table();
    ZVVar key{};
    CScan* c;
    if (name) {
        ConvText n = utf2dbs(name, nullptr, 0);
        SetStrVar(&key, n.text, static_cast<uint32_t>(n.len));
        c = new CScan(db, t, "SCHEMA_NAME", &key, false);
    } else {
        var_set<int32_t>(&key, id);
        c = new CScan(db, t, "SCHEMA_ID", &key, false);
    }
    Schema* s = nullptr;
    try {
        if (c->begin() && c->next()) {
            s = static_cast<Schema*>(mc_alloc0(as_ctx(&cata_mem), sizeof(Schema)));
            s->db_id = static_cast<uint32_t>(db);
            s->owner_id = static_cast<uint32_t>(get_field_i4(c, "USER_ID"));
            s->schema_id = static_cast<uint32_t>(get_field_i4(c, "SCHEMA_ID"));
            const char* stored = get_field_bin(c, "SCHEMA_NAME");
            const int32_t len = get_field_len(c, "SCHEMA_NAME");
            if (!stored || len <= 0 || len >= static_cast<int32_t>(sizeof s->name)) {
                mc_free_owned(s);
                s = nullptr;
                delete c;
                return false;
            }
            std::memcpy(s->name, stored, static_cast<size_t>(len));
        }
    } catch (...) {
        if (s) mc_free_owned(s);
        delete c;
        throw;
    }
    delete c;
    if (!s) return false;
    // Another thread may have cached it meanwhile: keep that one.
    if (!cache_add_schema(db, s->name, s)) mc_free_owned(s);
    return true;
}

int32_t get_schema_id(int32_t db, const char* name) {
    if (!name) return 0;
    Schema s{};
    if (cache_get_schema(db, name, s) || (load_schema(db, name, 0) && cache_get_schema(db, name, s)))
        return static_cast<int32_t>(s.schema_id);
    return 0;
}

char* get_schema_name(int32_t db, int32_t id) {
    Schema s{};
    return cached_or_loaded(db, id, s) ? mc_strdup(curr_mem(), s.name) : nullptr;
}

int32_t get_schema_owner(int32_t db, int32_t id) {
    Schema s{};
    return cached_or_loaded(db, id, s) ? static_cast<int32_t>(s.owner_id) : 0;
}

bool schema_exists(int32_t db, int32_t id) {
    Schema s{};
    return cached_or_loaded(db, id, s);
}
