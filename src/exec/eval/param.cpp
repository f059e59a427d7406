// Values an expression reads from outside itself: the bound parameters of
// the thread's statement and the columns of a cursor's current row.
#include <strings.h>

#include <cstring>

#include "access/table/table.h"
#include "exec/eval/expr.h"
#include "exec/eval/param.h"
#include "runtime/error.h"
#include "runtime/setup.h"
#include "runtime/thd.h"
#include "types/type_conver.h"
#include "types/type_table.h"

namespace zv::exec {

namespace {

const ZVParam* param_by_name(const Thd* thd, const char* name) {
    for (uint32_t i = 0; i < thd->param_count; ++i) {
        const char* p = thd->params[i].name;
        if (p && (g_cata_fold_case ? strcasecmp(p, name) == 0 : std::strcmp(p, name) == 0)) return &thd->params[i];
    }
    return nullptr;
}

const ZVParam* param_by_pos(const Thd* thd, int32_t pos) {
    if (pos < 0 || static_cast<uint32_t>(pos) >= thd->param_count) return nullptr;
    return &thd->params[pos];
}

const char* type_name(int32_t id) {
    const TType* t = id == type_num(TypeID::RefCur) ? SysTypeRefCur : type_by_id(static_cast<TypeID>(id));
    return t && t->name ? t->name : "?";
}

// A NULL, or a value of another type than the node's, converted.
[[gnu::noinline]] void deliver_other(const ParamNode* node, const ZVParam* p, ZVVar* r) {
    if (!p || var_is_null(&p->value)) {
        var_release_obj(r);
        r->len = 0;
        r->v.u64 = 0;
        return;
    }
    // The conversion routines take a mutable source; the bound value stays
    // as it is, so work on a shallow copy.
    ZVVar src = p->value;
    src.buf = nullptr;
    src.cap &= ~(CAP_SIZE_MASK | CAP_OWNS_OBJ);
    if (convert_data(&src, static_cast<TypeID>(p->type_id), r, static_cast<TypeID>(node->result_type), -1) == 0)
        rk_throw(LV_ERROR, ERR_TYPE_CONVER, type_name(p->type_id), type_name(static_cast<int32_t>(node->result_type)));
}

// A value of the node's own type is shared as it is bound; the rest goes
// out of line, so that this path keeps a small frame.
inline void deliver_param(const ParamNode* node, const ZVParam* p, ZVVar* r) {
    if (!p || var_is_null(&p->value) || static_cast<uint32_t>(p->type_id) != node->result_type)
        return deliver_other(node, p, r);
    if (r->cap & CAP_OWNS_OBJ) var_release_obj(r);
    var_head_copy(r, &p->value);
}

// A parameter addressed by name, else by position.
[[gnu::noinline]] void deliver_named(const Thd* thd, const ParamVal* node, ZVVar* result) {
    const ZVParam* p = thd->param_count ? param_by_name(thd, node->name) : nullptr;
    if (!p) p = param_by_pos(thd, node->pos);
    // A named parameter of a prepared statement has no ordinal: a value
    // left out is an error, never a NULL in its place.
    if (!p && node->pos < 0) rk_throw(LV_ERROR, ERR_PARAM_NAME_MISSING, node->name);
    deliver_param(node, p, result);
}

}  // namespace

void get_param_data(const ParamVal* node, ZVVar* result) {
    const Thd* thd = curr_thd();
    if (node->name) return deliver_named(thd, node, result);
    deliver_param(node, param_by_pos(thd, node->pos), result);
}

void get_cursor_param(const CurParamVal* node, ZVVar* result) {
    const Thd* thd = curr_thd();
    const ZVParam* p = node->name ? (thd->param_count ? param_by_name(thd, node->name) : nullptr)
                                  : param_by_pos(thd, node->pos);
    deliver_param(node, p, result);
}

void get_cursor_col(const CursorData* node, ZVVar* result) {
    auto set_null = [result] {
        var_release_obj(result);
        result->len = 0;
        result->v.u64 = 0;
    };
    const CursorRows* c = node->cursor;
    if (!c || node->table_no < 0 || node->table_no >= c->table_count) return set_null();
    ZVVar id_cell{};
    compute_expr_st(c->rowid_exprs[node->table_no], &id_cell);
    RowId id{};
    const bool have_id = !var_is_null(&id_cell) && var_len(&id_cell) >= sizeof(RowPos);
    if (have_id) std::memcpy(&id, var_data(&id_cell), var_len(&id_cell) >= sizeof(RowId) ? sizeof(RowId) : sizeof(RowPos));
    var_release(&id_cell);
    if (!have_id) return set_null();
    const Table* t = c->tables[node->table_no];
    RowImage img;
    load_table_vi_row(t, id, img);
    const uint32_t skip = ROW_STAMP + (t->kind == TAB_IOT ? BROW_PREFIX : 0);
    if (img.size() <= skip) return set_null();
    const uint8_t* s = img.data() + skip;
    const uint32_t col = static_cast<uint32_t>(node->col);
    if (node->col < 0 || col >= srow_count(s) || srow_is_null(s, col)) return set_null();
    uint32_t n;
    const uint8_t* p = srow_field(s, col, &n);
    if (node->value_type == static_cast<uint32_t>(type_num(TypeID::Char)))
        while (n > 0 && p[n - 1] == 0) --n;
    // The fetched image is this call's own: the value is copied.
    var_release_obj(result);
    result->len = 0;
    SetStrVar(result, p, n);
}

}  // namespace zv::exec
