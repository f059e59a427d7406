// The session manager (net_mem among it) started once per test process,
// whichever net test file comes first.
#pragma once

#include <mutex>

#include "net/net_session.h"

using namespace zv::net;

inline void start_session_mgr_once() {
    static std::once_flag once;
    std::call_once(once, init_session_mgr);
}
