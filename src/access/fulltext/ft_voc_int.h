// The compiled vocabulary file, shared by the compiler and the loader. Every
// integer is little-endian. An item is 'S', a u32 length and that many bytes:
// the signature item, "Vocables", "MB"; then u32 W, u32 T, the T word bytes,
// W u16 lengths; the "Jump Table" item, u32 E, E u32 child entries; u32 N and
// N pairs {i32 word number, u32 child count}.
#pragma once

#include <string>

namespace zv::access {

inline constexpr char VOC_SIGNATURE[] = "ZovuDBMS Vocable File 1.0";
inline constexpr char VOC_WORDS_TAG[] = "Vocables";
inline constexpr char VOC_MB_TAG[] = "MB";
inline constexpr char VOC_JUMP_TAG[] = "Jump Table";

// The path of vocabulary name with the suffix ".TXT" or ".VOC".
std::string voc_path(const char* name, const char* suffix);

}  // namespace zv::access
