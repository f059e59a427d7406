// Internal to the table-level row operations: helpers shared by its files.
#pragma once

#include <cstdint>

#include "access/row/row_fmt.h"

struct Table;

// Subpartitions per partition (1 without subpartitions).
int subparti_count(const Table* t);
// Every cell of rec that is neither assigned nor non-NULL takes its value
// from the stored row image (stamp and packed row).
void fill_from_image(Record* rec, const uint8_t* image);
