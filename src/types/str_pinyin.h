// PINYIN and PINYIN1: the Chinese characters of a CHAR value replaced by
// their readings in plain lower-case pinyin, a character with several
// readings by all of them separated by blanks. They work on GBK (which
// also serves GB2312) and BIG5 databases; in any other database set the
// text comes back as it is. Bytes that are no character with a reading are
// copied unchanged. PINYIN joins readings without separators; PINYIN1 puts
// a blank after every reading and one before it when it follows copied
// text. NULL gives NULL.
#pragma once

#include "types/type_var.h"

namespace zv::types {

void str_to_py(ZVVar* args, ZVVar* result);
void str_to_py1(ZVVar* args, ZVVar* result);

// The registry rows of these functions.
TypeRows get_pinyin_rows();

}  // namespace zv::types
