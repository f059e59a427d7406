// The scan of an external table kept as delimited text. The file is a run
// of records, each ended by the row separator, of fields split at the
// column separator; there is no quoting: every byte between two
// separators belongs to its field. A record's fields fill the columns in
// order through str2var: an empty field is NULL, a field past the last
// column is ignored, and a column the record has no field for takes the
// table's missing-field value (NULL without one).
//
// A record that cannot be a row is put aside in the table's bad file
// (file_rejects.h) with its line number, and the scan goes on: one longer
// than TEXT_LINE_MAX bytes, one without a column separator in a table of
// more than one column, a field the column's type does not read, and a
// NULL in a NOT NULL column. The bytes after the last row separator are
// no row: they are put aside as discarded.
//
// The data file is checked and opened read-only at every begin
// (storage/file/user_file.h); a file that is not there raises
// ERR_EXT_FILE_NO_EXIST. The scan takes no lock. A cancelled request is
// seen at every record read, returned or not (ERR_ABORT after stop).
#pragma once

#include "exec/exec_scan.h"
#include "exec/scan/file_source.h"
#include "exec/scan/sep_match.h"

namespace zv::exec {

// The longest record, without its separator.
constexpr uint32_t TEXT_LINE_MAX = 262144;

class TextFileScan : public TabScan {
public:
    const FileSource* src;
    uint8_t row_shift[SEP_MAX];  // the row separator's shift table
    bool has_not_null = false;   // some column is NOT NULL

    TextFileScan(const FileSource* src, Eval** targets, int32_t target_count, Eval* filter, uint16_t step = 0,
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
    // The next record's bytes [*b, *e) in the reader's buffer, or false at
    // the end of the file. A record longer than TEXT_LINE_MAX is put aside
    // here, as is the unterminated rest at the end.
    bool read_record(char* state, const char** b, const char** e);
    // Reads the next record into the current row: true when there is one
    // that makes a row, false at the end of the file.
    bool next_row(char* state);
    // Fills the current row from record text [b, e); false (the record put
    // aside) when it makes no row.
    bool fill_row(char* state, const char* b, const char* e);
    // The missing-field value in column col's type, computed at its first
    // need in the scan; null when it is not of that type.
    const ZVVar* missing_value(char* state, int32_t col);
};

}  // namespace zv::exec
