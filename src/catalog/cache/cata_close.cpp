#include "catalog/cache/cata_close.h"

#include "catalog/cache/cata_rec.h"

void close_obj(ZVDBObj* obj, bool with_dependants) {
    static_cast<void>(obj);
    static_cast<void>(with_dependants);
}
