// DDL pieces of the SQL writers (text_ddl.h): object kind and privilege
// words; the partitioning clauses are written by text_table.cpp.
#include "sql/nodes/text_ddl.h"

#include "runtime/error.h"
#include "sql/nodes/node_text.h"

namespace zv::sql {

// Supplies the fixed words that DDL writers put into their text: the SQL name of an object kind,
// and the comma-separated list for a privilege mask. The kind lookup throws ERR_NODE_TEXT on a
// value it does not list, while the mask writer appends straight to the SqlOut it is given.
const char* object_words(int32_t kind) {
    switch (kind) {
    case OBJ_DATABASE: return "DATABASE";
    case OBJ_LINK: return "DATABASE LINK";
    case OBJ_TABLESPACE: return "TABLESPACE";
    case OBJ_UNDO_SEGMENT: return "UNDO SEGMENT";
    case OBJ_SCHEMA: return "SCHEMA";
    case OBJ_TABLE: return "TABLE";
    case OBJ_COLUMN: return "COLUMN";
    case OBJ_PROCEDURE: return "PROCEDURE";
    case OBJ_SEQUENCE: return "SEQUENCE";
    case OBJ_VIEW: return "VIEW";
    case OBJ_INDEX: return "INDEX";
    case OBJ_TRIGGER: return "TRIGGER";
    case OBJ_REPLICATION: return "REPLICATION";
    case OBJ_SNAPSHOT: return "SNAPSHOT";
    case OBJ_SYNONYM: return "SYNONYM";
    case OBJ_USER: return "USER";
    case OBJ_ROLE: return "ROLE";
    case OBJ_PACKAGE: return "PACKAGE";
    case OBJ_OBJECT: return "OBJECT";
    case OBJ_DIR: return "DIR";
    case OBJ_CLUSTER: return "CLUSTER";
    case OBJ_JOB: return "JOB";
    case OBJ_MVIEW_LOG: return "MATERIALIZED VIEW LOG";
    default: rk_throw(LV_ERROR, ERR_NODE_TEXT);
    }
}

void put_privileges(SqlOut& o, uint32_t mask) {
    // All 32 bits set is the mark for ALL and must be tested first, or the loop would list the
    // single words instead.
    if (mask == UINT32_MAX) {
        o << "ALL";
        return;
    }
    // The position in this table is the bit number, so reordering it changes the meaning of masks.
    static const char* const words[] = {"SELECT", "UPDATE", "INSERT", "DELETE", "REFERENCES", "EXECUTE",
                                        "INDEX",  "ALTER",  "DROP",   "TRIGGER", "VACUUM"};
    const char* sep = "";
    // The bound must match the table length; higher bits are skipped without an error. Mask 5 has
    // bits 0 and 2 and gives "SELECT, INSERT", and mask 0 writes nothing.
    for (int bit = 0; bit < 11; ++bit) {
        if (!(mask & (1u << bit))) continue;
        o << sep << words[bit];
        sep = ", ";
    }
}

}  // namespace zv::sql
