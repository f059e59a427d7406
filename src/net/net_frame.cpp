// The scan steps over the data of texts and parameters without reading
// them: a step only needs the few bytes of its own field, so each byte of a
// frame is looked at once however many receives bring it.
#include "net/net_frame.h"

#include "net/net_params.h"
#include "net/net_request.h"

namespace zv::net {

namespace {

enum Step : uint8_t { TYPE, LENGTH, COUNT, PARAM_NAME, PARAM_HEAD, END };

uint32_t be_at(const uint8_t* p, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
}

}  // namespace

FrameEnd scan_frame(FrameScan* st, const uint8_t* b, uint64_t n, uint64_t* len) {
    auto whole = [&] {
        *len = st->at;
        return FrameEnd::WHOLE;
    };
    for (;;) {
        if (st->at > MAX_FRAME) return FrameEnd::TOO_LONG;
        switch (st->step) {
        case TYPE:
            if (n < 1) return FrameEnd::PART;
            st->at = 1;
            st->step = LENGTH;
            break;
        case LENGTH: {
            if (n < st->at + 4) return FrameEnd::PART;
            const uint32_t text = be_at(b + st->at, 4);
            st->at += 4;
            // A length out of bounds is answered with nothing more read.
            if (text == 0 || text > MAX_REQ_TEXT) return whole();
            st->at += uint64_t{text} + 1;
            st->step = COUNT;
            break;
        }
        case COUNT: {
            if (n < st->at + 4) return FrameEnd::PART;
            st->params_left = be_at(b + st->at, 4);
            st->at += 4;
            if (st->params_left == 0 || st->params_left > MAX_REQ_PARAMS) return whole();
            st->step = PARAM_NAME;
            break;
        }
        case PARAM_NAME: {
            if (n < st->at + 2) return FrameEnd::PART;
            const auto name = static_cast<int16_t>(be_at(b + st->at, 2));
            st->at += 2 + (name > 0 ? static_cast<uint64_t>(name) : 0);
            st->step = PARAM_HEAD;
            break;
        }
        case PARAM_HEAD: {
            // Direction, type id, data length.
            if (n < st->at + 8) return FrameEnd::PART;
            const auto type = static_cast<int16_t>(be_at(b + st->at + 2, 2));
            const uint32_t data = be_at(b + st->at + 4, 4);
            st->at += 8;
            if (!param_len_ok(type, data)) return whole();
            st->at += data;
            st->step = --st->params_left == 0 ? END : PARAM_NAME;
            break;
        }
        case END:
            // The last parameter's data.
            if (n < st->at) return FrameEnd::PART;
            return whole();
        }
    }
}

}  // namespace zv::net
