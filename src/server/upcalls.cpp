// Binding the upcall tables. Each layer the program links lends its table
// here and is listed in built; a layer added to the build adds both.
#include "server/upcalls.h"

#include <iterator>

#include "runtime/upcall.h"
#include "types/type_table.h"

namespace {
const UpLayer built[] = {UpLayer::TYPES};
}  // namespace

void bind_upcalls() { g_types_up = types_upcalls(); }

void check_bound_upcalls() { check_upcalls(built, static_cast<int>(std::size(built))); }
