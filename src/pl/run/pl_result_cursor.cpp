#include "pl/run/pl_result_cursor.h"

#include <cstring>
#include <vector>

#include "exec/eval/param.h"
#include "net/net_named.h"
#include "pl/run/pl_cell.h"
#include "pl/run/pl_exec.h"
#include "pl/run/pl_sql_exec.h"
#include "runtime/dbc.h"
#include "runtime/mem.h"
#include "runtime/thd.h"
#include "sql/stmt/stmt_code_cursor.h"
#include "types/type_table.h"

namespace zv::pl {

namespace {

bool is_cursor_out(const ZVParam& p) {
    return (p.flags & PARAM_OUT) && p.type_id == static_cast<int32_t>(type_num(TypeID::RefCur));
}

// The open cursor a parameter holds, or null.
zv::sql::Cursor* open_cursor_of(const ZVParam& p) {
    zv::sql::Cursor* c = cursor_in(&p.value);
    return c && !zv::sql::code_cursor_gone(c) ? c : nullptr;
}

// The parameter's value becomes the cursor's name and its zero byte, in
// the memory the block's OUT values live in until the request sends them;
// the cursor is the session's from now on, open past the statement's
// auto-commit.
void name_cursor(ZVParam& p) {
    zv::sql::Cursor* c = open_cursor_of(p) ? take_cursor(&p.value) : nullptr;
    cell_clear(&p.value);
    if (!c) return;
    zv::sql::code_cursor_keep(c);
    const char* name = zv::sql::code_cursor_name(c);
    const auto n = static_cast<uint32_t>(std::strlen(name) + 1);
    auto* bytes = static_cast<char*>(mc_alloc(curr_mem(), n));
    std::memcpy(bytes, name, n);
    p.value.len = VAR_NOTNULL | VAR_PTR | n;
    p.value.v.ptr = bytes;
}

}  // namespace

void send_result_cursors() {
    Thd* thd = curr_thd();
    DBC* s = thd->session;
    if (!s || !thd->params || pl_frame_level(thd) != 0) return;
    ZVParam* const params = thd->params;
    const uint32_t n = thd->param_count;
    bool any = false;
    for (uint32_t i = 0; i < n; ++i) any = any || is_cursor_out(params[i]);
    if (!any) return;
    if (s->return_cursor_id) {
        for (uint32_t i = 0; i < n; ++i)
            if (is_cursor_out(params[i])) name_cursor(params[i]);
        return;
    }
    // Every cursor handle goes, on every way out: the last one closes its
    // cursor.
    struct Handles {
        ZVParam* params;
        uint32_t n;
        ~Handles() {
            for (uint32_t i = 0; i < n; ++i)
                if (params[i].type_id == static_cast<int32_t>(type_num(TypeID::RefCur))) cell_clear(&params[i].value);
        }
    } drop{params, n};
    std::vector<zv::sql::Cursor*> cursors;
    for (uint32_t i = 0; i < n; ++i)
        if (is_cursor_out(params[i])) cursors.push_back(open_cursor_of(params[i]));
    // The 'P' messages first, once: the request sends none of them again.
    zv::net::send_qry_out_params(s, params, n);
    for (uint32_t i = 0; i < n; ++i) params[i].flags &= ~PARAM_OUT;
    for (zv::sql::Cursor* c : cursors)
        if (c) zv::sql::code_cursor_send(c);
}

}  // namespace zv::pl
