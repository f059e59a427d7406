#include "catalog/table/cata_tab_list.h"

#include <pthread.h>

#include "catalog/table/cata_table.h"
#include "runtime/guard.h"

namespace zv::catalog {

namespace {

pthread_mutex_t tables_mutex = PTHREAD_MUTEX_INITIALIZER;
// The circular list's head: only its two links are used.
CataTable opened_head{};

// Linked to itself on first use: an empty list.
void ensure_head() {
    if (!opened_head.next) opened_head.next = opened_head.prev = &opened_head;
}

}  // namespace

void add_opened_table(CataTable* t) {
    MutexGuard g(&tables_mutex);
    ensure_head();
    t->prev = opened_head.prev;
    t->next = &opened_head;
    opened_head.prev->next = t;
    opened_head.prev = t;
}

void remove_opened_table(CataTable* t) {
    MutexGuard g(&tables_mutex);
    if (!t->prev || !t->next) return;
    t->prev->next = t->next;
    t->next->prev = t->prev;
    t->prev = t->next = nullptr;
}

void opened_table_ids(std::vector<OpenedId>& out) {
    out.clear();
    MutexGuard g(&tables_mutex);
    ensure_head();
    for (CataTable* t = opened_head.next; t != &opened_head; t = t->next)
        out.push_back(OpenedId{static_cast<int32_t>(t->tab.db_id), static_cast<int32_t>(t->tab.id)});
}

}  // namespace zv::catalog
