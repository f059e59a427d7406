// Partitions made by inserts and updates. A range-partitioned table with a span
// (INTERVAL n MONTH or n YEAR, over one DATE or DATETIME key) grows a new
// last partition when a row's key lies at or above the last bound: its
// bound is the last bound moved on by the smallest multiple of the span
// that passes the key (the day clamped to the month), so one partition
// covers any gap; it is named SYS_Pn (n the first number from the new
// partition count up that no partition uses), gets its stores (one per
// subpartition, for its rows and for each large-object column) and one
// empty partition per local index. The rows are written in the writing
// transaction, which takes the table's X lock for it and keeps it to its
// end; a rollback drops the partition with the rest and closes the cached
// table. The cached table grows in place, so the plans that hold it stay
// valid.
#pragma once

#include "catalog/ns.h"

namespace zv::access { struct Record; }
namespace zv::access { struct Table; }

namespace zv::catalog {

// Makes the partition of rec's key when t grows by a span and no
// partition takes the key; nothing otherwise. A key that no span can
// reach (NULL, a last bound of MAXVALUES, a bound past the year 9999)
// gets nothing: routing the row then refuses it.
void add_interval_parti(const Table* t, const Record* rec);

}  // namespace zv::catalog
