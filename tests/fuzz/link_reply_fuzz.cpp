// libFuzzer entry: random bytes as a peer's reply to a database link, held
// to the laws of tests/net/link_reply_fuzz_body.h.
#include <cstddef>
#include <cstdint>

#include "net/link_reply_fuzz_body.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    link_fuzz::fuzz_link_reply(data, size);
    return 0;
}
