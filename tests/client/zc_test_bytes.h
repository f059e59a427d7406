// Helpers of the client tests: protocol integers and length-prefixed texts.
#pragma once

#include <cstdint>
#include <string>

namespace zct {

inline std::string be32(uint32_t v) {
    std::string s;
    for (int sh = 24; sh >= 0; sh -= 8) s += static_cast<char>(v >> sh);
    return s;
}
inline std::string lp(const std::string& s) { return be32(static_cast<uint32_t>(s.size())) + s; }

}  // namespace zct
