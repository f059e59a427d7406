// Fixture of the heap tests: the store fixture with a data tablespace, the
// overflow area (store 3), one heap store, the heap, overflow and
// transaction records registered, the row counts bound, and the calling
// thread attached to a transaction of its own. Rows are built here from
// field values (the stamp, the header, bitmap, offsets and data).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "access/heap/heap.h"
#include "access/heap/heap_count.h"
#include "access/heap/heap_read.h"
#include "access/heap/heap_tup.h"
#include "access/heap/heap_vacuum.h"
#include "access/ov/ov.h"
#include "access/store/store_blk.h"
#include "store_util.h"
#include "txn/log/xlog_image.h"
#include "txn/recovery/recover.h"
#include "txn/trans/undo.h"
#include "txn/txn_util.h"

using namespace zv::access;

using Val = std::optional<std::string>;
using Vals = std::vector<Val>;

// A stored row of the fields (NULL ones take no bytes).
inline std::vector<uint8_t> make_test_row(const Vals& f) {
    const uint32_t n = static_cast<uint32_t>(f.size());
    const uint32_t b = (n + 7) / 8;
    uint32_t d = 0;
    for (const Val& x : f) d += x ? static_cast<uint32_t>(x->size()) : 0;
    const uint32_t w = d <= 255 ? 1 : 2;
    std::vector<uint8_t> row(20 + b + n * w + d, 0);
    std::memset(row.data(), 0xFF, 6);
    put_row_hdr(row.data(), static_cast<uint16_t>(n | (w == 2 ? SROW_WIDE : 0)));
    uint8_t* offs = row.data() + 20 + b;
    uint8_t* data = offs + n * w;
    uint32_t at = 0;
    for (uint32_t i = 0; i < n; ++i) {
        row_put_be(offs + i * w, i == 0 ? d : at, static_cast<int>(w));
        if (!f[i]) {
            set_row_field_null(row.data(), i, true);
            continue;
        }
        std::memcpy(data + at, f[i]->data(), f[i]->size());
        at += static_cast<uint32_t>(f[i]->size());
    }
    return row;
}

// The fields of a row image (empty: no row).
inline Vals row_vals(const RowImage& r) {
    Vals out;
    if (r.empty()) return out;
    for (uint32_t i = 0; i < row_field_num(r.data()); ++i) {
        uint32_t off, len;
        row_field_span(r.data(), i, &off, &len);
        if (row_field_null(r.data(), i)) out.emplace_back(std::nullopt);
        else out.emplace_back(std::string(reinterpret_cast<const char*>(r.data() + off), len));
    }
    return out;
}

class HeapTest : public StoreTest {
protected:
    Tablespace* data = nullptr;
    Store* heap = nullptr;

    HeapTest() {
        zvt::start_txn_mgrs();
        take_own_trans(&t.thd);
        TFile d{"/DATA/D1.DBF", 128 * MB, 128 * MB, 64 * MB};
        data = create_tablespace("D1", &d, 1, SPACE_DATA, DATA_SPACE_ID);
        EXPECT_NE(data, nullptr);
        init_xlog_image();
        init_trans_xlog();
        init_heap_xlog();
        init_ov_xlog();
        set_row_count_ups(g_access_up);
        init_ov_mgr();
        create_ov_area();
        heap = create_store(0, 8 * MB, STO_DATA, STA_PRIMARY);
        log_start = get_x_put_pos();
    }
    ~HeapTest() override {
        if (trans()->active) rollback_trans();
        free_trans_locks(0);
        give_back_own_trans(&t.thd);
        g_access_up = AccessUpcalls{};
    }
    TransCtl* trans() { return t.thd.curr_trans; }

    // Inserts a row of the fields in a command of its own; its position.
    uint64_t insert(const Vals& f, Store* s = nullptr, int pctfree = 0) {
        std::vector<uint8_t> row = make_test_row(f);
        RowId id{};
        EXPECT_EQ(insert_heap_row(s ? s : heap, row.data(), pctfree, &id), HEAP_OK);
        return id.pos;
    }
    Vals visible(uint64_t pos, Store* s = nullptr) {
        RowImage img;
        copy_vi_row(s ? s : heap, static_cast<int>(row_pos_blk(pos)), static_cast<int>(row_pos_slot(pos)), img);
        return row_vals(img);
    }
    Vals current(uint64_t pos, Store* s = nullptr) {
        RowImage img;
        copy_ai_row(s ? s : heap, static_cast<int>(row_pos_blk(pos)), static_cast<int>(row_pos_slot(pos)), img);
        return row_vals(img);
    }
};

// A text of n bytes that varies with seed, for long columns.
inline std::string big(size_t n, char seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i * 7 % 61);
    return s;
}

// A copy of block b of the store as the pool holds it.
inline std::vector<uint8_t> page_of(const Store* s, uint32_t b) {
    BuffGuard g;
    lock_store_page(g, s, b, BUF_LOCK_S);
    return std::vector<uint8_t>(g.page(), g.page() + blk_size());
}
