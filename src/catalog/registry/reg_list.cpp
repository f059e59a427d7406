// The SHOW listings of the registries. Each sends its field description,
// then streams one row message per registry row, every value converted,
// sent and dropped at once, so nothing is built in memory.
#include "catalog/registry/reg_list.h"

#include <cstring>

#include "catalog/registry/mt_registry.h"
#include "catalog/registry/op_registry.h"
#include "runtime/dbc.h"
#include "types/charset/cs_convert.h"
#include "types/charset/cs_sets.h"
#include "types/type_table.h"

namespace zv::catalog {

namespace {

constexpr int ROWS_PER_FLUSH = 200;
constexpr char CANCEL_BYTE = '.';

struct Column {
    const char* name;
    TypeID type;
    int32_t mod;
};

// A text of the server's character set as length and bytes of the
// client's; the empty text as length 0, the wire form of NULL.
void send_text(DBC* s, const char* text) {
    const uint32_t n = static_cast<uint32_t>(std::strlen(text));
    if (!n || !s->client_cs || !s->db_cs || cs_same_set(s->client_cs, s->db_cs)) {
        dbc_send_u32(s, n);
        dbc_send(s, text, n);
        return;
    }
    const ConvText conv = dbs2ncs(s, text, static_cast<int>(n), nullptr, 0);
    dbc_send_u32(s, static_cast<uint32_t>(conv.len));
    dbc_send(s, conv.text, static_cast<uint32_t>(conv.len));
}

void send_fields(DBC* s, const Column (&cols)[5]) {
    dbc_send(s, "A", 1);
    dbc_send_u32(s, 5);
    for (const Column& c : cols) {
        send_text(s, c.name);
        dbc_send_u32(s, static_cast<uint32_t>(type_num(c.type)));
        dbc_send_u32(s, static_cast<uint32_t>(c.mod));
        dbc_send_u32(s, 0);
    }
}

void send_is_sys(DBC* s) {
    dbc_send_u32(s, 1);
    dbc_send(s, "T", 1);
}

// After every 200th row: flushes, and tells whether the client cancelled.
bool cancelled_after(DBC* s, int rows) {
    if (rows % ROWS_PER_FLUSH) return false;
    dbc_flush(s);
    if (s->ops->test_input(s) <= 0) return false;
    char byte = 0;
    s->ops->read(s, &byte, 1);
    return byte == CANCEL_BYTE;
}

}  // namespace

void method_params_text(const Method* m, char out[MTHD_PARAMS_TEXT_MAX + 1]) {
    size_t len = 0;
    for (const MethodParam* p = m->params; p; p = p->next) {
        const size_t n = std::strlen(p->type);
        if (n + len + 2 >= MTHD_PARAMS_TEXT_MAX + 1) continue;
        std::memcpy(out + len, p->type, n);
        len += n;
        if (p->next) out[len++] = ',';
    }
    out[len] = '\0';
}

void send_operator_info(DBC* session) {
    static const Column cols[5] = {
        {"NAME", TypeID::Char, 32},           {"RET_TYPE", TypeID::Char, 32}, {"L_OPERAND_TYPE", TypeID::Char, 32},
        {"R_OPERAND_TYPE", TypeID::Char, 32}, {"IS_SYS", TypeID::Bool, -1},
    };
    send_fields(session, cols);
    for (int32_t id = 1; id <= buildin_op_count(); ++id) {
        const Operator* op = get_operator(id);
        dbc_send(session, "R", 1);
        send_text(session, op->symbol);
        send_text(session, op->result);
        send_text(session, op->left);
        send_text(session, op->right);
        send_is_sys(session);
        if (cancelled_after(session, id)) return;
    }
}

void send_method_info(DBC* session) {
    static const Column cols[5] = {
        {"NAME", TypeID::Char, 32},   {"RET_TYPE", TypeID::Char, 32}, {"PARAM_NUM", TypeID::Integer, -1},
        {"PARAMS", TypeID::Char, 64}, {"IS_SYS", TypeID::Bool, -1},
    };
    send_fields(session, cols);
    for (int32_t id = 1; id <= buildin_mthd_count(); ++id) {
        const Method* m = get_method(id);
        char params[MTHD_PARAMS_TEXT_MAX + 1];
        method_params_text(m, params);
        dbc_send(session, "R", 1);
        send_text(session, m->name);
        send_text(session, m->result);
        ZVVar count{};
        var_set<int32_t>(&count, m->param_count);
        SysTypeI4->out(&count, session);
        send_text(session, params);
        send_is_sys(session);
        if (cancelled_after(session, id)) return;
    }
}

}  // namespace zv::catalog
