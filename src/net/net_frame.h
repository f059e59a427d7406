// Where a request ends in the bytes received so far, so that the listener
// hands a request to a task worker only once it is whole: a worker never
// waits for a client's bytes. The scan walks the frame the way request
// processing reads it (net_request.h, net_params.h): the '?', the text's
// length, the text and its terminator, the parameter count, and each
// parameter's name, direction, type, length and data. Where request
// processing stops reading (a length or count out of bounds, a type or
// length the type does not admit), the frame ends too: the worker then
// answers or drops the session without reading further.
#pragma once

#include <cstdint>

#include "net/ns.h"

namespace zv::net {

// The scan's place in one frame, kept between the receives that bring
// its bytes; zero-initialised for a new frame, whose first byte is '?'.
struct FrameScan {
    uint64_t at;           // bytes of the frame walked (the frame's first byte is its '?')
    uint32_t params_left;  // parameters not walked yet
    uint8_t step;          // the field at `at` (internal)
};

// The most bytes one request may take, parameters included; a longer
// frame is refused.
constexpr uint64_t MAX_FRAME = 0xFFFF0000u;

enum class FrameEnd : uint8_t { PART, WHOLE, TOO_LONG };

// Walks on through bytes[0, n), the frame's bytes received so far (n only
// grows between calls). WHOLE: the frame holds *len bytes, at most n.
// PART: more are needed; scan->at is then the least length the frame can
// have. TOO_LONG: the frame would exceed MAX_FRAME.
FrameEnd scan_frame(FrameScan* scan, const uint8_t* bytes, uint64_t n, uint64_t* len);

}  // namespace zv::net
