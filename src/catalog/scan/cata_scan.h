// The catalog cursor: CScan reads and changes the rows of one system table
// selected by equalities on named columns. It builds the expression nodes
// and the scan a planned SELECT would use and runs them with a state
// buffer of its own: a seek through the best catalog index of the table
// when its keys lead one (the index's lets searched for the key values,
// the rows fetched by position), else a sequential scan. Changes go
// through the table-level row operations, so catalog rows get the versions,
// index entries and log records of rows changed by SQL.
//
// Keys: DB_ID = db (when db >= 1) and column = value given to the
// constructor; add_key only filters. CHAR keys match as catalog names
// (cata_eq.h). A CHAR value sought through an index is folded to upper
// case where the table folds names, as the setters fold the name keys they
// store, so a name is found through its index whatever its case.
//
// A cursor with the update flag locks every row it returns and therefore
// reads sequentially (the catalog index seek fetches without locks). The
// cursor still records the index it would use (index()).
//
// A cursor told a row position (at_position, before begin) reads only the
// row there, through the keys' filter, with the fetch cursor of the index
// scans, which also locks the row for a cursor with the update flag: a
// caller that remembers where a row lives (a row keeps its position for
// life) reaches it without a scan, and a position whose row is gone or
// holds another row yields nothing.
//
// Calling order: CScanPtr c(new CScan(...)), optionally add_key, begin,
// then next until it answers false, reading each row with the getters and,
// with the update flag, update or remove at most once per row. The
// CScanPtr frees the cursor when the operation ends, by return or by an
// error; nobody deletes one by hand. A cursor belongs to the thread that made it and lives within one catalog
// operation. Its memory is a LinkMem made from the thread's current
// context.
//
// Errors: a column the table does not have is ERR_SYS_FIELD_NO_EXIST
// (constructor, add_key, getters) or SYS_COL_NOFOUND at
// level 29 (setters). A system store that cannot be found is catalog
// damage (ERR_CATA_DAMAGED, with a trace line). Errors of the scan and of
// the row operations pass through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "access/row/row_fmt.h"
#include "catalog/table/cata_table.h"

namespace zv::exec { class Scan; }
namespace zv::exec { struct Eval; }
namespace zv::runtime { struct LinkMem; }

namespace zv::catalog {

struct CataIndex;

// How a begun cursor reads.
enum class CScanKind : uint8_t { None, Seq, Index, Position };

class CScan {
public:
    static void* operator new(size_t size);
    static void operator delete(void* p);

    CScan(int32_t db, const CataTable* t, const char* column, const ZVVar* value, bool update);
    ~CScan();
    CScan(const CScan&) = delete;
    CScan& operator=(const CScan&) = delete;

    void add_key(const char* column, const ZVVar* value);
    // Reads the row at position pos only (see above); before begin.
    void at_position(uint64_t pos);
    bool begin();
    bool next();
    // Replaces the current row: a NULL cell not marked assigned keeps the
    // current value. Raises ERR_EMP_TUP without a current row.
    void update(Record* row);
    // Deletes the current row; nothing without one.
    void remove();

    const CataTable* table() const { return table_; }
    // The chosen catalog index (none: null) and how many of its leading
    // key columns the seek uses.
    const CataIndex* index() const { return index_; }
    uint32_t index_key_count() const { return idx_key_num_; }
    // How begin made the scan.
    CScanKind scan_kind() const { return kind_; }

    // The current row's cell of column n (the table's columns, then ROWID
    // and ROWVER); null without a current row.
    const ZVVar* cell(int n) const;
    // The column's number, or ERR_SYS_FIELD_NO_EXIST.
    int column_or_raise(const char* column) const;
    // The current row's position (its ROWID's); 0 without a current row.
    uint64_t position() const { return current_rowid().pos; }

private:
    struct KeyVal {
        int32_t col;
        ZVVar value;
    };
    static constexpr int MAX_KEYS = 2;

    void add_filter(int col, const ZVVar* value);
    void choose_index();
    Scan* make_scan();
    Scan* make_index_scan();
    Scan* make_position_scan();
    RowId current_rowid() const;
    Record* copy_current_row();

    MemCtx* mem_ = nullptr;
    LinkMem* link_ = nullptr;
    const CataTable* table_ = nullptr;
    const CataIndex* index_ = nullptr;
    uint32_t idx_key_num_ = 0;
    int key_num_ = 0;
    KeyVal keys_[MAX_KEYS] = {};
    uint32_t value_num_ = 0;
    Eval** values_ = nullptr;
    Eval* filter_ = nullptr;
    Scan* scan_ = nullptr;
    uint32_t state_size_ = 0;
    char* state_ = nullptr;
    bool update_ = false;
    bool positioned_ = false;
    bool at_pos_ = false;
    std::vector<uint64_t> positions_;  // the position told, for the fetch cursor
    CScanKind kind_ = CScanKind::None;
};

// The owner of a cursor.
using CScanPtr = std::unique_ptr<CScan>;

// --- Getters (cata_scan_field.cpp): the named column of the current row.
// NULL reads as 0, false or null text; cata_test_null tells them apart.
bool get_field_bool(CScan* c, const char* column);
int8_t get_field_i1(CScan* c, const char* column);
int16_t get_field_i2(CScan* c, const char* column);
int32_t get_field_i4(CScan* c, const char* column);
int32_t get_field_oid(CScan* c, const char* column);
int64_t get_field_i8(CScan* c, const char* column);
float get_field_r4(CScan* c, const char* column);
double get_field_r8(CScan* c, const char* column);
char get_field_char(CScan* c, const char* column);
// A copy with a NUL added, in the caller's current context; null for NULL.
char* get_field_str(CScan* c, const char* column);
// The bytes inside the current row, valid until the cursor moves.
const char* get_field_bin(CScan* c, const char* column);
// The whole large object as text with a NUL, in the caller's current
// context; null for NULL.
char* get_field_clob(CScan* c, const char* column);
int32_t get_field_len(CScan* c, const char* column);
bool cata_test_null(CScan* c, const char* column);

// --- Setters (cata_scan_field.cpp): write the named column of a row image
// of table t (one cell per column, all NULL at first) and mark it
// assigned. A text for a CHAR key column of one of the table's indexes is
// folded to upper case where the table folds names.
void set_field_bool(Record* row, const CataTable* t, const char* column, int8_t v);
void set_field_i1(Record* row, const CataTable* t, const char* column, int8_t v);
void set_field_i2(Record* row, const CataTable* t, const char* column, int16_t v);
void set_field_i4(Record* row, const CataTable* t, const char* column, int32_t v);
void set_field_oid(Record* row, const CataTable* t, const char* column, int32_t v);
void set_field_i8(Record* row, const CataTable* t, const char* column, int64_t v);
void set_field_r4(Record* row, const CataTable* t, const char* column, float v);
void set_field_r8(Record* row, const CataTable* t, const char* column, double v);
// No text: NULL (assigned). Longer texts are copied into the current
// context; the cell owns the copy.
void set_field_str(Record* row, const CataTable* t, const char* column, const char* text);
// As set_field_str, the text first converted from the database character
// set to UTF-8 when the session's client set differs from it.
void set_field_dbstr(Record* row, const CataTable* t, const char* column, const char* text);
// Up to 8 bytes inline; longer ones by reference (they must outlive the
// write), but for an indexed name, which is copied and folded as
// set_field_str does. No bytes or length 0: NULL.
void set_field_data(Record* row, const CataTable* t, const char* column, const void* bytes, int32_t len);
// An in-memory large object of the text converted from the session's
// client set to UTF-8 (set_field_clob), or referring to the text itself
// (set_field_clob1). No text: NULL.
void set_field_clob(Record* row, const CataTable* t, const char* column, const char* text);
void set_field_clob1(Record* row, const CataTable* t, const char* column, const char* text);

// A row image of t: one NULL cell per column, in the current context.
Record* new_cata_row(const CataTable* t);

}  // namespace zv::catalog
