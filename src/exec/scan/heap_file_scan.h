// The scan of an external table kept as a heap file (file type ROW): a
// run of records, each the packed row's length (u16, host order), the
// packed row (access/row/row_fmt.h) and the length again; a length of 0
// ends the file.
//
// Each record is checked before it is read: a packed row whose layout
// does not add up to its length, has more fields than the table has
// columns, holds a fixed-size value of the wrong size or a NULL in a NOT
// NULL column is put aside as rejected (file_rejects.h) and the scan goes
// on with the next record. A record cut short or whose trailer differs
// from its length ends the scan there, put aside too: what follows cannot
// be framed. A column the row has no field for reads as NULL.
//
// begin opens the file read-only (storage/file/user_file.h) and takes its
// name lock (mode IS, held to stop); a file that is not there gives no
// rows. A cancelled request is seen at every record read, returned or not
// (ERR_ABORT after stop).
#pragma once

#include "exec/exec_scan.h"
#include "exec/scan/file_source.h"

namespace zv::exec {

// The lock id of a file by its path: the name lock class with a hash of
// the path's bytes, ASCII letters taken as upper case.
uint64_t file_name_lock_id(const char* path);

class HeapFileScan : public TabScan {
public:
    const FileSource* src;

    HeapFileScan(const FileSource* src, Eval** targets, int32_t target_count, Eval* filter, uint16_t step = 0,
                 uint8_t side = 0);
    void init(char* state) override;
    bool begin(char* state) override;
    bool next(char* state) override;
    void stop(char* state) override;
    void clean(char* state) override;

private:
    struct Reader;
    struct Slice;
    Slice* slice(char* state) const;
    // The next record's packed row, checked, or null at the end.
    const uint8_t* next_record(char* state);
    // Why the packed row of n bytes cannot be read as a row; null when it can.
    const char* row_fault(const uint8_t* row, uint32_t n) const;
};

}  // namespace zv::exec
