// Words shared by the writers of statements that name object kinds or
// object privileges: GRANT and REVOKE, COMMENT ON, ALTER TABLE ENABLE.
#pragma once

#include <cstdint>

struct SqlOut;

// The words of an object kind (OBJ_*) as both dialects read them back; the
// grammar of each dialect admits only its own kinds, so the words need no
// dialect. A kind without words raises ERR_NODE_TEXT.
const char* object_words(int32_t kind);
// ALL for the full mask, otherwise the privileges (PRIV_*) of the mask in bit
// order, comma-separated.
void put_privileges(SqlOut& o, uint32_t mask);
