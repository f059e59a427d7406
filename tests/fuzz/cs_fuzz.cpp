// libFuzzer entry: random bytes to every decoder and collation of a set and
// through conversion into another set (see tests/types/cs_fuzz_body.h).
#include <cstddef>
#include <cstdint>

#include "test_thd.h"
#include "types/cs_fuzz_body.h"

using namespace zv::types;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static TestThd* thd = [] {
        init_charsets();
        return new TestThd;
    }();
    (void)thd;
    fuzz_charsets(data, size);
    return 0;
}
