// The directory geometry and the cache of global store records. The cache
// has one partition per master group (256 at most), each a mutex and a
// table of pages of 1024 records indexed by record index div 1024. Pages
// come zeroed from cata_mem and are never freed; an entry is present when
// its GSTO_NO and STORE_NUM are not 0. Each thread keeps a copy of the
// entry it read last, good until any entry changes.
#include <atomic>
#include <cstring>
#include <ctime>
#include <pthread.h>

#include "access/gstore/gstore_int.h"
#include "access/gstore/gstore_node.h"
#include "runtime/guard.h"
#include "runtime/mem.h"
#include "runtime/zv_assert.h"
#include "storage/page/blk.h"
#include "storage/space/space.h"

namespace zv::access {

namespace {

constexpr uint32_t PARTS = 256;
constexpr uint32_t PAGE_RECS = 1024;
constexpr uint32_t DIR_HDR = 8;

struct Partition {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    uint32_t page_count = 0;
    GStore** pages = nullptr;
};

Partition parts[PARTS];

bool present(const GStore* e) { return e->gsto_no != 0 && gsto_store_num(*e) != 0; }

// The entry of g when its page exists; the partition's mutex held.
GStore* entry_of(Partition& p, uint32_t g) {
    const uint32_t r = gsto_index(g), page = r / PAGE_RECS;
    if (page >= p.page_count || !p.pages[page]) return nullptr;
    return &p.pages[page][r % PAGE_RECS];
}

// The entry of g, making its page and growing the table as needed.
GStore* make_entry(Partition& p, uint32_t g) {
    ZV_ASSERT(mutex_held(&p.mutex));
    const uint32_t r = gsto_index(g), page = r / PAGE_RECS;
    MemCtx* mem = as_ctx(&cata_mem);
    if (page >= p.page_count) {
        const uint32_t size = (page / PAGE_RECS + 1) * PAGE_RECS;
        auto* tab = static_cast<GStore**>(mc_alloc0(mem, size * sizeof(GStore*)));
        if (p.page_count) std::memcpy(tab, p.pages, p.page_count * sizeof(GStore*));
        // The old table stays in cata_mem: nobody holds it past the mutex.
        p.pages = tab;
        p.page_count = size;
    }
    if (!p.pages[page]) p.pages[page] = static_cast<GStore*>(mc_alloc0(mem, PAGE_RECS * sizeof(GStore)));
    return &p.pages[page][r % PAGE_RECS];
}

Partition& part_of(uint32_t g) { return parts[gsto_group(g) % PARTS]; }

// Moves after every change of a cached entry (under its partition's
// mutex): a thread's last read of an entry still holds while it has not
// moved, so a run of reads of one record (the last member of a table's
// chain, for each inserted row) takes no mutex.
std::atomic<uint64_t> cache_gen{1};

void entries_changed() { cache_gen.fetch_add(1, std::memory_order_release); }

// The entry this thread read last, and the generation it read it in.
struct LastRead {
    uint64_t gen = 0;
    GStore rec{};
};
thread_local LastRead last_read;

}  // namespace

uint64_t gsto_cache_gen() { return cache_gen.load(std::memory_order_acquire); }

uint32_t gsto_group(uint32_t g) { return (g - 1) % gsto_master_num(); }
uint32_t obj_group(uint32_t obj_id) { return (obj_id - 1) % gsto_master_num(); }
uint32_t gsto_index(uint32_t g) { return (g - 1) / gsto_master_num(); }
uint32_t gsto_number(uint32_t group, uint32_t index) { return index * gsto_master_num() + group + 1; }
uint32_t gsto_recs_per_blk() { return (blk_size() - DIR_HDR) / sizeof(GStore); }
uint32_t gsto_rec_blk(uint32_t index) { return index / gsto_recs_per_blk(); }
uint32_t gsto_rec_off(uint32_t index) {
    return DIR_HDR + static_cast<uint32_t>(sizeof(GStore)) * (index % gsto_recs_per_blk());
}

Tablespace* gsto_space(uint32_t group) {
    Tablespace* s = get_tablespace(group + 1);
    return s && s->kind == SPACE_MASTER ? s : nullptr;
}

uint64_t gsto_space_recs(const Tablespace* space) {
    return static_cast<uint64_t>(space->unit_num) * blks_per_unit() * gsto_recs_per_blk();
}

void init_gstore_mgr() {
    for (Partition& p : parts) {
        MutexGuard g(&p.mutex);
        for (uint32_t i = 0; i < p.page_count; ++i)
            if (p.pages[i]) std::memset(static_cast<void*>(p.pages[i]), 0, PAGE_RECS * sizeof(GStore));
        entries_changed();
    }
    const uint64_t now = static_cast<uint64_t>(std::time(nullptr));
    seed_gsto_random(static_cast<uint32_t>(now >> 32) + static_cast<uint32_t>(now));
}

bool cache_set_gstore(const GStore& rec) {
    if (rec.gsto_no == 0) return false;
    Partition& p = part_of(rec.gsto_no);
    MutexGuard g(&p.mutex);
    GStore* e = make_entry(p, rec.gsto_no);
    if (present(e) && !gsto_not_older(rec.lsn, e->lsn)) return false;
    std::memcpy(static_cast<void*>(e), &rec, sizeof rec);
    entries_changed();
    return true;
}

void cache_update_gstore(const GStore& rec) {
    if (rec.gsto_no == 0) return;
    Partition& p = part_of(rec.gsto_no);
    MutexGuard g(&p.mutex);
    GStore* e = entry_of(p, rec.gsto_no);
    if (e && present(e)) {
        std::memcpy(static_cast<void*>(e), &rec, sizeof rec);
        entries_changed();
    }
}

void cache_remove_gstore(uint32_t g) {
    if (g == 0) return;
    Partition& p = part_of(g);
    MutexGuard m(&p.mutex);
    if (GStore* e = entry_of(p, g)) {
        std::memset(static_cast<void*>(e), 0, sizeof *e);
        entries_changed();
    }
}

void cache_remove_gstores(uint32_t first) {
    GStore rec;
    // A chain never has more members than numbers exist: a longer walk loops.
    for (uint64_t steps = 0; first != 0 && steps < UINT32_MAX && get_gstore(first, &rec); ++steps) {
        cache_remove_gstore(first);
        first = rec.next_no;
    }
}

bool cache_get_gstore(uint32_t g, GStore* out) {
    if (g == 0) return false;
    // Read before the entry: a change after this moves it again.
    const uint64_t gen = cache_gen.load(std::memory_order_acquire);
    LastRead& last = last_read;
    if (last.gen == gen && last.rec.gsto_no == g) {
        if (out) *out = last.rec;
        return true;
    }
    Partition& p = part_of(g);
    MutexGuard m(&p.mutex);
    GStore* e = entry_of(p, g);
    if (!e || !present(e)) return false;
    std::memcpy(static_cast<void*>(&last.rec), e, sizeof last.rec);
    last.gen = gen;
    if (out) *out = last.rec;
    return true;
}

void for_each_cached_gstore(void (*fn)(GStore& rec, void* arg), void* arg) {
    const uint32_t m = gsto_master_num();
    for (uint32_t k = 0; k < m && k < PARTS; ++k) {
        Partition& p = parts[k];
        for (uint32_t i = 0; i < p.page_count; ++i) {
            if (!p.pages[i]) continue;
            for (uint32_t s = 0; s < PAGE_RECS; ++s)
                if (present(&p.pages[i][s])) fn(p.pages[i][s], arg);
        }
    }
    entries_changed();
}

void cached_gstores(uint32_t group, bool copies_only, std::vector<GStore>& out) {
    if (group >= PARTS) return;
    Partition& p = parts[group];
    MutexGuard m(&p.mutex);
    for (uint32_t i = 0; i < p.page_count; ++i) {
        if (!p.pages[i]) continue;
        for (uint32_t s = 0; s < PAGE_RECS; ++s) {
            const GStore& e = p.pages[i][s];
            if (e.gsto_no != 0 && (!copies_only || gsto_store_num(e) != 0)) out.push_back(e);
        }
    }
}

}  // namespace zv::access
