/*
 * Converts text between the database character set and UTF-8, copying by the converted length.
 */
#include "catalog/builtin/bi_text.h"

#include "types/charset/cs_convert.h"
#include "types/charset/cs_sets.h"

namespace zv::catalog {

std::string bi_utf8_of(const ZVVar* v) {
    const ConvText conv = dbs2nutf(var_data(v), static_cast<int>(var_len(v)), nullptr, 0);
    return std::string(conv.text, static_cast<size_t>(conv.len));
}

void bi_set_text(ZVVar* result, const std::string& utf8) {
    // No length is passed, so a zero byte inside utf8 ends the text.
    const ConvText conv = utf2dbs(utf8.c_str(), nullptr, 0);
    SetStrVar(result, conv.text, static_cast<uint32_t>(conv.len));
}

}  // namespace zv::catalog
