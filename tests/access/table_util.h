// Fixture of the table-level tests: the global store fixture with heap
// stores, the overflow area and a transaction on the calling thread, plus
// fakes of every upcall that record what they were called with, in order.
// Tables are described here as the catalog would cache them.
#pragma once

#include <string>
#include <vector>

#include "access/heap/heap.h"
#include "access/heap/heap_count.h"
#include "access/heap/heap_read.h"
#include "access/heap/heap_tup.h"
#include "access/ov/ov.h"
#include "access/store/store.h"
#include "access/table/table.h"
#include "access/table/table_up.h"
#include "gstore_util.h"
#include "heap_util.h"
#include "runtime/setup.h"
#include "txn/log/xlog_image.h"
#include "txn/trans/trans.h"
#include "txn/recovery/recover.h"
#include "txn/trans/snapshot.h"
#include "types/charset/cs_sets.h"
#include "types/type_table.h"
#include "txn/trans/undo.h"
#include "txn/txn_util.h"
#include "types_once.h"

using namespace zv::access;

// The calls the fakes saw, each as a short text.
inline std::vector<std::string>& up_calls() {
    static std::vector<std::string> calls;
    return calls;
}
inline void note(const std::string& s) { up_calls().push_back(s); }

// The text of a non-NULL cell ("-" for NULL).
inline std::string cell_text(const Record* r, int i) {
    const ZVVar* c = &record_cells(r)[i];
    return var_is_null(c) ? "-" : std::string(var_data(c), var_len(c));
}

// Fakes: triggers named by their time and the value of their obj (a
// C string); INSTEAD OF triggers take the row. Constraint checks pass
// unless the constraint's obj is "fail". Index calls note the key of their
// first key column.
struct Fakes {
    static const char* name_of(const void* obj) { return obj ? static_cast<const char*>(obj) : "?"; }
    static bool check_cons(const Constraint* c, const Table*, Record*, Record*, char op) {
        note(std::string("cons ") + name_of(c->obj) + " " + op);
        return std::string(name_of(c->obj)) != "fail";
    }
    static TableUpcalls make() {
        TableUpcalls u{};
        u.run_trigger = [](const Trigger* tr, Record*, Record*, int event, int time) {
            note(std::string("trig ") + name_of(tr->obj) + " " + std::to_string(event) + "/" + std::to_string(time));
            return time == TRIG_INSTEAD ? 1 : 0;
        };
        u.check_trig_cond = [](const Trigger* tr, Record*, Record*) {
            note(std::string("cond ") + name_of(tr->obj));
            return false;
        };
        u.check_ukey = check_cons;
        u.check_fkey = check_cons;
        u.on_fk_chged = check_cons;
        u.check_val = check_cons;
        u.delay_chk_cons = [](void* p) {
            auto* d = static_cast<DelayCheck*>(p);
            note(std::string("delayed ") + name_of(d->cons->obj));
        };
        for (int k = 0; k < 4; ++k) {
            u.insert_idx[k] = [](const Index* idx, const Record* rec, RowPos) {
                note("idx+ " + std::string(name_of(idx->obj)) + " " + cell_text(rec, idx->keys[0]));
            };
            u.delete_idx[k] = [](const Index* idx, const Record* rec, RowPos) {
                note("idx- " + std::string(name_of(idx->obj)) + " " + cell_text(rec, idx->keys[0]));
            };
        }
        // Partition: the first byte of column 0 modulo 2.
        u.get_parti_no = [](const Table*, const Record* rec) {
            const ZVVar* c = record_cells(rec);
            return var_is_null(c) ? -1 : static_cast<uint8_t>(var_data(c)[0]) % 2;
        };
        u.get_user_policy = [](uint32_t, uint32_t) { return user_label; };
        return u;
    }
    static inline uint64_t user_label = 0;
};

// A table's description with its storage, kept alive by the test.
struct TestTable {
    std::vector<Field> fields;
    std::vector<uint32_t> chains;
    std::vector<Index> indexes;
    std::vector<Constraint> cons;
    std::vector<Trigger> trigs;
    std::vector<int32_t> parti_keys{0};
    Table t{};

    // Points the table at its parts (after the vectors changed).
    Table* table() {
        t.field_num = static_cast<int16_t>(fields.size());
        t.fields = fields.data();
        t.first_gstores = chains.data();
        t.index_num = static_cast<int32_t>(indexes.size());
        t.indexes = indexes.data();
        t.cons_num = static_cast<int32_t>(cons.size());
        t.cons = cons.data();
        t.trig_num = static_cast<int32_t>(trigs.size());
        t.trigs = trigs.data();
        t.parti_keys = parti_keys.data();
        return &t;
    }
};

class TableTest : public GStoreTest {
protected:
    TableTest() {
        start_types_once();
        init_xlog_image();
        init_trans_xlog();
        init_heap_xlog();
        init_ov_xlog();
        set_row_count_ups(g_access_up);
        init_ov_mgr();
        create_ov_area();
        g_table_up = Fakes::make();
        up_calls().clear();
        begin_command(false);
    }
    ~TableTest() override {
        if (trans()->active) rollback_trans();
        free_trans_locks(0);
        g_access_up = AccessUpcalls{};
        g_table_up = {};
        g_str_trunc_warning = true;
        g_delay_check_unique = false;
    }
    TransCtl* trans() { return t.thd.curr_trans; }

    // A heap table named name with one chain per partition (none: one).
    TestTable heap_table(const char* name, std::vector<Field> fields, int partitions = 0) {
        TestTable tt;
        tt.fields = std::move(fields);
        for (int p = 0; p < (partitions ? partitions : 1); ++p) tt.chains.push_back(create_gstore(40, 1, 8 * MB, STO_DATA));
        tt.t.name = name;
        tt.t.kind = TAB_HEAP;
        tt.t.acl_mask = ACL_INSERT | ACL_UPDATE | ACL_DELETE;
        if (partitions) {
            tt.t.parti_type = 1;
            tt.t.parti_num = partitions;
            tt.t.parti_key_num = 1;
        }
        tt.table();
        return tt;
    }

    // A record of texts (nullopt: NULL).
    Record* rec(const std::vector<std::optional<std::string>>& vals) {
        Record* r = new_record(curr_mem(), static_cast<int16_t>(vals.size()));
        for (size_t i = 0; i < vals.size(); ++i)
            if (vals[i]) SetStrVar(&record_cells(r)[i], vals[i]->data(), static_cast<uint32_t>(vals[i]->size()));
        return r;
    }
    // The same, every non-NULL cell assigned (an UPDATE's new values);
    // "=" marks a cell left unassigned.
    Record* upd(const std::vector<std::optional<std::string>>& vals) {
        Record* r = new_record(curr_mem(), static_cast<int16_t>(vals.size()));
        for (size_t i = 0; i < vals.size(); ++i) {
            ZVVar* c = &record_cells(r)[i];
            if (vals[i] && *vals[i] == "=") continue;
            if (vals[i]) SetStrVar(c, vals[i]->data(), static_cast<uint32_t>(vals[i]->size()));
            c->cap |= CAP_ASSIGNED;
        }
        return r;
    }

    // The fields of the row the transaction sees at id (empty: none), read
    // by a command of its own, which sees what the earlier ones wrote.
    std::vector<std::optional<std::string>> seen(const Table* tab, RowId id) {
        renew_trans_visibility();
        begin_command(false);
        RowImage img;
        load_table_vi_row(tab, id, img);
        return row_vals(img);
    }
};

using OptStrs = std::vector<std::optional<std::string>>;

// Column definitions.
inline Field int_col(const char* name, bool not_null = false) {
    return Field{name, type_num(TypeID::Integer), false, not_null, false, false, 0, 4};
}
inline Field varchar_col(const char* name, int n) { return Field{name, type_num(TypeID::Char), true, false, false, false, n, 0}; }
inline Field char_col(const char* name, int n) { return Field{name, type_num(TypeID::Char), false, false, false, false, n, n}; }
