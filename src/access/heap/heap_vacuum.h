// Vacuum of heap stores: removing the rows whose delete every transaction
// sees, and giving their pages back to the store's free list.
#pragma once

#include <cstdint>

struct Store;

// Removes from a heap page (held X) every row that carries the deleted mark
// and a writer below limit, in ascending slot order, and rebuilds the
// free-slot chain from the free entries. Returns how many rows went. The
// caller logs the change (replay runs the same function).
int vacuum_page_rows(uint8_t* page, uint64_t limit);
