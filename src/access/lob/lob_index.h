// The index of an object's slot positions: pieces 0-7 in the control
// record, the others in index slots below it (lob.h). The walks run their
// steps at the primary copies of the index slots' global stores; a store
// without one raises ERR_BI_LOST (reading) or ERR_LOB_ALLOC (registering).
#pragma once

#include <cstdint>
#include <vector>

#include "access/lob/lob.h"

namespace zv::access {

using LobPositions = std::vector<uint64_t>;

// How a walk treats a missing index slot: fill (a second- or third-level
// entry is made on first use; for the object's writer only), make (the
// top-level slot too, in the global store of the first position
// registered), peek (nothing is made: the positions below it read as 0).
// A reader peeks: the object it reads may have been deleted meanwhile, its
// index slots freed and taken by another object, whose bytes a made entry
// would overwrite.
enum class LobReach { fill, make, peek };

// The positions of pieces k to k + n - 1 (0 where none is registered).
LobPositions lob_fetch_positions(LobCtl& ctl, uint32_t k, uint32_t n, LobReach reach = LobReach::fill);

// Registers the positions of pieces k to k + n - 1, taking index slots in
// the global store of the first position as they are needed (ctl gets the
// new top-level slots).
void lob_register_positions(LobCtl& ctl, uint32_t k, uint32_t n, const uint64_t* pos);

// The index slots of cur whose top-level slot old does not share, with
// the index slots below them: second-level slots and their leaves. Leaves
// made under a top-level slot both share stay linked there, for a later
// growth to use and the deletion to free.
LobPositions lob_index_slots_beyond(const LobCtl& cur, const LobCtl& old);

// What a version cur of an object's control record names beyond an
// earlier version old of it: the data slots of pieces old.slots to
// cur.slots - 1 and lob_index_slots_beyond (old all zero: every slot of
// cur). Index slots are read, never made; positions not registered are
// left out. These are the slots rolling the record back gives back.
std::vector<uint64_t> lob_grown_positions(const LobCtl& cur, const LobCtl& old);

}  // namespace zv::access
