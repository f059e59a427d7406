// The dynamic-SQL instructions (pl_dyn_exec.h). A statement text and its
// plan are made in a scratch context that goes as a whole when the
// instruction ends; only what is stored into variables is made in the
// routine's own context. The USING values are bound as borrowed copies of
// their stack cells, in place of the request's parameters for as long as
// the statement runs.
#include "pl/run/pl_dyn_exec.h"

#include <string>
#include <vector>

#include "exec/eval/param.h"
#include "pl/code/pl_dyn_words.h"
#include "pl/pl_routine.h"
#include "pl/run/pl_cell.h"
#include "pl/run/pl_exec.h"
#include "pl/run/pl_frame.h"
#include "pl/run/pl_sql_exec.h"
#include "pl/run/pl_store.h"
#include "runtime/dbc.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "runtime/thd.h"
#include "sql/grammar/parse_entry.h"
#include "sql/plan/pl_entry.h"
#include "sql/plan/pl_stmt.h"
#include "sql/stmt/stmt_code_cursor.h"
#include "sql/stmt/stmt_dispatch.h"
#include "sql/stmt/stmt_into.h"
#include "sql/stmt/stmt_select.h"
#include "storage/temp/vfile.h"
#include "types/charset/cs_convert.h"
#include "types/type_conver.h"

namespace zv::pl {

using namespace zv::sql;

namespace {

constexpr uint32_t SCRATCH_CHUNK = 8192;

// A text cell as UTF-8; empty for NULL.
std::string utf8_of(const ZVVar* c) {
    if (var_is_null(c)) return {};
    const ConvText u = dbs2nutf(var_data(c), static_cast<int>(var_len(c)), nullptr, 0);
    return std::string(u.text, static_cast<size_t>(u.len));
}

// A context for one statement's parse, plan and run, current for the
// scope and released whole after it.
struct Scratch {
    MemCtx* outer;
    MemCtx* ctx;
    Scratch() : outer(curr_mem()), ctx(as_ctx(create_bin_mem(curr_mem(), SCRATCH_CHUNK, false))) {}
    ~Scratch() { destroy_mem(ctx); }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
};

// The USING pairs bound as the thread's request parameters for the scope.
// An OUT bind's value, when the statement assigned it, is a buffer of the
// statement's own, released here.
struct Binds {
    ParamsBack back;
    std::vector<ZVParam> params;
    std::vector<ZVVar*> outs;  // the variable of each OUT bind, else null
    std::vector<int32_t> types;  // the type of each bind's variable

    Binds(ZVVar* pairs, int32_t n) : back(curr_thd()) {
        params.resize(static_cast<size_t>(n));
        outs.assign(static_cast<size_t>(n), nullptr);
        types.assign(static_cast<size_t>(n), 0);
        for (int32_t i = 0; i < n; ++i) {
            const ZVVar* v = &pairs[2 * i];
            const uint32_t word = static_cast<uint32_t>(pairs[2 * i + 1].v.i32);
            ZVParam& p = params[static_cast<size_t>(i)];
            types[static_cast<size_t>(i)] = static_cast<int32_t>(word & DYN_BIND_TYPE);
            p = ZVParam{static_cast<int32_t>(word & DYN_BIND_TYPE), exec::PARAM_IN | exec::PARAM_BY_PLACE, nullptr,
                        ZVVar{}};
            if (word & DYN_BIND_OUT) {
                ZVVar* target = cell_deref(const_cast<ZVVar*>(v));
                outs[static_cast<size_t>(i)] = target;
                p.flags |= exec::PARAM_OUT;
                if (!(word & DYN_BIND_NO_IN)) cell_borrow(&p.value, target);
            } else {
                cell_borrow(&p.value, v);
            }
        }
        if (n > 0) {
            back.thd->params = params.data();
            back.thd->param_count = static_cast<uint32_t>(n);
        }
    }
    ~Binds() {
        for (ZVParam& p : params) var_release(&p.value);
    }
    // Each OUT bind's variable takes its parameter's value, copied into
    // the variable's own buffer in the routine's context, converted to the
    // variable's type when the statement gave it another (a routine's OUT
    // parameter of its own type).
    void write_back(MemCtx* outer) {
        MemSwitch in(outer);
        for (size_t i = 0; i < params.size(); ++i) {
            if (!outs[i]) continue;
            ZVVar copy{};
            cell_borrow(&copy, &params[i].value);
            const auto from = static_cast<TypeID>(params[i].type_id), to = static_cast<TypeID>(types[i]);
            if (from != to && !var_is_null(&copy)) {
                ZVVar v{};
                if (!can_convert(from, -1, to, -1) || !convert_data(&copy, from, &v, to, -1)) {
                    var_release(&v);
                    rk_throw(LV_ERROR, ERR_INTO_VALUE_TYPE);
                }
                copy = v;
            }
            cell_assign(outs[i], &copy);
        }
    }
    Binds(const Binds&) = delete;
    Binds& operator=(const Binds&) = delete;
};

// The rows of a DYNSQL_INTO statement, each stored into the targets: k
// triples (reference, type id, modifier) from targets on.
struct DynInto {
    IntoSink base;
    ZVVar* targets;
    int32_t count;
    MemCtx* outer;
};

void store_row(IntoSink* self, const Target* cols, int32_t n, ZVVar* cells) {
    auto* s = reinterpret_cast<DynInto*>(self);
    MemSwitch in(s->outer);
    for (int i = 0; i < n && i < s->count; ++i) {
        ZVVar* t = cell_deref(&s->targets[3 * i]);
        const int32_t to = s->targets[3 * i + 1].v.i32;
        const int32_t mod = s->targets[3 * i + 2].v.i32;
        const int32_t from = cols[i].type_id;
        ZVVar v{};
        if (!var_is_null(&cells[i])) {
            if (from == to) {
                SetStrVar(&v, var_data(&cells[i]), var_len(&cells[i]));
            } else {
                if (!can_convert(static_cast<TypeID>(from), -1, static_cast<TypeID>(to), -1))
                    rk_throw(LV_ERROR, ERR_INTO_VALUE_TYPE);
                ZVVar src{};
                var_head_copy(&src, &cells[i]);
                if (!convert_data(&src, static_cast<TypeID>(from), &v, static_cast<TypeID>(to), -1)) {
                    var_release(&v);
                    rk_throw(LV_ERROR, ERR_INTO_VALUE_TYPE);
                }
            }
        }
        switch (to) {
        case type_num(TypeID::Numeric): store_numeric(t, &v, mod); break;
        case type_num(TypeID::Char): store_text(t, &v, mod > 0 ? mod : 0); break;
        default: cell_assign(t, &v); break;
        }
    }
}

// The number of result columns of a planned statement.
int32_t result_columns(const void* plan) {
    switch (*static_cast<const uint32_t*>(plan)) {
    case NODE_SELECT: return static_cast<const SelectNode*>(plan)->target_count;
    case NODE_INSERT: return static_cast<const InsertNode*>(plan)->target_count;
    case NODE_UPDATE: return static_cast<const UpdateNode*>(plan)->target_count;
    case NODE_DELETE: return static_cast<const DeleteNode*>(plan)->target_count;
    default: return 0;
    }
}

void clear_cells(ZVVar* from, int32_t n) {
    for (int32_t i = 0; i < n; ++i) cell_clear(&from[i]);
}

int32_t dyna_sql(const Procedure* proc, int32_t pn, ZVVar* st, int32_t top) {
    const int32_t first = top - 1 - 2 * pn;
    ZVVar* text = &st[first];
    {
        const std::string sql = utf8_of(text);
        Scratch scratch;
        Binds binds(text + 1, pn);
        {
            MemSwitch in(scratch.ctx);
            if (!sql.empty()) exec_sql(curr_thd()->session, sql.c_str(), proc->tsql ? DIALECT_TSQL : DIALECT_DEFAULT);
        }
        binds.write_back(scratch.outer);
    }
    clear_cells(text, top - first);
    return first;
}

int32_t dynsql_into(int32_t fn, int32_t pn, ZVVar* st, int32_t top) {
    const int32_t first = top - 1 - 2 * pn - 3 * fn;
    ZVVar* text = &st[first];
    {
        const std::string sql = utf8_of(text);
        Scratch scratch;
        Binds binds(text + 1, pn);
        MemSwitch in(scratch.ctx);
        if (sql.empty()) rk_throw(LV_ERROR, ERR_PARSE);
        void* plan = parse_and_plan(scratch.ctx, sql.c_str(), DIALECT_DEFAULT);
        if (!plan) rk_throw(LV_ERROR, ERR_DYN_NO_PLAN);
        if (result_columns(plan) != fn) rk_throw(LV_ERROR, ERR_INTO_VALUE_COUNT);
        DynInto sink{IntoSink{store_row}, text + 1 + 2 * pn, fn, scratch.outer};
        IntoScope scope(&sink.base);
        exec_dml(plan, false);
    }
    clear_cells(text, top - first);
    return first;
}

// DYNSQL_BULK and DYNSQL_BULK_REC: the text's rows appended to the
// collections (4 x fn target cells, or 2 + 2 x fn for one collection of
// records), at most limit of them when limit is above 0.
int32_t dynsql_bulk(int32_t fn, int32_t limit, int32_t pn, bool rec, ZVVar* st, int32_t top) {
    const int32_t cells = rec ? 2 + 2 * fn : 4 * fn;
    const int32_t first = top - 1 - 2 * pn - cells;
    ZVVar* text = &st[first];
    {
        const std::string sql = utf8_of(text);
        Scratch scratch;
        Binds binds(text + 1, pn);
        MemSwitch in(scratch.ctx);
        if (sql.empty()) rk_throw(LV_ERROR, ERR_PARSE);
        void* plan = parse_and_plan(scratch.ctx, sql.c_str(), DIALECT_DEFAULT);
        if (!plan) rk_throw(LV_ERROR, ERR_DYN_NO_PLAN);
        if (result_columns(plan) != fn) rk_throw(LV_ERROR, ERR_INTO_VALUE_COUNT);
        exec_bulk_into(plan, text + 1 + 2 * pn, fn, rec, limit, scratch.outer);
    }
    clear_cells(text, top - first);
    return first;
}

int32_t dyna_exec(int32_t pn, ZVVar* st, int32_t top) {
    if (!g_pl_routines.dyna_exec) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    const int32_t first = top - 1 - 2 * pn;
    ZVVar* name = &st[first];
    ZVVar result{};
    g_pl_routines.dyna_exec(utf8_of(name).c_str(), name + 1, pn, &result);
    clear_cells(name, top - first);
    *name = result;
    return first + 1;
}

int32_t dyna_tsql(int32_t n, ZVVar* st, int32_t top) {
    if (!g_pl_routines.exec_tsql) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    const int32_t first = top - 2 - 2 * n;
    ZVVar* text = &st[first];
    const std::string sql = utf8_of(text);
    const std::string decl = utf8_of(text + 1);
    {
        Scratch scratch;
        MemSwitch in(scratch.ctx);
        g_pl_routines.exec_tsql(sql.c_str(), var_is_null(text + 1) ? nullptr : decl.c_str(), text + 2, n);
    }
    clear_cells(text, top - first);
    return first;
}

// The rows INSERT ... EXEC receives: every row a query of the execution
// would send to the client, copied as it comes, grouped by the column
// types of the query that made it. They are inserted once the execution
// is over, so that no query of it reads rows it made itself. The first
// INSERT_EXEC_MEM bytes of rows are kept in memory, the rest go to a
// temporary file in the order they come (each a batch number, then per
// cell a length, -1 for NULL, and its bytes), charged to the session's
// temporary space like any spill.
constexpr int64_t INSERT_EXEC_MEM = int64_t{4} << 20;

struct InsertRows : IntoSink {
    struct Batch {
        std::vector<int32_t> types;
        std::vector<ZVVar*> rows;  // those kept in memory
    };
    MemCtx* mem = nullptr;
    std::vector<Batch> batches;
    int64_t kept_bytes = 0;
    VFile* spill = nullptr;

    InsertRows() : mem(as_ctx(create_link_mem(curr_mem(), false))) { row = keep_row; }
    ~InsertRows() {
        if (spill) delete_vfile(spill);
        destroy_mem(mem);
    }
    InsertRows(const InsertRows&) = delete;
    InsertRows& operator=(const InsertRows&) = delete;

    static void keep_row(IntoSink* self, const Target* cols, int32_t n, ZVVar* cells) {
        auto* s = static_cast<InsertRows*>(self);
        bool same = !s->batches.empty() && s->batches.back().types.size() == static_cast<size_t>(n);
        for (int32_t i = 0; same && i < n; ++i) same = s->batches.back().types[static_cast<size_t>(i)] == cols[i].type_id;
        if (!same) {
            Batch b;
            for (int32_t i = 0; i < n; ++i) b.types.push_back(cols[i].type_id);
            s->batches.push_back(std::move(b));
        }
        if (!s->spill && s->kept_bytes < INSERT_EXEC_MEM) {
            MemSwitch in(s->mem);
            auto* r = static_cast<ZVVar*>(mc_alloc0(s->mem, static_cast<uint32_t>(sizeof(ZVVar) * (n > 0 ? n : 1))));
            s->kept_bytes += static_cast<int64_t>(sizeof(ZVVar)) * n;
            for (int32_t i = 0; i < n; ++i)
                if (!var_is_null(&cells[i])) {
                    SetStrVar(&r[i], var_data(&cells[i]), var_len(&cells[i]));
                    s->kept_bytes += var_len(&cells[i]);
                }
            s->batches.back().rows.push_back(r);
            return;
        }
        if (!s->spill && !(s->spill = create_vfile(false))) rk_throw(LV_ERROR, ERR_CRE_TMP_FILE);
        const auto batch = static_cast<uint32_t>(s->batches.size() - 1);
        vf_write(s->spill, &batch, sizeof batch);
        for (int32_t i = 0; i < n; ++i) {
            const int32_t len = var_is_null(&cells[i]) ? -1 : static_cast<int32_t>(var_len(&cells[i]));
            vf_write(s->spill, &len, sizeof len);
            if (len > 0) vf_write(s->spill, var_data(&cells[i]), len);
        }
    }
};

// One INSERT ... VALUES (:1 .. :n) into target for rows of the column
// types, planned with the rights and names of the code that runs
// INSERT ... EXEC and run once for each row next gives (false: no more);
// done counts them.
template <class Next>
void insert_batch(const std::vector<int32_t>& types, const std::string& target, Next next, int64_t* done) {
    Thd* thd = curr_thd();
    const auto n = static_cast<int32_t>(types.size());
    std::string sql = "INSERT INTO " + target + " VALUES (";
    for (int32_t i = 0; i < n; ++i) sql += (i ? ", :" : ":") + std::to_string(i + 1);
    sql += ")";
    std::vector<ZVParam> params(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i)
        params[static_cast<size_t>(i)] = ZVParam{types[static_cast<size_t>(i)], exec::PARAM_IN, nullptr, ZVVar{}};
    Scratch scratch;
    ParamsBack back(thd);
    thd->params = params.data();
    thd->param_count = static_cast<uint32_t>(n);
    MemSwitch in(scratch.ctx);
    void* plan = nullptr;
    while (const ZVVar* r = next()) {
        for (int32_t i = 0; i < n; ++i) cell_borrow(&params[static_cast<size_t>(i)].value, &r[i]);
        if (!plan && !(plan = parse_and_plan(scratch.ctx, sql.c_str(), DIALECT_DEFAULT)))
            rk_throw(LV_ERROR, ERR_DYN_NO_PLAN);
        exec_dml(plan, false);
        ++*done;
    }
}

// The spilled rows read back in order: one record at a time into cells
// that point into the reader's buffers (fixed-size values inline).
struct SpillReader {
    VFile* f;
    std::vector<std::string> bufs;
    std::vector<ZVVar> cells;
    uint32_t batch = 0;
    bool pending = false;  // a record's batch number is read, its cells not yet

    // Reads the next record's batch number; false at the end of the rows.
    bool head() {
        pending = vf_read(f, &batch, sizeof batch) == sizeof batch;
        return pending;
    }
    // The cells of the record whose head was read, n of them.
    const ZVVar* body(int32_t n) {
        bufs.resize(static_cast<size_t>(n));
        cells.assign(static_cast<size_t>(n), ZVVar{});
        for (int32_t i = 0; i < n; ++i) {
            int32_t len = 0;
            if (vf_read(f, &len, sizeof len) != sizeof len) rk_throw(LV_ERROR, ERR_CRE_TMP_FILE);
            if (len < 0) continue;
            std::string& b = bufs[static_cast<size_t>(i)];
            b.resize(static_cast<size_t>(len));
            if (len > 0 && vf_read(f, b.data(), len) != len) rk_throw(LV_ERROR, ERR_CRE_TMP_FILE);
            ZVVar& c = cells[static_cast<size_t>(i)];
            if (len <= 8) {
                var_set_fixed(&c, b.data(), static_cast<uint32_t>(len));
            } else {
                c.len = VAR_NOTNULL | VAR_PTR | static_cast<uint32_t>(len);
                c.v.ptr = b.data();
            }
        }
        pending = false;
        return cells.data();
    }
};

// The kept rows inserted into target (quoted names, pl_comp_dyn.cpp),
// those in memory first, then those of the file, in the order they came.
// The session's row count becomes the number of rows inserted.
void insert_rows(InsertRows& rows, const std::string& target) {
    Thd* thd = curr_thd();
    int64_t done = 0;
    // The inserts' own rows go nowhere but the table.
    IntoScope none(nullptr);
    for (const InsertRows::Batch& b : rows.batches) {
        size_t k = 0;
        insert_batch(b.types, target, [&]() -> const ZVVar* { return k < b.rows.size() ? b.rows[k++] : nullptr; },
                     &done);
    }
    if (rows.spill) {
        vf_seek(rows.spill, 0, 0);
        SpillReader in{rows.spill, {}, {}};
        in.head();
        while (in.pending) {
            const uint32_t batch = in.batch;
            const std::vector<int32_t>& types = rows.batches.at(batch).types;
            const auto n = static_cast<int32_t>(types.size());
            // A batch's consecutive records go through one plan.
            insert_batch(
                types, target,
                [&]() -> const ZVVar* {
                    if (!in.pending || in.batch != batch) return nullptr;
                    const ZVVar* r = in.body(n);
                    // The next head leaves the cells just read alone.
                    in.head();
                    return r;
                },
                &done);
        }
    }
    if (DBC* s = thd->session) {
        s->row_count = done;
        s->row_found = done > 0;
    }
}

// The insert target text of the cell, as the compiler wrote it (UTF-8).
std::string target_of(const ZVVar* c) {
    if (var_is_null(c)) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    return std::string(var_data(c), var_len(c));
}

// DYNSQL_INSERT PN: the text run as DYNA_SQL runs it, the rows its queries
// return inserted into the target.
int32_t dynsql_insert(const Procedure* proc, int32_t pn, ZVVar* st, int32_t top) {
    const int32_t first = top - 2 - 2 * pn;
    ZVVar* text = &st[first];
    {
        const std::string sql = utf8_of(text);
        const std::string target = target_of(text + 1);
        InsertRows rows;
        {
            Scratch scratch;
            Binds binds(text + 2, pn);
            {
                MemSwitch in(scratch.ctx);
                IntoScope scope(&rows);
                if (!sql.empty()) exec_sql(curr_thd()->session, sql.c_str(), proc->tsql ? DIALECT_TSQL : DIALECT_DEFAULT);
            }
            binds.write_back(scratch.outer);
        }
        insert_rows(rows, target);
    }
    clear_cells(text, top - first);
    return first;
}

// DYNA_CURSOR name, PN: a cursor opened on the text with the USING
// values, its handle left in place of the text.
int32_t dyna_cursor(const Procedure* proc, int32_t name_off, int32_t pn, ZVVar* st, int32_t top) {
    const int32_t first = top - 1 - 2 * pn;
    ZVVar* text = &st[first];
    const std::string sql = utf8_of(text);
    if (sql.empty()) rk_throw(LV_ERROR, ERR_PARSE);
    ZVVar h{};
    {
        Binds binds(text + 1, pn);
        const char* name = pool_bytes_at(proc->pool, name_off);
        Cursor* c = code_cursor_open_text(name, sql.c_str(), DIALECT_DEFAULT, binds.params.data(),
                                          static_cast<uint32_t>(pn));
        try {
            set_cursor_handle(&h, c);
        } catch (...) {
            code_cursor_release(c);
            throw;
        }
    }
    clear_cells(text, top - first);
    *text = h;
    return first + 1;
}

}  // namespace

int32_t run_dynamic(const Procedure* proc, uint32_t op, const uint32_t* operands, ZVVar* st, int32_t top) {
    const auto word = [operands](int i) { return static_cast<int32_t>(operands[i]); };
    switch (op) {
    case OP_DYNA_SQL: return dyna_sql(proc, word(0), st, top);
    case OP_DYNSQL_INTO: return dynsql_into(word(0), word(1), st, top);
    case OP_DYNA_EXEC: return dyna_exec(word(0), st, top);
    case OP_DYNA_TSQL: return dyna_tsql(word(0), st, top);
    case OP_DYNA_CURSOR: return dyna_cursor(proc, word(0), word(1), st, top);
    case OP_DYNSQL_BULK: return dynsql_bulk(word(0), word(1), word(2), false, st, top);
    case OP_DYNSQL_BULK_REC: return dynsql_bulk(word(0), word(1), word(2), true, st, top);
    case OP_DYNSQL_INSERT: return dynsql_insert(proc, word(0), st, top);
    default: rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    }
}

int32_t run_call_into(const Procedure* p, ZVVar* st, int32_t top) {
    Thd* thd = curr_thd();
    PlArea* area = pl_area(thd);
    const std::string target = target_of(&st[top - 1]);
    cell_clear(&st[--top]);
    const int32_t first = top - p->arg_count;
    InsertRows rows;
    {
        // The routine's arguments are the cells the caller pushed.
        area->ex.stack_top = top;
        IntoScope scope(&rows);
        ZVVar value{};
        call_user_func(p, &value, p->current_user ? 0 : 1);
        cell_clear(&value);
    }
    area->ex.stack_top = first;
    clear_cells(&st[first], top - first);
    insert_rows(rows, target);
    return first;
}

}  // namespace zv::pl
