// The partitioning clause of CREATE TABLE and the partition values of
// ALTER TABLE ... ADD PARTITION, read from the statement records: the
// checks of keys and bounds, names for unnamed partitions, bounds sorted
// into partition order, and their stored texts. Also the evaluator of
// stored bound texts that the catalog calls while it loads a table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "types/type_var.h"

struct DdlTable;
struct List;
struct PartiProp;

// Fills d's partition fields from the clauses (d's columns read already).
// Errors: ERR_PARTI_KEY_WRONG (a key that is no column, cannot be compared,
// or more than 32 keys), ERR_PARTI_KEY_NUM (values per bound),
// ERR_PARTI_NOT_CONST, ERR_PARTI_VAL_TYPE, ERR_PARTI_NAME_USED,
// ERR_PARTI_VAL_REPEAT, ERR_PARTI_INTERVAL; interval partitioning and
// subpartitions are ERR_NO_SUPPORT once their clauses check out.
void process_partitioning(const PartiProp* p, const PartiProp* sub, DdlTable* d);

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
// empty. DROP PARTITION drops the partition's rows with it
// (ERR_PARTI_NO_EXIST, ERR_PARTI_LAST for the only one, ERR_PARTI_KIND
// for a hash partition); TRUNCATE
// PARTITION empties it. Both rebuild the table's indexes, which hold
// entries of every partition.
struct AlterTarget;
struct PartiKeyTypes {
    std::vector<const TType*> types;
    std::vector<int32_t> mods;
};
PartiKeyTypes alter_parti_keys(const AlterTarget& a, int32_t kind, const char* name);
void alter_add_parti(AlterTarget& a, const char* name, const PartiBound& b);
void alter_drop_parti(AlterTarget& a, const char* name);
void alter_trunc_parti(AlterTarget& a, const char* name);
