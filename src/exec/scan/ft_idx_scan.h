// The full-text index scan. FtIdxScan reads the rows of one table whose
// full-text indexed column may match a CONTAINS pattern: at begin it
// evaluates the pattern expression, parses it (pattern.h) and evaluates
// the tree over the index into one sorted, duplicate-free position table
// (each word's positions asked of its lets, AND and OR merged before any
// row is fetched), then fetches the rows, one run of positions
// of one global store at a time, through the embedded fetch cursor
// (UIdxScan), which keeps the version the snapshot sees, applies the
// pushed filter and locks rows for an UPDATE or DELETE. A post filter runs
// here with the state buffer.
//
// Postings name a superset of the rows holding their words (ftidx.h), and
// AND NOT narrows nothing before the fetch. A scan that locks rows keeps
// the CONTAINS condition in its filter, which tests every fetched row.
// Otherwise the scan decides it (text and recheck set): each posting
// carries the print of the text whose words made it, so a fetched row
// version whose text has that print holds the posting's word, and one
// with no posting of a word lacks it. The pattern is evaluated on the
// row from its postings (true, false, or unknown where a posting of
// another text of the row decides), and only an unknown row is tested by
// reading its text. A NULL or blank pattern reads no row.
#pragma once

#include <atomic>
#include <cstdint>

#include "exec/scan/bt_idx_scan.h"

namespace zv::access { struct Index; }
namespace zv::access { struct Table; }

namespace zv::exec {

// Rows whose pattern the postings decided, and rows tested by reading
// their text, by the scans that decide their condition (for tests).
extern std::atomic<uint64_t> ft_rows_decided, ft_rows_read;

struct FtScanWords;

class FtIdxScan : public TabScan {
public:
    uint32_t table_id;
    const Table* table;  // as the catalog caches it
    const Index* index;  // the full-text index, as the catalog caches it
    Eval* pattern;
    Eval* post_filter;
    Eval* text = nullptr;     // the indexed column, when the scan decides
    Eval* recheck = nullptr;  // the CONTAINS condition, for unknown rows
    UIdxScan cur;

    // filter is pushed to the fetch cursor; post_filter runs here.
    FtIdxScan(const Table* t, const Index* index, Eval** targets, int32_t target_count, Eval* pattern, Eval* filter,
              Eval* post_filter, bool update, uint16_t step = 0, uint8_t side = 0);
    // Raises ERR_IDX_DROPPED when the index is no full-text index any more.
    void init(char* state) override;
    // ERR_PARSE for a pattern that does not parse.
    bool begin(char* state) override;
    bool next(char* state) override;
    void pause(char* state) override;
    void stop(char* state) override;
    void clean(char* state) override;

private:
    struct Slice;
    Slice* slice(char* state) const { return reinterpret_cast<Slice*>(state + state_off); }
};

}  // namespace zv::exec
