// CREATE and ALTER SEQUENCE: the option list, then the catalog call.
// Options count in the order written; a later one overrides an earlier one
// of its kind, and ORDER and NOORDER change nothing.
#include "sql/ddl/ddl_seq.h"

#include <cstring>

#include "catalog/auth/auth_check.h"
#include "catalog/cache/cata_name.h"
#include "catalog/schema/cata_schema.h"
#include "catalog/seq/cata_seq.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/ddl/ddl_frame.h"
#include "sql/nodes/sql_nodes.h"

namespace zv::sql {

namespace {

constexpr int32_t SEQ_AUDIT_ACTION = 13;

}  // namespace

int64_t seq_option_value(const Node* v) {
    if (!v) return 0;
    const auto* val = reinterpret_cast<const Value*>(v);
    if (node_tag(v) == NodeTag::Integer) return static_cast<int32_t>(static_cast<uint32_t>(val->val));
    const char* text = reinterpret_cast<const char*>(static_cast<uintptr_t>(val->val));
    if (!text) text = "";
    const bool negative = *text == '-';
    const char* digits = text + (negative ? 1 : 0);
    // A fraction or an exponent is no count of steps: refused, never read
    // as another number.
    if (!*digits) rk_throw(LV_ERROR, ERR_DATA_FORMAT, static_cast<int32_t>(digits - text) + 1);
    unsigned __int128 magnitude = 0;
    for (const char* p = digits; *p; ++p) {
        if (*p < '0' || *p > '9') rk_throw(LV_ERROR, ERR_DATA_FORMAT, static_cast<int32_t>(p - text) + 1);
        magnitude = magnitude * 10 + static_cast<unsigned>(*p - '0');
        if (magnitude > (unsigned __int128){1} << 63) rk_throw(LV_ERROR, ERR_DATA_LEN);
    }
    if (!negative && magnitude == (unsigned __int128){1} << 63) rk_throw(LV_ERROR, ERR_DATA_LEN);
    const auto m = static_cast<__int128>(magnitude);
    return static_cast<int64_t>(negative ? -m : m);
}

namespace {

bool is(const OptSeqElem* o, const char* word) { return strcasecmp(o->name, word) == 0; }

// The options as CREATE and ALTER read them: the values, and the change
// flags of the ones written.
struct SeqOptions {
    SeqDef def;
    int32_t flags = 0;
};

// ALTER reads a MAXVALUE or MINVALUE as moving the start read so far into
// the new bound; a START written after it stands as written.
SeqOptions read_options(const List* options, bool alter) {
    SeqOptions o;
    if (alter) o.def = SeqDef{false, 1, 1, -1, 1, 1};
    for (const List* l = options; l; l = lnext(l)) {
        const auto* e = as_a<OptSeqElem>(lfirst(l));
        const int64_t v = seq_option_value(e->value);
        if (is(e, "CYCLE") || is(e, "NOCYCLE")) {
            o.def.cycle = is(e, "CYCLE");
            o.flags |= SEQ_CHG_CYCLE;
        } else if (is(e, "INCREMENT")) {
            o.def.step = v;
            o.flags |= SEQ_CHG_STEP;
        } else if (is(e, "MAXVALUE")) {
            o.def.max = v;
            o.flags |= SEQ_CHG_MAX;
            if (alter && o.def.start > v) o.def.start = v;
        } else if (is(e, "MINVALUE")) {
            o.def.min = v;
            o.flags |= SEQ_CHG_MIN;
            if (alter && o.def.start < v) o.def.start = v;
        } else if (is(e, "START")) {
            o.def.start = v;
            o.flags |= SEQ_CHG_START;
        } else if (is(e, "CACHE") || is(e, "NOCACHE")) {
            // The block size is a 32-bit count.
            if (v > INT32_MAX || v < INT32_MIN) rk_throw(LV_ERROR, ERR_DATA_LEN);
            o.def.cache = is(e, "CACHE") ? static_cast<int32_t>(v) : 1;
            o.flags |= SEQ_CHG_CACHE;
        }
    }
    return o;
}

// CREATE's checks and its start value when none is written.
void settle_create(SeqOptions* o) {
    SeqDef& d = o->def;
    if (d.max < d.min) rk_throw(LV_ERROR, ERR_SEQ_VALUE);
    if (o->flags & SEQ_CHG_START) {
        if (d.start > d.max || d.start < d.min) rk_throw(LV_ERROR, ERR_SEQ_START);
    } else if (d.min > 1 || d.max < 1) {
        d.start = d.step < 1 ? d.max : d.min;
    }
    // A block of fewer than one value reserves nothing.
    if (d.cache < 1) rk_throw(LV_ERROR, ERR_SEQ_VALUE);
}

}  // namespace

void ddl_cre_sequence(Node* node) {
    const auto* s = as_a<CreateSeqStmt>(node);
    const DdlFrame f = ddl_begin();
    const auto db = static_cast<int32_t>(f.db);
    const DdlName n = ddl_split_name(db, s->name, true);
    const char* name = n.name.c_str();
    ddl_audit(SEQ_AUDIT_ACTION, n.schema, 0, name, AOBJ_SEQUENCE, AUTH_CREATE);
    // Names beginning with '$' belong to the system's own sequences.
    if (name[0] == '$') rk_throw(LV_ERROR, ERR_SEQ_NAME, name);
    SeqOptions o = read_options(s->options, false);
    settle_create(&o);
    ddl_check_auth(0, n.schema, 0, AOBJ_SEQUENCE, AUTH_CREATE);
    ddl_lock_name(name);
    if (ddl_schema_obj(db, n.schema, name).id) rk_throw(LV_ERROR, OBJ_EXIST, name);
    ddl_make_own_schema(db, n.schema, n.schema_name);
    const auto user = static_cast<int32_t>(curr_thd()->user_id);
    const int32_t owner = n.schema == user ? user : get_schema_owner(db, n.schema);
    cmd_create_sequence(db, n.schema, owner, name, o.def, s->comment);
    ddl_end(f);
}

void ddl_alt_sequence(Node* node) {
    const auto* s = as_a<AlterSeqStmt>(node);
    const DdlFrame f = ddl_begin();
    const SeqOptions o = read_options(s->options, true);
    ddl_audit(SEQ_AUDIT_ACTION, 0, 0, s->name, AOBJ_SEQUENCE, AUTH_ALTER);
    // A block of fewer than one value reserves nothing.
    if ((o.flags & SEQ_CHG_CACHE) && o.def.cache < 1) rk_throw(LV_ERROR, ERR_SEQ_VALUE);
    cmd_alt_sequence(static_cast<int32_t>(f.db), s->name, o.flags, o.def);
    ddl_end(f);
}

}  // namespace zv::sql
