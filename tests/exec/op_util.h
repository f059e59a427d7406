// Helpers of the operator tests: a heap table T(A BIGINT, B VARCHAR, C
// BIGINT) to scan, plans built by hand over a sequential scan of it, and a
// runner that reads every row back as text ("~" for NULL).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "access/sort/sort.h"
#include "access/store/store.h"
#include "access/table_util.h"
#include "runtime/sga.h"
#include "exec/exec_scan.h"
#include "exec/scan/seq_scan.h"
#include "exec_util.h"
#include "types/numeric.h"
#include "types/type_conver.h"
#include "types/type_numeric.h"

using namespace zv::exec;

namespace optest {

using Val = std::optional<std::string>;
using Row = std::vector<std::string>;
using Rows = std::vector<Row>;
using In = std::tuple<std::optional<int64_t>, std::optional<std::string>, std::optional<int64_t>>;

struct Plan {
    Scan* root = nullptr;
    uint32_t size = 0;
};

// A cell as text by its type: "~" NULL, integers in decimal, NUMERIC and
// DOUBLE as their text, anything else as its bytes.
inline std::string cell_text(const ZVVar* c, TypeID t) {
    if (var_is_null(c)) return "~";
    switch (t) {
    case TypeID::Integer: return std::to_string(var_get<int32_t>(c));
    case TypeID::BigInt: return std::to_string(var_get<int64_t>(c));
    case TypeID::Double: {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%g", var_get<double>(c));
        return buf;
    }
    case TypeID::Numeric: {
        char buf[NUMERIC_STR_SIZE];
        Decimal d{};
        std::memcpy(&d, var_data(c), var_len(c) < DEC_SIZE ? var_len(c) : DEC_SIZE);
        numeric2str(&d, static_cast<int32_t>(var_len(c)), buf);
        return buf;
    }
    default: return std::string(var_data(c), var_len(c));
    }
}

// Stores made for temporary files since the fixture started.
inline int& temp_stores_made() {
    static int n = 0;
    return n;
}
inline bool count_temp_store(uint32_t prev, TempStore* made) {
    if (!create_temp_store(prev, made)) return false;
    ++temp_stores_made();
    return true;
}

class OpTest : public TableTest {
protected:
    TestTable tt;
    const Table* tab = nullptr;

    OpTest() {
        static std::once_flag conv;
        std::call_once(conv, [] { init_converts_map(); });
        eval_regs() = EvalRegs{};
        auto big = [](const char* name) { return Field{name, type_num(TypeID::BigInt), false, false, false, false, 0, 8}; };
        tt = heap_table("T", {big("A"), varchar_col("B", 400), big("C")});
        tab = tt.table();
        // Spilled sorts and materialised rows go to temporary files.
        TFile f{"/TEMP/T1.DBF", 64 * MB, 64 * MB, 64 * MB};
        EXPECT_NE(create_tablespace("T1", &f, 1, SPACE_TEMP, TEMP_SPACE_ID), nullptr);
        temp_stores_made() = 0;
        g_storage_up.create_temp_store = count_temp_store;
        g_storage_up.drop_temp_chain = drop_stores;
    }
    ~OpTest() override {
        eval_regs() = EvalRegs{};
        if (hog) free_sga_mem(hog);
        init_sga_mgr(0, 0);
        g_storage_up.create_temp_store = nullptr;
        g_storage_up.drop_temp_chain = nullptr;
    }

    // Work memory beyond each sort's two own blocks: none (the pool's one
    // block is taken here), or no limit.
    SgaBlock* hog = nullptr;
    void no_work_memory() {
        init_sga_mgr(0, 1);
        hog = alloc_sga_mem();
    }

    void insert(const std::vector<In>& rows) {
        for (const In& in : rows) {
            Record* r = new_record(curr_mem(), 3);
            ZVVar* c = record_cells(r);
            if (std::get<0>(in)) var_set<int64_t>(&c[0], *std::get<0>(in));
            if (std::get<1>(in)) SetStrVar(&c[1], std::get<1>(in)->data(), static_cast<uint32_t>(std::get<1>(in)->size()));
            if (std::get<2>(in)) var_set<int64_t>(&c[2], *std::get<2>(in));
            insert_table_row(tab, r);
        }
        end_command();
        renew_trans_visibility();
        begin_command(false);
    }

    template <class T>
    static T* arr(int n) {
        return static_cast<T*>(mc_alloc0(curr_mem(), static_cast<uint32_t>(n) * sizeof(T)));
    }
    template <class T>
    static T* arr(std::initializer_list<T> items) {
        T* a = arr<T>(static_cast<int>(items.size()));
        int i = 0;
        for (const T& x : items) a[i++] = x;
        return a;
    }

    // The sequential scan of T delivering A, B, C.
    SeqScan* seq() {
        auto** t = arr<Eval*>(3);
        for (int i = 0; i < 3; ++i) t[i] = make_field_val(curr_mem(), tab, i, 0, 0);
        return new_scan<SeqScan>(curr_mem(), tab, t, 3, nullptr, nullptr, false, false);
    }
    static TypeID col_type(int i) { return i == 1 ? TypeID::Char : TypeID::BigInt; }
    // Column i of the child's current row.
    static Eval* col(Scan* child, int i, TypeID t) {
        Eval* e = make_scan_data(curr_mem(), child, i, t);
        e->result_type = static_cast<uint32_t>(type_num(t));
        return e;
    }
    static Eval* col(Scan* child, int i) { return col(child, i, col_type(i)); }
    static Eval* cast(Eval* e, TypeID from, TypeID to) {
        return Ev::typed(make_cast_node(curr_mem(), e, from, to, -1), to);
    }
    // A key on field col of the packed row.
    static CmpItem* keys(std::initializer_list<CmpItem> items) {
        CmpItem* k = arr<CmpItem>(items);
        const int n = static_cast<int>(items.size());
        for (int i = 0; i + 1 < n; ++i) k[i].next = &k[i + 1];
        return k;
    }
    static CmpItem key(int col, int order, TypeID t) { return CmpItem{nullptr, col, order, type_num(t), type_by_id(t)->cmp}; }

    template <class Build>
    static Plan plan(Build build) {
        const uint32_t saved = start_plan_state();
        Plan p;
        p.root = build();
        p.size = end_plan_state(saved);
        return p;
    }

    // The output types of the root, by its targets' result types.
    static std::vector<TypeID> types_of(const Scan* root) {
        std::vector<TypeID> t;
        for (int i = 0; i < root->target_count; ++i) t.push_back(static_cast<TypeID>(root->targets[i]->result_type));
        return t;
    }
    static Row read_row(const Scan* root, char* state, const std::vector<TypeID>& types) {
        Row row;
        const ZVVar* cells = root->head(state)->cells;
        for (int i = 0; i < root->target_count; ++i) row.push_back(cell_text(&cells[i], types[i]));
        return row;
    }

    // Runs the plan to its end; types default to the targets' types.
    static Rows run(const Plan& p, std::vector<TypeID> types = {}) {
        if (types.empty()) types = types_of(p.root);
        std::vector<char> state(p.size, 0);
        Rows out;
        p.root->init(state.data());
        if (p.root->begin(state.data())) {
            while (p.root->next(state.data())) out.push_back(read_row(p.root, state.data(), types));
            EXPECT_FALSE(p.root->next(state.data())) << "asked again after the end";
            p.root->stop(state.data());
        }
        p.root->clean(state.data());
        return out;
    }
};

}  // namespace optest
