// Helpers of the join and grouping tests: a fixture with heap tables, a
// temporary space whose stores are counted, and a work-memory pool the test
// sizes; a source operator over rows the test gives (with the label,
// rewind and marks of a materialised result); plans run to their end; and
// the nested-loop oracle every join kind is checked against.
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "access/table_util.h"
#include "exec/exec_scan.h"
#include "exec/scan/seq_scan.h"
#include "exec_util.h"
#include "runtime/sga.h"
#include "storage/temp/vfile.h"

using namespace zv::exec;

using Num = std::optional<int64_t>;
using NRow = std::vector<Num>;
using NRows = std::vector<NRow>;

using Text = std::optional<std::string>;

inline void set_cell(ZVVar* c, const Num& v) {
    if (v) var_set<int64_t>(c, *v);
    else var_set_null(c);
}
inline void set_cell(ZVVar* c, const Text& v) {
    if (v) SetStrVar(c, v->data(), static_cast<uint32_t>(v->size()));
    else var_set_null(c);
}

// A row source over the test's rows: BIGINT columns (Num) or byte strings
// (Text), nullopt for NULL. It keeps marks per row across passes and
// rewinds to a labelled row, as a materialised result does. begin answers
// false for no rows when empty_false is set.
template <class V>
struct SrcData {
    std::vector<std::vector<V>> rows;
    std::vector<uint8_t> marks;
};
// The data of every source made, kept until the fixture ends (operators
// live in a memory context and hold only a pointer).
template <class V>
std::vector<std::unique_ptr<SrcData<V>>>& src_data() {
    static std::vector<std::unique_ptr<SrcData<V>>> all;
    return all;
}

template <class V>
class SrcScan : public Scan {
public:
    SrcData<V>* d;
    bool empty_false = false;

    SrcScan(std::vector<std::vector<V>> r, int32_t ncols) : Scan(SCAN_VTAB, nullptr, ncols, nullptr, 0, 0) {
        src_data<V>().push_back(std::make_unique<SrcData<V>>());
        d = src_data<V>().back().get();
        d->rows = std::move(r);
        d->marks.assign(d->rows.size(), 0);
        reserve_slice(sizeof(State));
    }
    void init(char* state) override { init_slice(state); }
    bool begin(char* state) override {
        st(state)->pos = -1;
        return !(empty_false && d->rows.empty());
    }
    bool next(char* state) override {
        State* s = st(state);
        if (s->pos + 1 >= static_cast<int64_t>(d->rows.size())) {
            s->pos = static_cast<int64_t>(d->rows.size());
            return false;
        }
        ++s->pos;
        load(state);
        return true;
    }
    bool marked(char* state) override { return d->marks[static_cast<size_t>(st(state)->pos)] != 0; }
    void mark(char* state) override { d->marks[static_cast<size_t>(st(state)->pos)] = 1; }
    void label(char* state) override { st(state)->label = st(state)->pos; }
    void rewind(char* state) override {
        st(state)->pos = st(state)->label;
        load(state);
    }
    void clean(char* state) override { free_cells(state); }

private:
    struct State {
        SliceHead head;
        int64_t pos;
        int64_t label;
    };
    State* st(char* state) const { return reinterpret_cast<State*>(state + state_off); }
    void load(char* state) {
        const auto& r = d->rows[static_cast<size_t>(st(state)->pos)];
        for (int32_t i = 0; i < target_count; ++i) set_cell(&head(state)->cells[i], r[static_cast<size_t>(i)]);
    }
};
using RowsScan = SrcScan<Num>;
using TextScan = SrcScan<Text>;

struct JPlan {
    Scan* root = nullptr;
    uint32_t size = 0;
};

// The sorted multiset of a result, for comparisons that ignore order.
inline NRows sorted(NRows r) {
    std::sort(r.begin(), r.end());
    return r;
}

// The nested-loop oracle: outer rows o and inner rows i joined by kind with
// cond (TRUE only; NULL comparisons are not TRUE) and, for outer joins, a
// filter on the joined row (nullopt columns on a NULL-extended side).
inline NRows oracle_join(const NRows& outer, const NRows& inner, size_t ow, size_t iw, JType kind,
                         const std::function<bool(const NRow&, const NRow&)>& cond,
                         const std::function<bool(const NRow&, const NRow&)>& filter) {
    NRows out;
    const NRow onull(ow), inull(iw);
    std::vector<bool> inner_hit(inner.size());
    auto emit = [&](const NRow& o, const NRow& i) {
        if (kind != JOIN_INNER && filter && !filter(o, i)) return;
        NRow r = o;
        r.insert(r.end(), i.begin(), i.end());
        out.push_back(r);
    };
    for (const NRow& o : outer) {
        bool hit = false;
        for (size_t k = 0; k < inner.size(); ++k) {
            if (!cond(o, inner[k])) continue;
            hit = true;
            inner_hit[k] = true;
            emit(o, inner[k]);
        }
        if (!hit && (kind == JOIN_LEFT || kind == JOIN_FULL)) emit(o, inull);
    }
    if (kind == JOIN_FULL || kind == JOIN_RIGHT)
        for (size_t k = 0; k < inner.size(); ++k)
            if (!inner_hit[k]) emit(onull, inner[k]);
    return out;
}

// The stores temporary files made since the fixture began.
inline int& temp_stores_made() {
    static int n = 0;
    return n;
}
// Chains (one a temporary file) begun and dropped.
inline int& temp_chains_made() {
    static int n = 0;
    return n;
}
inline int& temp_chains_dropped() {
    static int n = 0;
    return n;
}
inline bool count_temp_store(uint32_t prev, TempStore* made) {
    if (!create_temp_store(prev, made)) return false;
    ++temp_stores_made();
    if (!prev) ++temp_chains_made();
    return true;
}
inline void count_drop_chain(uint32_t first) {
    ++temp_chains_dropped();
    drop_stores(first);
}

// Over the plain table fixture, or over one that adds an index (Base).
template <class Base>
class JoinTestOn : public Base {
protected:
    SgaBlock* hog = nullptr;

    JoinTestOn() {
        static std::once_flag conv;
        std::call_once(conv, [] { init_converts_map(); });
        eval_regs() = EvalRegs{};
        // Every partition file takes an 8 MB store of its own.
        TFile tf{"/TEMP/T1.DBF", -1, 64 * MB, 64 * MB};
        g_hash_parti_num = 4;
        EXPECT_NE(create_tablespace("T1", &tf, 1, SPACE_TEMP, TEMP_SPACE_ID), nullptr);
        temp_stores_made() = temp_chains_made() = temp_chains_dropped() = 0;
        g_storage_up.create_temp_store = count_temp_store;
        g_storage_up.drop_temp_chain = count_drop_chain;
        init_sga_mgr(0, 0);
    }
    ~JoinTestOn() override {
        if (hog) free_sga_mem(hog);
        init_sga_mgr(0, 0);
        g_storage_up.create_temp_store = nullptr;
        g_storage_up.drop_temp_chain = nullptr;
        g_max_hash_mem = 32;
        g_hash_parti_num = 16;
        g_max_hash_size = 3000000;
        eval_regs() = EvalRegs{};
        src_data<Num>().clear();
        src_data<Text>().clear();
    }

    // A pool of at most blocks work blocks (0: none left at all).
    void work_blocks(int32_t blocks) {
        if (hog) free_sga_mem(hog);
        hog = nullptr;
        init_sga_mgr(0, blocks ? blocks : 1);
        if (!blocks) hog = alloc_sga_mem();
    }

    // A heap table of BIGINT columns.
    TestTable table(const char* name, size_t ncols) {
        std::vector<Field> fields;
        static const char* const names[] = {"A", "B", "C", "D"};
        for (size_t i = 0; i < ncols; ++i)
            fields.push_back(Field{names[i], type_num(TypeID::BigInt), false, false, false, false, 0, 8});
        return this->heap_table(name, fields);
    }
    // Inserts the rows and commits them.
    void fill(const Table* tab, const NRows& rows) {
        for (const NRow& r : rows) {
            Record* rec = new_record(curr_mem(), static_cast<int16_t>(r.size()));
            for (size_t i = 0; i < r.size(); ++i)
                if (r[i]) var_set<int64_t>(&record_cells(rec)[i], *r[i]);
            insert_table_row(tab, rec);
        }
        commit_trans();
        begin_command(false);
    }
    SeqScan* seq(const Table* tab, int32_t ncols) {
        auto** t = static_cast<Eval**>(mc_alloc0(curr_mem(), static_cast<uint32_t>(ncols) * sizeof(Eval*)));
        for (int32_t i = 0; i < ncols; ++i) t[i] = make_field_val(curr_mem(), tab, i, 0, 0);
        return new_scan<SeqScan>(curr_mem(), tab, t, ncols, nullptr, nullptr, false, false);
    }

    static Eval* col(Scan* s, int32_t i, TypeID t = TypeID::BigInt) { return make_scan_data(curr_mem(), s, i, t); }
    static Eval* big(const char* sym, Eval* a, Eval* b) {
        return make_oper_node(curr_mem(), find_oper(sym, "BIGINT", "BIGINT"), a, b, nullptr);
    }
    static Eval** arr(std::vector<Eval*> v) {
        auto** a = static_cast<Eval**>(mc_alloc0(curr_mem(), static_cast<uint32_t>(v.size() + 1) * sizeof(Eval*)));
        for (size_t i = 0; i < v.size(); ++i) a[i] = v[i];
        return a;
    }
    // Targets: every column of a, then every column of b.
    static Eval** both(Scan* a, Scan* b) {
        std::vector<Eval*> v;
        for (int32_t i = 0; i < a->target_count; ++i) v.push_back(col(a, i));
        for (int32_t i = 0; i < b->target_count; ++i) v.push_back(col(b, i));
        return arr(v);
    }

    template <class Build>
    JPlan plan(Build build) {
        const uint32_t saved = start_plan_state();
        JPlan p;
        p.root = build();
        p.size = end_plan_state(saved);
        return p;
    }

    // The rows of one pass (BIGINT cells) after begin.
    static NRows drain(Scan* root, char* state) {
        NRows out;
        while (root->next(state)) {
            NRow r;
            const ZVVar* cells = root->head(state)->cells;
            for (int32_t i = 0; i < root->target_count; ++i)
                r.push_back(var_is_null(&cells[i]) ? Num{} : Num{var_get<int64_t>(&cells[i])});
            out.push_back(r);
        }
        EXPECT_FALSE(root->next(state)) << "asked again after the end";
        return out;
    }
    // Runs a plan once to its end; begin's answer in *began when given.
    NRows run(const JPlan& p, bool* began = nullptr) {
        std::vector<char> state(p.size, 0);
        p.root->init(state.data());
        const bool b = p.root->begin(state.data());
        if (began) *began = b;
        NRows out;
        if (b) {
            out = drain(p.root, state.data());
            p.root->stop(state.data());
        }
        p.root->clean(state.data());
        return out;
    }
};
using JoinTest = JoinTestOn<TableTest>;
