// The temporary space of sessions, and the temporary tablespaces at start.
//
// Each store a temporary file gains is charged to the session of the thread
// that made the file, and given back when the file is deleted, so that a
// statement's or a cursor's spills count against its session only while
// they exist. The stores of temporary tables count the same way while they
// exist (access/store/store.h). A session may hold at most the smaller of its user's
// TEMP_SPACE quota (kilobytes, negative: unlimited) and the setting
// max_session_temp_space (megabytes; 0: no limit; -1: half the disk space
// free under the first temporary tablespace when the server started).
// Sessions are known by address only, never read through it: a file
// released after its session closed just gives its bytes back.
//
// Thread-safe.
#pragma once

#include <cstdint>

#include "storage/ns.h"

namespace zv::runtime { struct DBC; }

namespace zv::storage {

// Charges one store of VF_STORE_BYTES to session (null: no session, no
// limit). live is the same session when the calling thread runs it (its
// quota applies then), else null. Past the limit ERR_TEMP_SPACE_LIMIT,
// nothing charged.
void charge_temp_store(const DBC* session, const DBC* live);
// The same for a store of bytes of a temporary table.
void charge_temp_space(const DBC* session, const DBC* live, int64_t bytes);
// Gives bytes of session back.
void refund_temp_space(const DBC* session, int64_t bytes);
// The bytes the session's temporary files hold.
int64_t session_temp_bytes(const DBC* session);

// The default of max_session_temp_space (its -1), in megabytes; 0 (no
// limit) until reset_temp_spaces computed it.
extern int64_t g_temp_default_mb;

// Start-up, once the stores of the last run's temporary files are freed and
// before any new one is made: cuts the files of every temporary tablespace
// back to their first size and formats its unit bitmaps anew, then computes
// g_temp_default_mb from the disk space free under the first one.
void reset_temp_spaces();

}  // namespace zv::storage
