// Shared pieces of the numeric type files that are not templates.
#include "types/type_numops.h"

TType* numops::new_type(const char* name, int type_id, int fix_len, RawCmpFn cmp, WireOutFn out) {
    TType* t = static_cast<TType*>(mc_alloc0(as_ctx(&cata_mem), sizeof(TType)));
    t->name = name;
    t->type_id = type_id;
    t->fix_len = fix_len;
    t->cmp = cmp;
    t->out = out;
    return t;
}
