// Reading the rows a virtual table's maker returns: the packed rows in list
// order and their cells by column number.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "access/row/row_fmt.h"
#include "catalog/dict/cata_systable.h"

using namespace zv::catalog;

// The list is a ring whose head carries no row: the walk starts at head->next and ends on coming
// back to head, so an empty list has head->next == head. The size limit stops the walk after 20001
// rows, should a damaged ring never lead back.
inline std::vector<const uint8_t*> rows_of(TmpRow* head) {
    std::vector<const uint8_t*> out;
    for (TmpRow* r = head->next; r != head && out.size() <= 20000; r = r->next) out.push_back(tmp_row_srow(r));
    return out;
}

// A cell of another length is a recorded failure and reads as 0. The bytes are copied out because
// a packed row need not align them.
inline int32_t int_at(const uint8_t* s, int col) {
    uint32_t len = 0;
    const uint8_t* p = srow_field(s, static_cast<uint32_t>(col), &len);
    int32_t v = 0;
    EXPECT_EQ(len, 4u) << "column " << col;
    if (len == 4) std::memcpy(&v, p, 4);
    return v;
}

// The length comes from the row, so no closing zero is needed; NULL is not told apart here.
inline std::string text_at(const uint8_t* s, int col) {
    uint32_t len = 0;
    const uint8_t* p = srow_field(s, static_cast<uint32_t>(col), &len);
    return std::string(reinterpret_cast<const char*>(p), len);
}

inline int64_t i8_at(const uint8_t* s, int col) {
    uint32_t len = 0;
    const uint8_t* p = srow_field(s, static_cast<uint32_t>(col), &len);
    int64_t v = 0;
    EXPECT_EQ(len, 8u) << "column " << col;
    if (len == 8) std::memcpy(&v, p, 8);
    return v;
}

inline bool bool_at(const uint8_t* s, int col) {
    uint32_t len = 0;
    const uint8_t* p = srow_field(s, static_cast<uint32_t>(col), &len);
    EXPECT_EQ(len, 1u) << "column " << col;
    return len == 1 && *p != 0;
}

// The column number of a virtual table's dictionary column.
inline int vt_col(const char* table, const char* col) {
    // An unknown table must not index sys_tab_defs, so it gives -1 and two recorded failures.
    const int pos = find_sys_tab_def(table);
    EXPECT_GE(pos, 0) << table;
    const int no = pos < 0 ? -1 : sys_col_no(sys_tab_defs[pos], col);
    EXPECT_GE(no, 0) << table << "." << col;
    return no;
}
