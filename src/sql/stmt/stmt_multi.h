// UPDATE and DELETE over several tables: a join may deliver one row of a
// target table together with several rows of the others. The row is
// changed once, with the first of them; a second change would work on a
// version the statement itself replaced (deleting it again fails, and an
// update would drop its index entries twice).
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_set>

#include "sql/ns.h"
#include "access/row/row_fmt.h"

namespace zv::access { struct Table; }

namespace zv::sql {

class RowsSeen {
public:
    // Off, every row counts as new: a plan over one table delivers each
    // row once, and nothing is kept.
    explicit RowsSeen(bool on) {
        if (on) seen_.emplace();
    }
    // Whether the statement meets this row of t for the first time.
    bool first(const Table* t, RowId id) { return !seen_ || note(t, id); }

private:
    struct Key {
        const Table* t;
        RowPos pos;
        bool operator==(const Key&) const = default;
    };
    struct Hash {
        size_t operator()(const Key& k) const;
    };
    bool note(const Table* t, RowId id);
    // Made only when on: an UPDATE or DELETE by key, run again and again,
    // neither builds nor frees one.
    std::optional<std::unordered_set<Key, Hash>> seen_;
};

}  // namespace zv::sql
