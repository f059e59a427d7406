/*
 * Translates between label texts and 64-bit labels, and compares labels. str_to_label looks up
 * each name through named_id and sets the matching bits, while label_to_str scans the policy's
 * rows and picks those whose numbers are in the label. label_cmp works on the bits alone and reads
 * no rows.
 */
#include "catalog/auth/auth_label.h"

#include <cstring>

#include "catalog/auth/auth_rows.h"
#include "runtime/error.h"

namespace zv::catalog {

namespace {

// The number in column id_col of the row of table with PID = policy and
// NAME = name; -1 when none.
int16_t named_id(int32_t db, const char* table, const char* id_col, int32_t policy, const char* name) {
    // The cursor is keyed by name only, so rows of other policies with the same name turn up and
    // are passed over by the PID test.
    AuthCursor c(db, table, "NAME", name);
    while (c.next())
        if (get_field_i4(c, "PID") == policy) return static_cast<int16_t>(get_field_i4(c, id_col));
    return -1;
}

}  // namespace

int32_t get_policy_id(int32_t db, const char* name) {
    if (!name) return 0;
    AuthCursor c(db, "SYS_POLICIES", "POLICY_NAME", name);
    return c.next() ? get_field_i4(c, "POLICY_ID") : 0;
}

int16_t get_level_id(int32_t db, int32_t policy, const char* name) {
    return named_id(db, "SYS_LEVELS", "LID", policy, name);
}

int16_t get_cate_id(int32_t db, int32_t policy, const char* name) {
    return named_id(db, "SYS_CATEGORIES", "CID", policy, name);
}

uint64_t str_to_label(int32_t db, int32_t policy, const char* text) {
    const std::string all = text ? text : "";
    const size_t colon = all.find(':');
    const std::string level = all.substr(0, colon);
    const int16_t lid = get_level_id(db, policy, level.c_str());
    // A level numbered 0 or below is given to users only, never named in a text.
    if (lid <= 0) rk_throw(LV_ERROR, PLEVEL_NOT_EXIST, level.c_str());
    // The cast through uint16_t keeps the number within the top 16 bits. Level 3 with categories 0
    // and 2 ends as 0x0003000000000005.
    uint64_t label = static_cast<uint64_t>(static_cast<uint16_t>(lid)) << LABEL_LEVEL_SHIFT;
    if (colon == std::string::npos) return label;
    const std::string cats = all.substr(colon + 1);
    size_t pos = 0;
    while (pos < cats.size()) {
        size_t comma = cats.find(',', pos);
        if (comma == std::string::npos) comma = cats.size();
        const std::string name = cats.substr(pos, comma - pos);
        const int16_t cid = get_cate_id(db, policy, name.c_str());
        // An id of 48 or more would set a bit inside the level number.
        if (cid < 0 || cid >= LABEL_LEVEL_SHIFT) rk_throw(LV_ERROR, PCATA_NOT_EXIST, name.c_str());
        label |= uint64_t{1} << cid;
        pos = comma + 1;
    }
    return label;
}

bool label_to_str(int32_t db, int32_t policy, uint64_t label, std::string* out) {
    // Read back as signed, so a negative level number matches its row.
    const int16_t lid = static_cast<int16_t>(label >> LABEL_LEVEL_SHIFT);
    bool found = false;
    {
        AuthCursor c(db, "SYS_LEVELS", "PID", policy);
        while (!found && c.next())
            if (static_cast<int16_t>(get_field_i4(c, "LID")) == lid) {
                const char* n = get_field_str(c, "NAME");
                *out = n ? n : "";
                found = true;
            }
    }
    if (!found) return false;
    bool first = true;
    AuthCursor c(db, "SYS_CATEGORIES", "PID", policy);
    while (c.next()) {
        const int32_t cid = get_field_i4(c, "CID");
        // The range test comes first because shifting by a negative or too large count is
        // undefined.
        if (cid < 0 || cid >= LABEL_LEVEL_SHIFT || !(label & (uint64_t{1} << cid))) continue;
        const char* n = get_field_str(c, "NAME");
        // A name that would not fit is skipped, not the end of the list, so a shorter one later
        // may still be added.
        const size_t len = n ? std::strlen(n) : 0;
        // The text stays within the 2000 bytes a label text may take.
        if (out->size() + len >= 1998) continue;
        *out += first ? ':' : ',';
        *out += n ? n : "";
        first = false;
    }
    return true;
}

// Labels can be incomparable: at equal levels, category masks 1 and 2 give -1 in both directions,
// so this is no ordering for a sort.
int32_t label_cmp(uint64_t a, uint64_t b) {
    if (a == b) return 0;
    const auto level = [](uint64_t l) { return static_cast<int16_t>(l >> LABEL_LEVEL_SHIFT); };
    const uint64_t ca = a & LABEL_CATEGORY_BITS, cb = b & LABEL_CATEGORY_BITS;
    return level(a) >= level(b) && (ca & cb) == cb ? 1 : -1;
}

}  // namespace zv::catalog
