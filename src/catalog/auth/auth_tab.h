// Internal to the security files: the partitioned table the security and
// audit caches are made of. A fixed count of partitions, each with its
// mutex and its bucket heads; new entries go at the head of their chain;
// a key's partition is key mod partitions, its bucket (key / partitions)
// mod buckets.
// Entries (E with an E* next) live on the C++ heap: they are removed one by
// one, so a context that frees only as a whole would keep each removed one.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "catalog/ns.h"

namespace zv::catalog {

template <class E>
struct AuthTab {
    struct Parti {
        std::mutex mutex;
        std::vector<E*> heads;
    };
    uint32_t partis = 0;
    uint32_t buckets = 0;
    std::unique_ptr<Parti[]> parts;

    ~AuthTab() { clear(); }

    void build(int32_t bucket_num, int32_t parti_num) {
        clear();
        partis = static_cast<uint32_t>(std::clamp(parti_num, 1, 64));
        buckets = static_cast<uint32_t>(std::max(bucket_num, 1));
        parts = std::make_unique<Parti[]>(partis);
        for (uint32_t i = 0; i < partis; ++i) parts[i].heads.assign(buckets, nullptr);
    }
    void clear() {
        for (uint32_t i = 0; i < partis; ++i)
            for (E*& h : parts[i].heads)
                while (h) {
                    E* e = h;
                    h = e->next;
                    delete e;
                }
    }
    Parti& parti_of(uint32_t key) { return parts[key % partis]; }
    // The quotient picks the bucket: key mod buckets would share its low
    // bits with the partition and leave most buckets of a partition unused.
    E*& head_of(Parti& p, uint32_t key) { return p.heads[(key / partis) % buckets]; }

    // The link that points at the first entry of key's chain for which
    // match is true, or at the chain's null end. Caller holds the partition.
    template <class M>
    E** find_link(Parti& p, uint32_t key, M match) {
        E** link = &head_of(p, key);
        while (*link && !match(**link)) link = &(*link)->next;
        return link;
    }
    // Unlinks and frees, partition by partition, every entry drop selects.
    template <class D>
    void remove_where(D drop) {
        for (uint32_t i = 0; i < partis; ++i) {
            std::lock_guard<std::mutex> g(parts[i].mutex);
            for (E*& h : parts[i].heads)
                for (E** link = &h; *link;) {
                    if (drop(**link)) {
                        E* e = *link;
                        *link = e->next;
                        delete e;
                    } else {
                        link = &(*link)->next;
                    }
                }
        }
    }
    uint32_t longest_chain() {
        uint32_t most = 0;
        for (uint32_t i = 0; i < partis; ++i) {
            std::lock_guard<std::mutex> g(parts[i].mutex);
            for (E* h : parts[i].heads) {
                uint32_t n = 0;
                for (E* e = h; e; e = e->next) ++n;
                most = std::max(most, n);
            }
        }
        return most;
    }
    uint32_t count() {
        uint32_t n = 0;
        for (uint32_t i = 0; i < partis; ++i) {
            std::lock_guard<std::mutex> g(parts[i].mutex);
            for (E* h : parts[i].heads)
                for (E* e = h; e; e = e->next) ++n;
        }
        return n;
    }
};

}  // namespace zv::catalog
