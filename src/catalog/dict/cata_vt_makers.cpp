// Rows makers over the listings of the lower layers, in the order of the
// header: runtime (errors, threads, settings), storage (control file,
// stores, global stores), types (character sets), transactions and locks,
// then the catalog's own operator registry and view texts. Every maker
// fills its columns by name through VtRows.
#include "catalog/dict/cata_vt_makers.h"

#include <cstring>
#include <string>
#include <vector>

#include "access/gstore/gstore_rows.h"
#include "access/store/store_rows.h"
#include "catalog/dict/cata_vt_rows.h"
#include "catalog/registry/mt_registry.h"
#include "catalog/registry/op_registry.h"
#include "catalog/registry/reg_list.h"
#include "runtime/errdef.h"
#include "runtime/setup.h"
#include "runtime/sys_state.h"
#include "runtime/thd.h"
#include "runtime/thd_status.h"
#include "storage/ctl/ctl.h"
#include "txn/lock/glock.h"
#include "txn/lock/lock.h"
#include "txn/trans/trans_auto.h"
#include "types/charset/cs_convert.h"
#include "types/charset/cs_sets.h"

namespace zv::catalog {

namespace {

// A UTF-8 text in the thread's database set.
void set_db_text(VtRows& rows, const char* col, const char* utf8) {
    // The length goes along with the converted text, so the cell takes exactly the bytes the
    // conversion made.
    ConvText t = utf2dbs(utf8, nullptr, 0);
    rows.set_text(col, t.text, static_cast<uint32_t>(t.len));
}

// --- Runtime ------------------------------------------------------------

struct ErrRowsArg {
    // Carries the builder through the untyped argument of list_err_defs, whose callback is a plain
    // function and cannot capture it.
    VtRows* rows;
};
// Called back by list_err_defs with one definition at a time, and adds one finished row for it.
// Only the message passes through the conversion to the database set; the name is stored as it
// stands.
void add_err_row(const ErrDef* d, void* arg) {
    VtRows& rows = *static_cast<ErrRowsArg*>(arg)->rows;
    rows.begin_row();
    rows.set_i4("ERR_NO", static_cast<int32_t>(d->row));
    rows.set_i4("ERR_CODE", static_cast<int32_t>(d->code));
    rows.set_text("ERR_NAME", d->name);
    set_db_text(rows, "ERR_STR", d->msg);
    rows.end_row();
}

// Three type marks have a name of their own and whatever else comes in reads as "STRING". A title
// entry would too, so sys_vars_rows_maker drops those before it calls this.
const char* setup_type_name(char type) {
    switch (type) {
        case SETUP_T_BOOL: return "BOOL";
        case SETUP_T_REAL: return "REAL";
        case SETUP_T_INT: return "INTEGER";
        default: return "STRING";
    }
}

// --- Storage ------------------------------------------------------------

// A log position of the header; none (48 one bits) shows 0.
constexpr uint64_t XPOS_NONE_48 = 0xFFFFFFFFFFFFull;
// Without the test a position that is none would show as 281474976710655. Only exactly 48 one bits
// count as none; other values pass through unchanged.
int64_t shown_pos(uint64_t pos) { return pos == XPOS_NONE_48 ? 0 : static_cast<int64_t>(pos); }

// Shared by the four store listings, which differ only in the table name and the list they pass.
// Value i of a row belongs to the column named store_row_cols[i], so the two arrays must keep the
// same order; the order of the table's own columns does not matter.
TmpRow* store_rows(MemCtx* ctx, const char* table, const std::vector<StoreRow>& list) {
    VtRows rows(ctx, table);
    for (const StoreRow& r : list) {
        rows.begin_row();
        for (int i = 0; i < STORE_ROW_COLS; ++i) {
            // Bit i of nulls stands for column i. With nulls = 5 (bits 0 and 2) columns 0 and 2
            // are skipped and stay NULL, as begin_row left them.
            if (r.nulls & (1u << i)) continue;
            // These two columns are BOOL in the row but travel as integers in r.col, so a nonzero
            // value becomes TRUE.
            if (i == STORE_COL_HAVE_OV || i == STORE_COL_DELAY_DROP) rows.set_bool(store_row_cols[i], r.col[i] != 0);
            else rows.set_i4(store_row_cols[i], r.col[i]);
        }
        rows.end_row();
    }
    return rows.head;
}

// The counterpart of store_rows for global stores. There is no null mask here: all GSTORE_ROW_COLS
// values are written, each as a 4-byte integer.
TmpRow* gstore_rows(MemCtx* ctx, const char* table, const std::vector<GStoreRow>& list) {
    VtRows rows(ctx, table);
    for (const GStoreRow& r : list) {
        rows.begin_row();
        for (int i = 0; i < GSTORE_ROW_COLS; ++i) rows.set_i4(gstore_row_cols[i], r.col[i]);
        rows.end_row();
    }
    return rows.head;
}

// A lock's or global lock's holders per mode, in its fixed-size text.
void set_ref(VtRows& rows, const char (&ref)[48]) { rows.set_text("REF", ref, static_cast<uint32_t>(strnlen(ref, sizeof ref))); }

}  // namespace

// Both rows and arg live in this frame and the callback reaches them by pointer, so the listing
// must be done with them when list_err_defs returns. The head is read after that.
TmpRow* sys_errdefs_rows_maker(MemCtx* ctx, const VTable*) {
    VtRows rows(ctx, "SYS_ERR_DEFS");
    ErrRowsArg arg{&rows};
    list_err_defs(add_err_row, &arg);
    return rows.head;
}

TmpRow* sys_thd_status_rows_maker(MemCtx* ctx, const VTable*) {
    VtRows rows(ctx, "SYS_THD_STATUS");
    uint32_t n = 0;
    // The call sets n to the number of entries in the list; with n = 0 the loop adds no rows and
    // only the list head is returned.
    const ThdStatus* list = collect_thd_status(ctx, &n);
    for (uint32_t i = 0; i < n; ++i) {
        const ThdStatus& s = list[i];
        rows.begin_row();
        rows.set_i4("ID", static_cast<int32_t>(s.id));
        rows.set_i4("TYPE", static_cast<int32_t>(s.kind));
        rows.set_i4("STATE", s.state);
        rows.set_i8("CURR_TID", static_cast<int64_t>(s.curr_tid));
        rows.set_i4("WAIT_TYPE", static_cast<int32_t>(s.wait_type));
        rows.set_i8("WAIT_OBJ", static_cast<int64_t>(s.wait_obj));
        // A thread that serves no session shows database 0 and a one-blank user instead of its
        // db_id and user fields. Neither cell is NULL.
        rows.set_i4("DATABASE", s.serving ? static_cast<int32_t>(s.db_id) : 0);
        if (s.serving) set_db_text(rows, "USER", s.user);
        else rows.set_text("USER", " ");
        rows.set_i8("LOOP_NUM", static_cast<int64_t>(s.loop_num));
        rows.end_row();
    }
    return rows.head;
}

TmpRow* sys_vars_rows_maker(MemCtx* ctx, const VTable*) {
    VtRows rows(ctx, "SYS_VARS");
    for (const SetupVar& v : g_var) {
        // A title entry in g_var gives no row of its own.
        if (v.type == SETUP_T_TITLE) continue;
        rows.begin_row();
        rows.set_text("VAR_NAME", v.name);
        rows.set_text("VAR_TYPE", setup_type_name(v.type));
        // IS_GLOBAL and ACCESS are the same for all rows and are not read from the setting.
        rows.set_bool("IS_GLOBAL", true);
        rows.set_text("ACCESS", "R/W");
        set_db_text(rows, "DESCRI", v.descri);
        rows.end_row();
    }
    return rows.head;
}

TmpRow* sys_ctlvars_rows_maker(MemCtx* ctx, const VTable*) {
    // The header is copied inside the inner block, so the CtlEdit is gone before the log
    // information is loaded and the row is built. All header columns then come from this one copy.
    CtlHeader h;
    {
        CtlEdit e;
        h = *e.operator->();
    }
    // Starts at 0 so that file_no can tell an unknown file size and return 0 instead of dividing
    // by zero.
    uint64_t file_size = 0;
    load_xlog_info(&file_size);
    auto file_no = [&](uint64_t pos) {
        // Whole files before the position: with a file size of 100, position 250 lies in file 2. A
        // 0 can mean no position, no known file size, or a position inside the first file.
        return pos == XPOS_NONE_48 || file_size == 0 ? 0 : static_cast<int32_t>(pos / file_size);
    };
    // Times as the server shows them: local to its time zone.
    auto shown_time = [](uint64_t secs) { return (static_cast<int64_t>(secs) + g_sys_timez) * 1000000; };
    VtRows rows(ctx, "SYS_CTL_VARS");
    rows.begin_row();
    rows.set_i8("TRANS_ID", static_cast<int64_t>(h.trans_id));
    rows.set_i8("CHKPT_XPOS", shown_pos(h.chkpt_xpos));
    rows.set_i8("RESTORE_XPOS", shown_pos(h.restore_xpos));
    rows.set_i8("REPAIR_XPOS", shown_pos(h.repair_xpos));
    // This number is stored in the header itself, while the two MIN numbers below are worked out
    // from their positions by file_no.
    rows.set_i4("LAST_XFN", static_cast<int32_t>(h.last_xfn));
    rows.set_i4("MIN_RESTORE_XFN", file_no(h.restore_xpos));
    rows.set_i4("MIN_REPAIR_XFN", file_no(h.repair_xpos));
    // The value is in microseconds and needs 8 bytes: 1000 seconds with g_sys_timez at 3600 become
    // (1000 + 3600) * 1000000 = 4600000000.
    rows.set_i8("FIRST_T", shown_time(h.first_t));
    rows.set_i8("LAST_T", shown_time(h.last_t));
    rows.end_row();
    return rows.head;
}

TmpRow* sys_charsets_rows_maker(MemCtx* ctx, const VTable*) {
    VtRows rows(ctx, "SYS_CHARSETS");
    for (const CharSet* cs : sys_charsets) {
        // The first null entry ends the listing, so a character set placed after a gap in
        // sys_charsets would not be shown.
        if (!cs) break;
        rows.begin_row();
        rows.set_text("CHARSET_NAME", cs->csname);
        rows.set_text("COLLATE_NAME", cs->name);
        rows.set_i4("MAX_BYTES", static_cast<int32_t>(cs->mbmaxlen));
        rows.set_i4("MIN_BYTES", static_cast<int32_t>(cs->mbminlen));
        rows.set_text("COMMENT", cs->comment);
        rows.end_row();
    }
    return rows.head;
}

// The access layer's function has the same name, so the call must stay fully qualified; the bare
// name would find this maker instead. The returned vector is a temporary that lives until
// store_rows has built the rows.
TmpRow* sys_stores_rows_maker(MemCtx* ctx, const VTable*) {
    return store_rows(ctx, "SYS_STORES", zv::access::sys_stores_rows_maker());
}
TmpRow* sys_free_stores_rows_maker(MemCtx* ctx, const VTable*) {
    return store_rows(ctx, "SYS_FREE_STORES", zv::access::sys_free_stores_rows_maker());
}
// The spelling of the table name is the key vt_def looks up, so it has to stay equal to the
// dictionary's.
TmpRow* sys_droped_stores_rows_maker(MemCtx* ctx, const VTable*) {
    return store_rows(ctx, "SYS_DROPED_STORES", zv::access::sys_droped_stores_rows_maker());
}
TmpRow* sys_delay_stores_rows_maker(MemCtx* ctx, const VTable*) {
    return store_rows(ctx, "SYS_DELAY_STORES", zv::access::sys_delay_stores_rows_maker());
}
// The database comes from the calling thread, not from a parameter, so two sessions on different
// databases ask for different lists.
TmpRow* sys_gstores_rows_maker(MemCtx* ctx, const VTable*) {
    return gstore_rows(ctx, "SYS_GSTORES", zv::access::sys_gstores_rows_maker(curr_thd()->db_id));
}
// Unlike the maker above it passes no database, so it does not depend on the calling thread's.
TmpRow* sys_lgstores_rows_maker(MemCtx* ctx, const VTable*) {
    return gstore_rows(ctx, "SYS_LGSTORES", zv::access::sys_lgstores_rows_maker());
}

TmpRow* sys_trans_rows_maker(MemCtx* ctx, const VTable*) {
    VtRows rows(ctx, "SYS_TRANS");
    TransRow* list = nullptr;
    // Set by the call below along with the count; the loop touches it only when n is above 0.
    const uint32_t n = sys_trans_rows(ctx, &list);
    for (uint32_t i = 0; i < n; ++i) {
        const TransRow& t = list[i];
        rows.begin_row();
        rows.set_i8("TRANID", t.tranid);
        // A TIME value: milliseconds since midnight of the server's day (the
        // start comes from the server's clock, already in its time zone).
        const int64_t local = static_cast<int64_t>(t.start_t);
        // The second modulo keeps the result in 0 to 86399 even for a negative value: 90061 gives
        // 3661 seconds, so 3661000 (01:01:01), and -1 gives 86399. The largest result, 86399000,
        // fits the 4-byte column.
        rows.set_i4("START_T", static_cast<int32_t>(((local % 86400) + 86400) % 86400 * 1000));
        // The field is a fixed-size array; strnlen stops at its end, so a text that fills it
        // without a terminating zero is still read within bounds.
        rows.set_text("RSTUBS", t.rstubs, static_cast<uint32_t>(strnlen(t.rstubs, sizeof t.rstubs)));
        rows.set_bool("IS_PROXY", t.is_proxy);
        rows.set_i4("R_NODE", t.r_node);
        rows.set_i8("R_TRANSID", t.r_transid);
        rows.end_row();
    }
    return rows.head;
}

TmpRow* sys_locks_rows_maker(MemCtx* ctx, const VTable*) {
    VtRows rows(ctx, "SYS_LOCKS");
    LockRow* list = nullptr;
    const uint32_t n = sys_locks_rows(ctx, &list);
    for (uint32_t i = 0; i < n; ++i) {
        const LockRow& l = list[i];
        rows.begin_row();
        rows.set_i4("LOCK_TYPE", static_cast<int32_t>(l.lock_type));
        rows.set_i8("LOCK_ID", l.lock_id);
        // set_ref takes an array of exactly 48 characters, so a change of the field's size stops
        // the build instead of cutting the text.
        set_ref(rows, l.ref);
        rows.set_i4("OWN_GL_TYPE", static_cast<int32_t>(l.own_gl_type));
        rows.set_i4("REQ_GL_TYPE", static_cast<int32_t>(l.req_gl_type));
        rows.set_bool("WAIT_GL", l.wait_gl);
        rows.end_row();
    }
    return rows.head;
}

// Goes the same way as sys_locks_rows_maker, but a row has only the type, the id and the holders
// text.
TmpRow* sys_glocks_rows_maker(MemCtx* ctx, const VTable*) {
    VtRows rows(ctx, "SYS_GLOCKS");
    GLockRow* list = nullptr;
    const uint32_t n = sys_glocks_rows(ctx, &list);
    for (uint32_t i = 0; i < n; ++i) {
        rows.begin_row();
        rows.set_i4("LOCK_TYPE", static_cast<int32_t>(list[i].lock_type));
        rows.set_i8("LOCK_ID", list[i].lock_id);
        set_ref(rows, list[i].ref);
        rows.end_row();
    }
    return rows.head;
}

TmpRow* sys_operators_rows_maker(MemCtx* ctx, const VTable*) {
    VtRows rows(ctx, "SYS_OPERATORS");
    const int32_t n = buildin_op_count();
    // Registry ids start at 1 and n itself is included. get_operator has to return an entry for
    // each id in that range, as the result is used directly.
    for (int32_t id = 1; id <= n; ++id) {
        const Operator* op = get_operator(id);
        rows.begin_row();
        rows.set_text("NAME", op->symbol);
        rows.set_text("RET_TYPE", op->result);
        // A null left type marks a prefix operator. Passing the null on would leave the cell NULL,
        // so the empty text is given instead.
        rows.set_text("L_OPERAND_TYP", op->left ? op->left : "");
        rows.set_text("R_OPERAND_TYP", op->right);
        rows.set_bool("IS_SYS", true);
        rows.end_row();
    }
    return rows.head;
}

TmpRow* sys_methods_rows_maker(MemCtx* ctx, const VTable*) {
    VtRows rows(ctx, "SYS_METHODS");
    const int32_t n = buildin_mthd_count();
    for (int32_t id = 1; id <= n; ++id) {
        const Method* m = get_method(id);
        // One character more than the longest text, for the terminating zero. The buffer is filled
        // anew for each method, which works because set_text copies the text into ctx.
        char params[MTHD_PARAMS_TEXT_MAX + 1];
        method_params_text(m, params);
        rows.begin_row();
        rows.set_text("NAME", m->name);
        rows.set_text("RET_TYPE", m->result);
        rows.set_i4("PARAM_NUM", m->param_count);
        rows.set_text("PARAMS", params);
        rows.set_bool("IS_SYS", true);
        rows.end_row();
    }
    return rows.head;
}

TmpRow* sys_views_rows_maker(MemCtx* ctx, const VTable*) {
    VtRows rows(ctx, "SYS_SYSTEM_VIEWS");
    // Read once before the loop so that all rows of a scan carry the same CREATE_TIME; a later
    // scan reads the clock value again.
    const int64_t now = sys_time_us.load();
    for (int i = 0; i < SYS_VIEW_NUM; ++i) {
        rows.begin_row();
        rows.set_i4("SCHEMA_ID", 1);
        rows.set_i4("USER_ID", 1);
        // The id is the index in sys_view_defs, counted from 0, so reordering that array renumbers
        // the views.
        rows.set_i4("VIEW_ID", i);
        rows.set_text("VIEW_NAME", sys_view_defs[i].name);
        rows.set_text("DEFINE", sys_view_defs[i].text);
        rows.set_i4("OPTION", 0);
        rows.set_i8("CREATE_TIME", now);
        rows.set_bool("VALID", true);
        rows.set_bool("DELETED", false);
        rows.end_row();
    }
    return rows.head;
}

}  // namespace zv::catalog
