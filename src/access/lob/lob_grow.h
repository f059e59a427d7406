// What one version of an object's control record names beyond an earlier
// version of the same object: the slots that rolling the record back to
// the earlier version gives back.
#pragma once

#include <cstdint>
#include <vector>

#include "access/lob/lob.h"

// The data slots of pieces old.slots to cur.slots - 1, and the index slots
// below each top-level index slot of cur that old does not have (old all
// zero: every slot of cur). Index slots are read, never made; positions
// not registered are left out.
std::vector<uint64_t> lob_grown_positions(const LobCtl& cur, const LobCtl& old);
