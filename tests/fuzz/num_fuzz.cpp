// libFuzzer entry: random bytes as decimal text and as raw NUMERIC values,
// held to the laws of tests/types/num_fuzz_body.h.
#include <cstddef>
#include <cstdint>

#include "types/num_fuzz_body.h"

using namespace zv::types;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_numeric(data, size);
    return 0;
}
