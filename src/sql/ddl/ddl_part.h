// The partitioning clause of CREATE TABLE and the partition values of
// ALTER TABLE ... ADD PARTITION, read from the statement records: the
// checks of keys and bounds, names for unnamed partitions, bounds sorted
// into partition order, and their stored texts. Also the evaluator of
// stored bound texts that the catalog calls while it loads a table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sql/ns.h"
#include "types/type_var.h"

namespace zv::runtime { struct List; }
namespace zv::catalog { struct PartiDef; }
namespace zv::sql::nodes { struct PartiProp; }

namespace zv::sql {

struct DdlColumn;
struct DdlTable;

// Fills d's partition fields from the clauses (d's columns read already).
// Errors: ERR_PARTI_KEY_WRONG (a key that is no column, cannot be compared,
// or more than 32 keys), ERR_PARTI_KEY_NUM (values per bound),
// ERR_PARTI_NOT_CONST, ERR_PARTI_VAL_TYPE, ERR_PARTI_NAME_USED,
// ERR_PARTI_VAL_REPEAT, ERR_PARTI_INTERVAL; subpartitions are
// ERR_NO_SUPPORT once their clauses check out.
void process_partitioning(const PartiProp* p, const PartiProp* sub, DdlTable* d);

// The GLOBAL PARTITION BY clause p of a new index (and its subpartitioning
// clause sub, or null) against the table's columns cols and the index's
// key columns keys: a unique index's keys must begin with the clauses' key
// columns (ERR_PARTI_KEY_NOT_IDX), a hash clause takes no subpartitions
// (ERR_HASH_SUBPARTI), then the clause is checked as a table's
// partitioning is (its interval, when given, as well, but not kept), its
// unnamed partitions named IDX_PART1, IDX_PART2, ...; the subpartitioning
// clause likewise, its unnamed subpartitions named IDX_SUBPART1, ...: a
// name used twice is ERR_SUBPARTI_NAME_USED, repeated bounds are
// ERR_PARTI_VAL_REPEAT, more than MAX_SUBPARTIS is ERR_NO_SUPPORT.
// Returns the index's partitions and subpartitions, each in their order.
PartiDef check_index_partitioning(const PartiProp* p, const PartiProp* sub, const std::vector<DdlColumn>& cols,
                                  const std::vector<std::string>& keys, bool unique);

// One new bound: its values converted to the key columns' types (types and
// mods per key) and its stored text. A count that is not the key count is
// ERR_PARTI_VAL_NUM for an added partition, else ERR_PARTI_KEY_NUM; then
// ERR_PARTI_NOT_CONST, ERR_PARTI_VAL_TYPE.
struct PartiBound {
    std::vector<ZVVar> vals;
    std::string text;
};
PartiBound read_parti_bound(List* values, const std::vector<const TType*>& types, const std::vector<int32_t>& mods,
                            bool added);

// The catalog's evaluator of bound texts (PartiOps::eval_bound).
void eval_parti_bound(const char* text, int n, const TType* const* types, const int32_t* mods, ZVVar* out);

// ALTER TABLE on a partitioned table (ddl_part_alter.cpp), inside the
// ALTER frame. ADD PARTITION: first the checks before its values are read
// (ERR_PARTI_KIND unless kind, 1 VALUES LESS THAN or 2 VALUES, is the
// table's partitioning; ERR_PARTI_NAME_USED), giving the key columns'
// types and modifiers; then the partition itself (ERR_PARTI_OVERLAP when
// an existing partition takes its values, or a range table's last bound is
// not below them), placed last for range and in value order for list,
// empty (with an empty partition of each local index). DROP PARTITION drops the partition's rows with it
// (ERR_PARTI_NO_EXIST, ERR_PARTI_LAST for the only one, ERR_PARTI_KIND
// for a hash partition); TRUNCATE
// PARTITION empties it. A local index's partition goes or is emptied with
// the table's; global indexes, which hold entries of every partition, are
// rebuilt.
struct AlterTarget;
struct PartiKeyTypes {
    std::vector<const TType*> types;
    std::vector<int32_t> mods;
};
PartiKeyTypes alter_parti_keys(const AlterTarget& a, int32_t kind, const char* name);
void alter_add_parti(AlterTarget& a, const char* name, const PartiBound& b);
void alter_drop_parti(AlterTarget& a, const char* name);
void alter_trunc_parti(AlterTarget& a, const char* name);
// SET PARTITION name ONLINE or OFFLINE: ERR_TAB_NOT_PARTI for a table
// without partitions; taking one offline while objects depend on the
// table is ERR_TAB_DEPEND. A name the table does not have changes nothing.
// An offline partition is skipped by scans and refuses new rows.
void alter_parti_online(AlterTarget& a, const char* name, bool online);

}  // namespace zv::sql
