// Constraint upkeep: first the text tools (the identifier scanner of
// CHECK texts and the list rewriters), then the row walks of a dropped
// column, of a dropped key and of a renamed column.
#include "catalog/cons/cata_cons_maint.h"

#include <cstring>
#include <memory>
#include <vector>

#include "catalog/cache/cata_close.h"
#include "catalog/cons/cata_cons.h"
#include "catalog/dict/cata_sys_open.h"
#include "catalog/scan/cata_scan.h"
#include "catalog/table/cata_tab_def.h"
#include "runtime/zv_assert.h"

namespace zv::catalog {

namespace {

// The definition is fetched under database 0, whatever db the rows belong to; each_row gives the
// scan the real db separately.
const CataTable* cons_table() {
    const Table* t = get_sys_table(0, "SYS_CONSTRAINTS");
    ZV_ASSERT(t);
    return cata_table(t);
}

// Bytes from 0x80 up count as letters, which keeps a multi-byte UTF-8 character inside one
// identifier. The cast matters because plain char may be signed, and such bytes would then compare
// as negative.
bool ident_start(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}
bool ident_char(char c) { return ident_start(c) || (c >= '0' && c <= '9') || c == '$' || c == '#'; }

// Words of a condition that are never a plain column reference.
bool is_keyword(const std::string& w) {
    static const char* const words[] = {"AND", "OR", "NOT", "IS", "NULL", "IN", "BETWEEN", "LIKE", "ESCAPE",
                                        "TRUE", "FALSE", "CASE", "WHEN", "THEN", "ELSE", "END"};
    for (const char* k : words)
        if (w.size() == std::strlen(k)) {
            bool eq = true;
            // Clearing bit 0x20 folds ASCII lower case to upper, so "and" and "And" both match
            // "AND". Only letters can fold onto the capitals of the table.
            for (size_t i = 0; i < w.size() && eq; ++i) eq = (w[i] & ~0x20) == k[i];
            if (eq) return true;
        }
    return false;
}

// Walks a condition text and calls on_col(begin, end, name) for every
// identifier that names a column; the text between is left to the caller.
template <class F>
void scan_columns(const char* text, F on_col) {
    const char* p = text;
    while (*p) {
        const char* begin = p;
        std::string name;
        // A string literal is skipped whole, a doubled quote inside it not ending it: in 'it''s a'
        // neither word is taken for a column. An unterminated literal stops at the final NUL, not
        // beyond it.
        if (*p == '\'') {
            for (++p; *p; ++p)
                if (*p == '\'') {
                    if (p[1] != '\'') break;
                    ++p;
                }
            if (*p) ++p;
            continue;
        }
        // A quoted name is unescaped into name and bypasses the keyword test, so a column called
        // "END" is still reported.
        if (*p == '"') {
            for (++p; *p; ++p) {
                if (*p == '"') {
                    if (p[1] != '"') break;
                    ++p;
                }
                name += *p;
            }
            if (*p) ++p;
        } else if (ident_start(*p) && (p == text || !ident_char(p[-1]))) {
            while (ident_char(*p)) name += *p++;
            if (is_keyword(name)) continue;
        } else {
            // Letters directly after a digit also come here, because the previous character is an
            // identifier character: the e of 1e5 is passed over instead of being reported as a
            // column.
            ++p;
            continue;
        }
        // The end is fixed before the blanks are skipped, so a replacement keeps the spacing. The
        // look-ahead uses q alone: for t.a, t is dropped because of the dot, then a is scanned and
        // reported by itself.
        const char* end = p;
        const char* q = p;
        while (*q == ' ' || *q == '\t' || *q == '\n' || *q == '\r') ++q;
        // A function's name or a qualifier is no column.
        if (*q == '(' || *q == '.') continue;
        on_col(begin, end, name);
    }
}

// Applies fn(cursor) to every row of db keyed by col = id.
template <class F>
void each_row(int32_t db, const char* col, int32_t id, F fn) {
    // The scan gets the address of key, so key is declared first and outlives it.
    ZVVar key{};
    var_set<int32_t>(&key, id);
    CScanPtr c(new CScan(db, cons_table(), col, &key, true));
    // A scan that does not begin looks to callers like one without rows; have_fk_depend then
    // answers false.
    if (!c->begin()) return;
    while (c->next()) fn(c.get());
}

void set_define(CScan* c, const std::string& text) {
    const CataTable* t = cons_table();
    Record* r = new_cata_row(t);
    set_field_str(r, t, "DEFINE", text.c_str());
    c->update(r);
}

bool names_one(const std::vector<std::string>& names, const char* column) {
    for (const std::string& n : names)
        if (cata_name_eq(n.c_str(), column)) return true;
    return false;
}

// The referenced (second) list of a foreign-key text.
std::vector<std::string> referenced_list(const char* define) {
    int pos = 0;
    // This call is made for its effect on pos: with ("a")("x","y") it moves pos to 5, where the
    // second call reads x and y.
    key_names(define, &pos);
    return key_names(define, &pos);
}

// Whether the foreign key references one of the key's columns.
bool rests_on(const char* define, const std::vector<std::string>& key) {
    // One shared column is enough: a key on a, b is rested on by a foreign key that references b
    // alone.
    for (const std::string& r : referenced_list(define))
        if (names_one(key, r.c_str())) return true;
    return false;
}

// Writes names quoted and joined, new_name in place of old_name.
std::string renamed_list(const std::vector<std::string>& names, const char* old_name, const char* new_name) {
    std::vector<std::string> out;
    // Each name keeps its position, which matters because the two lists of a foreign key pair up
    // by order. A null old_name renames nothing.
    for (const std::string& n : names) out.emplace_back(old_name && cata_name_eq(n.c_str(), old_name) ? new_name : n);
    return key_text(out);
}

}  // namespace

bool check_refers(const char* text, const char* column) {
    bool found = false;
    scan_columns(text, [&](const char*, const char*, const std::string& n) {
        found = found || cata_name_eq(n.c_str(), column);
    });
    return found;
}

std::string rename_in_check(const char* text, const char* old_name, const char* new_name) {
    std::string out;
    // copied marks the first input character not yet written out. Renaming a to c in a > 0 AND b <
    // a gives "c" > 0 AND b < "c"; without a match, the final append returns the text unchanged.
    const char* copied = text;
    scan_columns(text, [&](const char* begin, const char* end, const std::string& n) {
        if (!cata_name_eq(n.c_str(), old_name)) return;
        out.append(copied, static_cast<size_t>(begin - copied));
        out += quote_name(new_name);
        copied = end;
    });
    out += copied;
    return out;
}

std::string replace_pk_str(const char* text, const char* old_name, const char* new_name) {
    const char* p = text;
    while (*p == ' ') ++p;
    // The parenthesis tells a foreign-key text from a plain key text. For ("a")("x") with a
    // renamed to b, pos ends at 5, the first list becomes ("b"), and ("x") is appended as it
    // stands.
    const bool opened = *p == '(';
    int pos = 0;
    const std::vector<std::string> names = key_names(text, &pos);
    std::string out = opened ? "(" : "";
    out += renamed_list(names, old_name, new_name);
    if (opened) {
        out += ')';
        out += text + pos;
    }
    return out;
}

std::string replace_fk_str(const char* text, const char* old_name, const char* new_name) {
    int pos = 0;
    key_names(text, &pos);
    // Everything up to the end of the first list is copied untouched, so a referencing column that
    // shares the old name is not renamed.
    std::string out(text, static_cast<size_t>(pos));
    out += '(';
    out += renamed_list(key_names(text, &pos), old_name, new_name);
    out += ')';
    return out;
}

void check_invalid_cons(int32_t db, int32_t table_id, const char* column) {
    const int32_t col_no = scan_get_field_no(db, table_id, column);
    each_row(db, "TABLE_ID", table_id, [&](CScan* c) {
        // The type letter is folded to upper case before it is compared.
        const char type = get_field_char(c, "CONS_TYPE") & ~0x20;
        const char* define = get_field_str(c, "DEFINE");
        if (!define) return;
        bool drop = false, clear_not_null = false;
        if (type == CONS_T_CHECK) {
            drop = check_refers(define, column);
        } else if (type == CONS_T_NOT_NULL) {
            const std::vector<std::string> n = key_names(define);
            drop = clear_not_null = n.size() == 1 && cata_name_eq(n[0].c_str(), column);
        } else if (type == CONS_T_PRIMARY || type == CONS_T_UNIQUE) {
            drop = names_one(key_names(define), column);
            // A dropped UNIQUE row leaves NOT_NULL alone, since uniqueness does not imply it,
            // unlike a primary key.
            clear_not_null = drop && type == CONS_T_PRIMARY;
        }
        // Foreign keys and other types match no branch above and are kept.
        if (!drop) return;
        c->remove();
        if (clear_not_null && col_no >= 0) set_field_not_null(db, table_id, col_no, false);
    });
}

bool have_fk_depend(int32_t db, int32_t table_id, const char* key) {
    const std::vector<std::string> names = key_names(key);
    bool found = false;
    each_row(db, "REF_TABLE_ID", table_id, [&](CScan* c) {
        // each_row has no early exit, so once found is set the remaining rows return here at once.
        if (found || get_field_char(c, "CONS_TYPE") != CONS_T_FOREIGN) return;
        const char* define = get_field_str(c, "DEFINE");
        found = define && rests_on(define, names);
    });
    return found;
}

void drop_fk_constraints(int32_t db, int32_t table_id, const char* key) {
    const std::vector<std::string> names = key_names(key);
    each_row(db, "REF_TABLE_ID", table_id, [&](CScan* c) {
        if (get_field_char(c, "CONS_TYPE") != CONS_T_FOREIGN) return;
        const char* define = get_field_str(c, "DEFINE");
        if (!define || !rests_on(define, names)) return;
        // Read before the row is removed, because both calls after the removal need the child's
        // id.
        const int32_t child = get_field_i4(c, "TABLE_ID");
        c->remove();
        undo_reg_open_obj(db, child);
        close_cached_obj(db, child);
    });
}

void update_cons_col_name(int32_t db, int32_t table_id, const char* old_name, const char* new_name) {
    each_row(db, "TABLE_ID", table_id, [&](CScan* c) {
        const char* define = get_field_str(c, "DEFINE");
        if (!define) return;
        const char type = get_field_char(c, "CONS_TYPE") & ~0x20;
        std::string text;
        if (type == CONS_T_CHECK) {
            text = rename_in_check(define, old_name, new_name);
        } else if (type == CONS_T_NOT_NULL) {
            const std::vector<std::string> n = key_names(define);
            // A NOT NULL text must hold exactly one name; with any other count the row is left as
            // it is.
            if (n.size() != 1 || !cata_name_eq(n[0].c_str(), old_name)) return;
            text = quote_name(new_name);
        } else if (type == CONS_T_PRIMARY || type == CONS_T_UNIQUE || type == CONS_T_FOREIGN) {
            text = replace_pk_str(define, old_name, new_name);
        } else {
            return;
        }
        // DEFINE is not the column the scan is keyed by, so rewriting it does not move the row
        // within the walk. Unchanged texts are not written.
        if (text != define) set_define(c, text);
    });
    // A foreign key from the table to itself is met by both walks: the first rewrites its
    // referencing list, this one its referenced list.
    each_row(db, "REF_TABLE_ID", table_id, [&](CScan* c) {
        const char* define = get_field_str(c, "DEFINE");
        if (!define || get_field_char(c, "CONS_TYPE") != CONS_T_FOREIGN) return;
        const std::string text = replace_fk_str(define, old_name, new_name);
        if (text != define) set_define(c, text);
    });
}

}  // namespace zv::catalog
