// The view analysis's door to the catalog (see an_cata.h for why the
// analysis reaches the catalog through plain functions): finding and
// locking a view, and the rights of reading one.
#pragma once

#include <cstdint>

#include "sql/ns.h"

namespace zv::sql {

struct AnView {
    int32_t id;
    int32_t schema;
    int32_t owner;
    char* name;    // in the current memory context
    char* define;  // the stored CREATE VIEW text
    bool is_sys;   // a built-in view: never written through
};

// Resolves name (schema < 1: none written, the session's order) to a view
// not being dropped and locks it for reading within wait_ms (-1: no
// limit); false when no view has the name. ERR_VIEW_LOCK_TIMEOUT when the
// lock is not granted.
bool an_open_view(int32_t db, int32_t schema, const char* name, int32_t wait_ms, AnView* out);

// Whether the session may read the view; *owner gets its owner.
bool an_view_readable(int32_t db, int32_t view_id, int32_t* owner);
// Whether the session holds privilege code (an AuthCode) on the view, or
// with col >= 0 on that column of it.
bool an_view_auth(int32_t db, int32_t view_id, int32_t col, int32_t code);

// The session's user as the rights checks see it, switched for a while:
// the body of a view is checked with its owner's rights. The internal
// session, which may do anything, stays itself.
struct AnUserSwitch {
    uint32_t saved;
    explicit AnUserSwitch(int32_t user);
    ~AnUserSwitch();
    AnUserSwitch(const AnUserSwitch&) = delete;
    AnUserSwitch& operator=(const AnUserSwitch&) = delete;
};

}  // namespace zv::sql
