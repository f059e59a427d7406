// MD5 through libmd's initialise, update and final operations.
#include "runtime/md5.h"

#include <sys/types.h>

#include <md5.h>

namespace zv::runtime {

void str_md5(const uint8_t* data, uint32_t n, uint8_t* out) {
    MD5_CTX ctx;
    MD5Init(&ctx);
    MD5Update(&ctx, data, n);
    MD5Final(out, &ctx);
}

}  // namespace zv::runtime
