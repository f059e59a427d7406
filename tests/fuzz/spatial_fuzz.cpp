// libFuzzer entry: random bytes as spatial values from a client and as
// POINT and BOX texts, held to the laws of tests/types/spatial_fuzz_body.h.
#include <cstddef>
#include <cstdint>

#include "types/spatial_fuzz_body.h"

using namespace zv::types;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static TestThd* thd = new TestThd;
    (void)thd;
    (void)fuzz_spatial(data, size);
    return 0;
}
