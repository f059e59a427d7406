// The R-tree index scan. RtIdxScan reads the rows of one table whose
// R-tree-indexed spatial column may satisfy spatial conditions: at begin it
// turns the planner's key tree into a list of search rectangles, collects
// from every let of the index the row positions of the entries meeting
// one, sorted and each once, and fetches the rows one run of a global store
// at a time through the embedded fetch cursor (UIdxScan), which keeps the
// version the snapshot sees and applies the pushed filter. The conditions
// stay in the filter: the rectangles only narrow the rows read, and an
// entry left by a rolled-back insert, or by a row that has since changed
// its value, yields the row only when it passes the conditions.
//
// Key tree: a leaf asks for the entries whose rectangle meets the
// rectangle of its strategy around the box K of the value (open ends are
// infinite):
//   RT_WEST   x from below every number up to K's max x  (LEFTOF, LOVERLAPS)
//   RT_EAST   x from K's min x up                        (RIGHTOF, ROVERLAPS)
//   RT_SOUTH  y up to K's max y                          (UNDER, UOVERLAPS)
//   RT_NORTH  y from K's min y up                        (ABOVE, AOVERLAPS)
//   RT_MEET   K itself                                   (the words on shapes)
// (the commuted word when the column stands on the right). A NULL value
// gives no rectangle. An AND node searches what both of its children's
// rectangles allow: over POINT values their intersections; over values
// with an extent, which may meet two rectangles without meeting where
// they cross, the side of less area. An OR node searches either.
#pragma once

#include <cstdint>

#include "exec/scan/uidx_scan.h"

namespace zv::access { struct Index; }
namespace zv::access { struct Table; }

namespace zv::exec {

struct PosRun;

enum RtStrategy : uint32_t { RT_WEST = 1, RT_EAST = 2, RT_SOUTH = 3, RT_NORTH = 4, RT_MEET = 5 };
constexpr uint32_t RT_KEY_AND = 5;
constexpr uint32_t RT_KEY_OR = 6;

// A node of the key tree: an inner node (kind RT_KEY_AND or RT_KEY_OR, both
// children set) or a leaf (kind a strategy, the value's Eval and its type).
struct RtKey {
    uint32_t kind;
    const RtKey* left;
    const RtKey* right;
    Eval* value;
    int32_t value_type;
};

class RtIdxScan : public TabScan {
public:
    uint32_t db_id;
    uint32_t table_id;
    uint32_t index_id;
    const Table* table;  // the index's table, as the catalog caches it
    const Index* index;
    const RtKey* key;
    Eval* post_filter = nullptr;  // run here with the state buffer
    bool points;  // the indexed column is of type POINT
    UIdxScan cur;

    // filter is pushed to the fetch cursor; the key stays the caller's.
    RtIdxScan(const Index* idx, Eval** targets, int32_t target_count, const RtKey* key, Eval* filter, bool update,
              uint16_t step = 0, uint8_t side = 0);
    void init(char* state) override;
    bool begin(char* state) override;
    bool next(char* state) override;
    void pause(char* state) override;
    void stop(char* state) override;
    void clean(char* state) override;

private:
    struct Slice;
    Slice* slice(char* state) const { return reinterpret_cast<Slice*>(state + state_off); }
    void collect(char* state, PosRun& run);
};

}  // namespace zv::exec
