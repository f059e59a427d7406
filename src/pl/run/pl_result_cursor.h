// Cursors handed back to the client: after a client's block or EXECUTE
// has run, each OUT parameter of the request of type REFCUR goes back as
// the session asked at login. With RETURN_CURSOR_ID the parameter's value
// becomes the cursor's name and a zero byte, which the request's 'P'
// messages carry (net/net_named.h), and the cursor stays open as the
// session's, to be fetched by that name. Otherwise the request's 'P'
// messages are sent at once (a cursor's ends after its type id) and each
// cursor's rows follow them as a result set ('A', then an 'R' per row),
// after which the cursor is closed.
#pragma once

#include "pl/ns.h"

namespace zv::pl {

// For the request's parameters bound on this thread; nothing while stored
// code runs (the parameters are then a nested statement's).
void send_result_cursors();

}  // namespace zv::pl
