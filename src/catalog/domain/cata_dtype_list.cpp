// SYS_DATATYPES rows and the SHOW DATA_TYPES reply from sys_dtypes.
#include "catalog/domain/cata_dtype_list.h"

#include <iterator>

#include "catalog/dict/cata_vt_rows.h"
#include "runtime/dbc.h"
#include "types/charset/cs_convert.h"
#include "types/type_table.h"

namespace zv::catalog {

namespace {

// Ids 0 to 45 are shown with IS_SYS true, 46 and above with false; both listings test against this
// value.
constexpr int32_t LAST_SYS_TYPE_ID = 45;
constexpr int ROWS_PER_FLUSH = 200;

// Sends the length first, counted in bytes after conversion to the client's set, then the bytes
// without a terminating zero.
void send_text(DBC* s, const char* text) {
    ConvText t = utf2cs(s, text, nullptr, 0);
    dbc_send_u32(s, static_cast<uint32_t>(t.len));
    dbc_send(s, t.text, static_cast<uint32_t>(t.len));
}

struct FieldDesc {
    const char* name;
    int32_t type_id;
    int32_t mod;
};
// The order here must match the order in which send_datatype_info writes the values of a row. A
// mod of -1 goes out as 0xFFFFFFFF.
constexpr FieldDesc fields[] = {
    {"DOMAIN_NAME", 30, 32}, {"TYPE_UID", 5, -1}, {"TYPE_ID", 5, -1}, {"IS_SYS", 2, -1}};

}  // namespace

TmpRow* sys_datatypes_rows_maker(MemCtx* ctx, const VTable*) {
    VtRows rows(ctx, "SYS_DATATYPES");
    for (int id = 0; id < SYS_DTYPE_SLOTS; ++id) {
        const TType* t = sys_dtypes[id];
        // The slot index is the type id, so an empty slot leaves a gap in the ids shown.
        if (!t) continue;
        rows.begin_row();
        rows.set_text("NAME", t->name);
        rows.set_i4("TYPE_UID", id);
        rows.set_i4("TYPE_ID", id);
        rows.set_bool("IS_SYS", id <= LAST_SYS_TYPE_ID);
        rows.end_row();
    }
    return rows.head;
}

// Writes one "A" message with the field count and descriptions, then an "R" message per type.
void send_datatype_info(DBC* s) {
    dbc_send(s, "A", 1);
    dbc_send_u32(s, static_cast<uint32_t>(std::size(fields)));
    for (const FieldDesc& f : fields) {
        send_text(s, f.name);
        dbc_send_u32(s, static_cast<uint32_t>(f.type_id));
        dbc_send_u32(s, static_cast<uint32_t>(f.mod));
        dbc_send_u32(s, 0);
    }
    int sent = 0;
    for (int id = 0; id < SYS_DTYPE_SLOTS; ++id) {
        const TType* t = sys_dtypes[id];
        if (!t) continue;
        dbc_send(s, "R", 1);
        send_text(s, t->name);
        ZVVar v{};
        var_set<int32_t>(&v, id);
        // The same value is sent twice, for TYPE_UID and TYPE_ID.
        SysTypeI4->out(&v, s);
        SysTypeI4->out(&v, s);
        ZVVar b{};
        var_set<int8_t>(&b, id <= LAST_SYS_TYPE_ID ? 1 : 0);
        SysTypeBool->out(&b, s);
        if (++sent % ROWS_PER_FLUSH == 0) {
            dbc_flush(s);
            // The read happens only when input is reported. A byte other than '.' is consumed and
            // the listing goes on.
            if (s->ops->test_input(s) > 0) {
                char c = 0;
                s->ops->read(s, &c, 1);
                if (c == '.') return;
            }
        }
    }
}

}  // namespace zv::catalog
