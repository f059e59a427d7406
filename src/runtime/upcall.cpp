// The upcall tables and their completeness check.
#include "runtime/upcall.h"

#include <cstdio>

#include "runtime/error.h"
#include "runtime/sys_state.h"

namespace zv::runtime {

// The empty initialiser sets every entry to null before any dynamic initialiser runs, so an entry
// nobody has filled reliably tests as unset.
#define ZV_UPCALL_DEFINE(layer, name, Record, global, ENTRIES) Record global = {};
ZV_UPCALL_LAYERS(ZV_UPCALL_DEFINE)
#undef ZV_UPCALL_DEFINE

const char* up_layer_name(UpLayer layer) {
#define ZV_UPCALL_NAME(layer, name, ...) \
    case UpLayer::layer:                 \
        return #name;
    switch (layer) { ZV_UPCALL_LAYERS(ZV_UPCALL_NAME) }
#undef ZV_UPCALL_NAME
    return "?";
}

const char* upcall_unset(UpLayer layer) {
// Tests run in the order of the layer's X-macro list: with cs_to_utf8_log set and utf8_to_cs null,
// TYPES yields "utf8_to_cs", whatever follows it.
#define ZV_UPCALL_UNSET_ENTRY(type, entry) \
    if (!t.entry) return #entry;
#define ZV_UPCALL_UNSET(layer, name, Record, global, ENTRIES) \
    case UpLayer::layer: {                                    \
        const Record& t = global;                             \
        ENTRIES(ZV_UPCALL_UNSET_ENTRY)                        \
        return nullptr;                                       \
    }
    switch (layer) { ZV_UPCALL_LAYERS(ZV_UPCALL_UNSET) }
#undef ZV_UPCALL_UNSET
#undef ZV_UPCALL_UNSET_ENTRY
    return nullptr;
}

// Declared noreturn, so rk_throw must not come back here; up_or_unsupported would otherwise hand
// its caller a null pointer.
void raise_unset_upcall() { rk_throw(LV_ERROR, ERR_NO_SUPPORT); }

void check_upcalls(const UpLayer* built, int count) {
    for (int i = 0; i < count; ++i) {
        // Only the first gap of the first incomplete layer is reported; a layer absent from built
        // is not looked at.
        if (const char* name = upcall_unset(built[i])) {
            std::printf("Upcall %s.%s is not set.\r\n", up_layer_name(built[i]), name);
            // A null argument flushes all output streams, so the message is out however sys_exit
            // ends the process.
            std::fflush(nullptr);
            sys_exit(3);
        }
    }
}

}  // namespace zv::runtime
