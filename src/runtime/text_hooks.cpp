// The registered text conversions (see text_hooks.h); null until the
// character-set layer starts.
#include "runtime/text_hooks.h"

TextConvFn g_cs_to_utf8 = nullptr;
TextConvFn g_utf8_to_cs = nullptr;
