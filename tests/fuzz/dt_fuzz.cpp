// libFuzzer entry: random bytes as date and time texts and as text|model
// pairs, held to the round-trip laws of tests/types/dt_fuzz_body.h.
#include <cstddef>
#include <cstdint>

#include "types/dt_fuzz_body.h"

using namespace zv::types;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_datetime(data, size);
    return 0;
}
