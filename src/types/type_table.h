// The table of built-in type descriptors and the services the types layer
// lends to the runtime below it (reading value-cell arguments of error
// messages, converting log and reply texts, the threads' default set).
#pragma once

#include "runtime/upcall.h"
#include "types/type_var.h"

namespace zv::types {

// The table of built-in type descriptors by type id (slots 0 to 46, empty
// slots null) and the REFCUR descriptor (id 1008, null while none is
// registered). init_dtype_tab fills the table at start-up; REFCUR is not
// in the table.
constexpr int SYS_DTYPE_SLOTS = 47;
extern TType* sys_dtypes[SYS_DTYPE_SLOTS];
extern TType* SysTypeRefCur;
// The descriptor of a type id, or null.
const TType* type_by_id(TypeID id);

// Named descriptors of the common built-in types, set by init_dtype_tab.
// The spatial types have none.
extern TType *SysTypeNull, *SysTypeBool, *SysTypeI1, *SysTypeI2, *SysTypeI4, *SysTypeI8, *SysTypeR4, *SysTypeR8,
    *SysTypeNum, *SysTypeChar, *SysTypeClob, *SysTypeBin, *SysTypeBlob, *SysTypeDate, *SysTypeTime, *SysTypeTz,
    *SysTypeDt, *SysTypeDtz, *SysTypeY, *SysTypeMon, *SysTypeD, *SysTypeH, *SysTypeMi, *SysTypeS, *SysTypeY2M,
    *SysTypeD2H, *SysTypeD2M, *SysTypeD2S, *SysTypeH2M, *SysTypeH2S, *SysTypeM2S, *SysTypeRowver, *SysTypeGUID,
    *SysTypeRowID;

// Calls the builder of every built-in type once and stores each descriptor
// in sys_dtypes under its type id (the spatial types always among them),
// sets the named descriptors and makes the REFCUR descriptor.
void init_dtype_tab();

// What the types layer lends to the runtime below it: the composition root
// binds it as g_types_up once the character sets are loaded.
TypesUpcalls types_upcalls();

}  // namespace zv::types
