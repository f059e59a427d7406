// The session's package instances: a chain in the session memory, with the
// instance used last kept at hand for the loops that read one variable
// over and over. Versions are process-wide counters, one per package ever
// used, never freed, so an instance may keep the address of its own.
#include "pl/package/pl_pack_state.h"

#include <atomic>
#include <mutex>
#include <unordered_map>

#include "pl/package/pl_pack.h"
#include "pl/run/pl_cell.h"
#include "pl/run/pl_exec.h"
#include "runtime/dbc.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "runtime/thd.h"

namespace zv::pl {

namespace {

struct PackInst {
    PackInst* next;
    int32_t db;
    int32_t id;
    const std::atomic<uint64_t>* version;
    uint64_t seen;  // the version it was made under
    int32_t count;
    ZVVar* cells;
};

// Allocated in the session memory and freed with it: nothing here needs a
// destructor.
struct PackState {
    MemCtx* mem;  // the instances and their values
    PackInst* live;
    PackInst* set_aside;
    PackInst* last;
};

std::mutex versions_mutex;
std::unordered_map<uint64_t, std::atomic<uint64_t>*> versions;

std::atomic<uint64_t>* version_of(int32_t db, int32_t id) {
    const uint64_t key = (static_cast<uint64_t>(static_cast<uint32_t>(db)) << 32) | static_cast<uint32_t>(id);
    std::lock_guard<std::mutex> g(versions_mutex);
    std::atomic<uint64_t>*& v = versions[key];
    if (!v) v = new std::atomic<uint64_t>(0);  // lives as long as the process
    return v;
}

PackState* session_state(bool make) {
    DBC* s = curr_thd()->session;
    if (!s || !s->mem) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    if (!s->packages && make) {
        auto* st = static_cast<PackState*>(mc_alloc0(s->mem, sizeof(PackState)));
        st->mem = as_ctx(create_bin_mem(s->mem, 4096, false));
        mem_set_name(st->mem, "package values");
        s->packages = st;
    }
    return static_cast<PackState*>(s->packages);
}

bool current(const PackInst* i) { return i->version->load(std::memory_order_acquire) == i->seen; }

void free_inst(PackState* st, PackInst* i) {
    for (int32_t k = 0; k < i->count; ++k) cell_clear(&i->cells[k]);
    mc_free(st->mem, i->cells);
    mc_free(st->mem, i);
}

void unlink(PackState* st, PackInst* i) {
    for (PackInst** p = &st->live; *p; p = &(*p)->next) {
        if (*p == i) {
            *p = i->next;
            break;
        }
    }
    if (st->last == i) st->last = nullptr;
    i->next = st->set_aside;
    st->set_aside = i;
}

// Makes the session's instance of package id and runs its initialisation.
PackInst* make_inst(PackState* st, int32_t db, int32_t id) {
    const StoredPack* p = open_package(db, id);
    if (!p) rk_throw(LV_ERROR, ERR_PACK_OPEN, id);
    auto* i = static_cast<PackInst*>(mc_alloc0(st->mem, sizeof(PackInst)));
    i->db = db;
    i->id = id;
    i->version = version_of(db, id);
    // Read under the package's lock: a change made before it was taken is
    // already counted.
    i->seen = i->version->load(std::memory_order_acquire);
    i->count = static_cast<int32_t>(p->vars.size());
    i->cells = static_cast<ZVVar*>(mc_alloc0(st->mem, static_cast<uint32_t>((i->count + 1) * sizeof(ZVVar))));
    for (int32_t k = 0; k < i->count; ++k) i->cells[k].cap = CAP_GLOBAL;
    i->next = st->live;
    st->live = i;
    if (!p->init) return i;
    // Under the owner's ids; the interpreter puts the caller's back on
    // every way out. A failed initialisation leaves no half-made state
    // behind: the next use runs it again.
    try {
        call_user_func(p->init, nullptr, 1);
    } catch (const RkError&) {
        unlink(st, i);
        throw;
    }
    return i;
}

}  // namespace

const ZVVar* peek_pack_var(const DBC* s, int32_t db, int32_t id, int32_t index) {
    const auto* st = static_cast<const PackState*>(s->packages);
    for (const PackInst* i = st ? st->live : nullptr; i; i = i->next)
        if (i->id == id && i->db == db) return current(i) && index < i->count ? &i->cells[index] : nullptr;
    return nullptr;
}

ZVVar* pack_var_cell(uint32_t addr) {
    const auto id = static_cast<int32_t>(addr >> 12);
    const auto index = static_cast<int32_t>(addr & 0xFFF);
    Thd* thd = curr_thd();
    const auto db = static_cast<int32_t>(thd->db_id);
    DBC* s = thd->session;
    auto* st = s ? static_cast<PackState*>(s->packages) : nullptr;
    if (st && st->last && st->last->id == id && st->last->db == db && current(st->last)) {
        if (index < st->last->count) return &st->last->cells[index];
        rk_throw(LV_ERROR, ERR_PACK_OPEN, id);
    }
    st = session_state(true);
    PackInst* found = nullptr;
    for (PackInst* i = st->live; i && !found; i = i->next)
        if (i->id == id && i->db == db) found = i;
    if (found && !current(found)) {
        unlink(st, found);
        found = nullptr;
    }
    if (!found) found = make_inst(st, db, id);
    st->last = found;
    if (index >= found->count) rk_throw(LV_ERROR, ERR_PACK_OPEN, id);
    return &found->cells[index];
}

MemCtx* pack_state_mem() { return session_state(true)->mem; }

void retire_pack_instances(int32_t db, int32_t id) { version_of(db, id)->fetch_add(1, std::memory_order_acq_rel); }

void end_pack_instances(DBC* s) {
    auto* st = static_cast<PackState*>(s->packages);
    if (!st) return;
    for (PackInst** list : {&st->live, &st->set_aside}) {
        while (PackInst* i = *list) {
            *list = i->next;
            free_inst(st, i);
        }
    }
    st->last = nullptr;
}

void pack_safe_point() {
    DBC* s = curr_thd()->session;
    auto* st = s ? static_cast<PackState*>(s->packages) : nullptr;
    if (!st) return;
    while (PackInst* i = st->set_aside) {
        st->set_aside = i->next;
        free_inst(st, i);
    }
}

}  // namespace zv::pl
