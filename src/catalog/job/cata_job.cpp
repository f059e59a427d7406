// SYS_JOBS rows through the catalog cursor: reads copy a row out whole,
// changes rewrite only their columns. A row is reached at the position the
// job map gives (cata_job_map.h), checked by the keys sought; the map's
// entries are made and taken out here.
#include "catalog/job/cata_job.h"

#include <cstring>

#include "access/gstore/gstore.h"
#include "access/heap/heap_read.h"
#include "access/store/store.h"
#include "catalog/job/cata_job_map.h"
#include "catalog/table/cata_damage.h"
#include "catalog/dict/cata_sys_open.h"
#include "catalog/scan/cata_scan.h"
#include "runtime/mem.h"
#include "runtime/setup.h"
#include "runtime/zv_assert.h"
#include "types/charset/cs_convert.h"
#include "types/type_table.h"

namespace zv::catalog {

namespace {

const CataTable* jobs_table() {
    const Table* t = get_sys_table(0, "SYS_JOBS");
    ZV_ASSERT(t);
    return cata_table(t);
}

std::string text_of(CScan* c, const char* column) {
    char* s = get_field_str(c, column);
    std::string out = s ? s : "";
    if (s) mc_free_owned(s);
    return out;
}

JobRow read_job_row(CScan* c) {
    JobRow r;
    r.db_id = get_field_i4(c, "DB_ID");
    r.job_id = get_field_i4(c, "JOB_ID");
    r.user_id = get_field_i4(c, "USER_ID");
    r.param_num = get_field_i4(c, "JOB_PARAM_NUM");
    r.name = text_of(c, "JOB_NAME");
    r.type = text_of(c, "JOB_TYPE");
    if (char* a = get_field_clob(c, "JOB_ACTION")) {
        r.action = a;
        mc_free_owned(a);
    }
    r.interval = text_of(c, "REPET_INTERVAL");
    r.state = text_of(c, "STATE");
    while (!r.state.empty() && r.state.back() == ' ') r.state.pop_back();
    r.comments = text_of(c, "COMMENTS");
    if (const char* p = get_field_bin(c, "JOB_PARAM")) r.param.assign(p, static_cast<size_t>(get_field_len(c, "JOB_PARAM")));
    r.begin_t = get_field_i8(c, "BEGIN_T");
    r.end_t = get_field_i8(c, "END_T");
    r.last_run_t = get_field_i8(c, "LAST_RUN_T");
    r.enable = get_field_bool(c, "ENABLE");
    r.auto_drop = get_field_bool(c, "AUTO_DROP");
    r.is_sys = get_field_bool(c, "IS_SYS");
    return r;
}

// A cursor on the row of (db, job), positioned on it; null without one.
CScanPtr job_cursor(int32_t db, int32_t job, bool update) {
    ensure_job_map(db);
    uint64_t pos = 0;
    if (!job_map_place(db, job, &pos)) return nullptr;
    ZVVar key{};
    var_set<int32_t>(&key, job);
    CScanPtr c(new CScan(db, jobs_table(), "JOB_ID", &key, update));
    c->at_position(pos);
    if (!c->begin() || !c->next()) return nullptr;
    return c;
}

// A cursor on the row of the job named name (in the database's character
// set), positioned on it; null without one. A name another transaction is
// changing is waited for by a locking cursor.
CScanPtr name_cursor(int32_t db, const char* name, size_t len, bool update) {
    ensure_job_map(db);
    for (const auto& [job, pos] : job_map_named(db, job_name_key(name, len))) {
        ZVVar key{};
        SetStrVar(&key, name, static_cast<uint32_t>(len));
        CScanPtr c(new CScan(db, jobs_table(), "JOB_NAME", &key, update));
        var_release(&key);
        c->at_position(pos);
        if (c->begin() && c->next()) return c;
    }
    return nullptr;
}

// Catalog names compare as the catalog's "=" on names does: of equal
// length, ASCII case folded under the catalog case rule.
int job_name_cmp(const void* a, int alen, const void* b, int blen) {
    if (alen != blen) return 1;
    const auto* x = static_cast<const unsigned char*>(a);
    const auto* y = static_cast<const unsigned char*>(b);
    for (int i = 0; i < alen; ++i) {
        unsigned char cx = x[i], cy = y[i];
        if (g_cata_fold_case) {
            if (cx >= 'a' && cx <= 'z') cx = static_cast<unsigned char>(cx - 'a' + 'A');
            if (cy >= 'a' && cy <= 'z') cy = static_cast<unsigned char>(cy - 'a' + 'A');
        }
        if (cx != cy) return 1;
    }
    return 0;
}

// Whether a row of db named name lives at one of the positions the map
// gives for the name's key, as the rows stand now, whatever the snapshot:
// a row another transaction is writing (inserting, deleting) is waited for
// and then looked at as that transaction left it, as a unique key is
// checked.
bool live_job_named(int32_t db, const char* name, size_t len, const std::string& key) {
    const CataTable* t = jobs_table();
    ZVVar db_key{};
    var_set<int32_t>(&db_key, db);
    const TType* int_type = type_by_id(TypeID::Integer);
    const HeapKeyPart parts[2] = {
        {static_cast<uint32_t>(get_field_no(t, "DB_ID")), reinterpret_cast<const uint8_t*>(var_data(&db_key)),
         var_len(&db_key), int_type ? int_type->cmp : nullptr},
        {static_cast<uint32_t>(get_field_no(t, "JOB_NAME")), reinterpret_cast<const uint8_t*>(name),
         static_cast<uint32_t>(len), job_name_cmp},
    };
    for (const auto& place : job_map_named(db, key)) {
        const uint64_t pos = place.second;
        uint16_t node = 0;
        uint32_t store = 0;
        get_major_info(rowpos_store(pos), &node, &store);
        if (node != store_node_id) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
        Store* s = get_store(store);
        if (!s) raise_cata_damage(t->tab.name, "a store of the table is missing");
        if (heap_check_ukey(s, &pos, 0, 1, parts, 2) > 0) return true;
    }
    return false;
}

}  // namespace

bool find_job_by_name(int32_t db, const char* name, JobRow* out) {
    ConvText n = utf2dbs(name, nullptr, 0);
    CScanPtr c = name_cursor(db, n.text, static_cast<size_t>(n.len), false);
    if (!c) return false;
    *out = read_job_row(c.get());
    return true;
}

bool find_job_by_id(int32_t db, int32_t job, JobRow* out) {
    CScanPtr c = job_cursor(db, job, false);
    if (!c) return false;
    *out = read_job_row(c.get());
    return true;
}

std::vector<JobRow> list_job_rows(int32_t db) {
    std::vector<JobRow> rows;
    CScanPtr c(new CScan(db, jobs_table(), nullptr, nullptr, false));
    if (c->begin())
        while (c->next()) rows.push_back(read_job_row(c.get()));
    return rows;
}

bool insert_job_row(const JobRow& row) {
    // The name is checked and the row inserted by one creator at a time;
    // a row of that name another transaction is writing is waited for.
    ensure_job_map(row.db_id);
    JobNameClaim claim(row.db_id, job_name_key(row.name.c_str(), row.name.size()));
    {
        ConvText n = utf2dbs(row.name.c_str(), nullptr, 0);
        if (live_job_named(row.db_id, n.text, static_cast<size_t>(n.len), claim.key)) return false;
    }
    const CataTable* t = jobs_table();
    Record* r = new_cata_row(t);
    set_field_i4(r, t, "DB_ID", row.db_id);
    set_field_i4(r, t, "JOB_ID", row.job_id);
    set_field_str(r, t, "JOB_NAME", row.name.c_str());
    set_field_i4(r, t, "USER_ID", row.user_id);
    set_field_str(r, t, "JOB_TYPE", row.type.c_str());
    set_field_i4(r, t, "JOB_PARAM_NUM", row.param_num);
    set_field_clob1(r, t, "JOB_ACTION", row.action.c_str());
    set_field_i8(r, t, "BEGIN_T", row.begin_t);
    set_field_i8(r, t, "END_T", row.end_t);
    set_field_str(r, t, "REPET_INTERVAL", row.interval.c_str());
    set_field_i8(r, t, "LAST_RUN_T", row.last_run_t);
    set_field_str(r, t, "STATE", row.state.c_str());
    set_field_bool(r, t, "ENABLE", row.enable);
    set_field_bool(r, t, "AUTO_DROP", row.auto_drop);
    set_field_bool(r, t, "IS_SYS", row.is_sys);
    if (!row.comments.empty()) set_field_str(r, t, "COMMENTS", row.comments.c_str());
    if (!row.param.empty()) set_field_data(r, t, "JOB_PARAM", row.param.data(), static_cast<int32_t>(row.param.size()));
    const RowId id = insert_table_row(&t->tab, r);
    note_job_inserted(row.db_id, row.job_id, claim.key, id.pos);
    return true;
}

bool delete_job_row(int32_t db, int32_t job) {
    CScanPtr c = job_cursor(db, job, true);
    if (!c) return false;
    const uint64_t pos = c->position();
    c->remove();
    note_job_deleted(db, job, pos);
    return true;
}

bool set_job_state(int32_t db, int32_t job, const char* state, int64_t last_run_t) {
    CScanPtr c = job_cursor(db, job, true);
    if (!c) return false;
    const CataTable* t = jobs_table();
    Record* r = new_cata_row(t);
    set_field_str(r, t, "STATE", state);
    if (last_run_t >= 0) set_field_i8(r, t, "LAST_RUN_T", last_run_t);
    c->update(r);
    return true;
}

bool set_job_enable_col(int32_t db, int32_t job, bool enable) {
    CScanPtr c = job_cursor(db, job, true);
    if (!c) return false;
    const CataTable* t = jobs_table();
    Record* r = new_cata_row(t);
    set_field_bool(r, t, "ENABLE", enable);
    c->update(r);
    return true;
}

bool update_job_cols(int32_t db, int32_t job, const JobRow& row, uint32_t cols) {
    CScanPtr c = job_cursor(db, job, true);
    if (!c) return false;
    const CataTable* t = jobs_table();
    Record* r = new_cata_row(t);
    if (cols & JOB_COL_BEGIN) set_field_i8(r, t, "BEGIN_T", row.begin_t);
    if (cols & JOB_COL_END) set_field_i8(r, t, "END_T", row.end_t);
    if (cols & JOB_COL_INTERVAL) set_field_str(r, t, "REPET_INTERVAL", row.interval.c_str());
    if (cols & JOB_COL_ACTION) set_field_clob1(r, t, "JOB_ACTION", row.action.c_str());
    if (cols & JOB_COL_TYPE) set_field_str(r, t, "JOB_TYPE", row.type.c_str());
    if (cols & JOB_COL_PARAM_NUM) set_field_i4(r, t, "JOB_PARAM_NUM", row.param_num);
    if (cols & JOB_COL_AUTO_DROP) set_field_bool(r, t, "AUTO_DROP", row.auto_drop);
    if (cols & JOB_COL_COMMENTS) set_field_str(r, t, "COMMENTS", row.comments.empty() ? nullptr : row.comments.c_str());
    if (cols & JOB_COL_PARAM)
        set_field_data(r, t, "JOB_PARAM", row.param.empty() ? nullptr : row.param.data(),
                       static_cast<int32_t>(row.param.size()));
    c->update(r);
    return true;
}

JobOwner job_owner_state(int32_t db, int32_t user_id) {
    if (user_id < 0) return JobOwner::OK;
    const Table* users = get_sys_table(0, "SYS_USERS");
    ZV_ASSERT(users);
    ZVVar key{};
    var_set<int32_t>(&key, user_id);
    CScanPtr c(new CScan(db, cata_table(users), "USER_ID", &key, false));
    if (!c->begin() || !c->next() || get_field_bool(c.get(), "IS_ROLE")) return JobOwner::GONE;
    return get_field_bool(c.get(), "LOCKED") ? JobOwner::LOCKED : JobOwner::OK;
}

}  // namespace zv::catalog
