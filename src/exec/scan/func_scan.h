// The scan of a table function in FROM (TABLE(f(...))): the rows are the
// members of the collection the call returns. The call runs once per
// execution, at the first begin after init or stop; a begin while the
// collection is held (a join starting its inner side again for each outer
// row) starts over at the first member without calling again. stop frees
// the collection.
//
// A collection of single values gives one column: each member is shown in
// a record of one cell, by reference. A collection of records gives a
// column per field: the member's record itself is the current record. A
// NULL collection, an empty one, a deleted nested-table member and a NULL
// record member give no row. Errors of the call and of the collection pass
// through.
#pragma once

#include "exec/exec_scan.h"

namespace zv::exec {

class FuncTScan : public TabScan {
public:
    Eval* call;        // the function call
    bool objects;      // the members are records
    const char* text;  // the call as written, for EXPLAIN

    FuncTScan(Eval* call, bool objects, const char* text, Eval** targets, int32_t target_count, Eval* filter, uint16_t step = 0,
              uint8_t side = 0);
    void init(char* state) override;
    bool begin(char* state) override;
    bool next(char* state) override;
    void stop(char* state) override;
    void clean(char* state) override;

private:
    struct Slice;
    Slice* slice(char* state) const;
    bool end_rows(char* state);
    const Record* member_row(Slice* s, int32_t index) const;
};

}  // namespace zv::exec
