// The full-text index level: a row's words, the upcalls by which the table
// layer keeps an index in step with its rows (inserts at once, deletes
// queued at commit, ft_idx_delay.cpp), and the positions of a pattern's
// word.
#include <algorithm>

#include "access/fulltext/doc_words.h"
#include "access/fulltext/ftidx.h"
#include "access/fulltext/ftlet.h"
#include "access/gstore/gstore.h"
#include "access/lob/lob.h"
#include "access/store/store.h"
#include "access/table/table.h"
#include "access/table/table_int.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "txn/trans/trans.h"
#include "types/type_lob.h"

namespace zv::access {

namespace {

// How often a let may answer that its store is no longer the usable copy
// before the insert gives up; how many let splits one row's words may ask
// for, all words together.
constexpr int FT_INS_REROUTES = 200;
constexpr int FT_ROW_SPLITS = 50;

BtIndex* ft_bt_of(const Index* idx) { return static_cast<BtIndex*>(idx->obj); }

// The one partition of a full-text index (the catalog makes no other).
int ft_one_parti(const BtIndex* bi) {
    if (bi->parti_num * bi->subparti_num != 1) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    return 0;
}

Store* ft_local_store(const BtLetLoc& loc) {
    if (loc.node != store_node_id) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    Store* s = get_store(loc.store);
    if (!s) rk_throw(LV_ERROR, ERR_STORE_CREATE);
    return s;
}

const CharSet* db_charset() {
    const Thd* t = curr_thd();
    return t ? t->charset : nullptr;
}

// The words of a text, and its print when asked.
std::vector<std::string> text_words(const BtIndex* bi, const char* text, uint32_t len, const CharSet* cs,
                                    uint64_t* print) {
    if (print) *print = ft_text_print(text, len);
    return ft_doc_words(cs, text, static_cast<int32_t>(len), bi->vocab, bi->word_len);
}

// The words of a text cell of the key column (a large object read whole).
std::vector<std::string> cell_words(const BtIndex* bi, int32_t type, const ZVVar* cell, const CharSet* cs,
                                    uint64_t* print) {
    if (print) *print = FT_PRINT_NONE;
    if (var_is_null(cell)) return {};
    if (type != static_cast<int32_t>(TypeID::Clob)) return text_words(bi, var_data(cell), var_len(cell), cs, print);
    const Blob* h = lob_handle(cell);
    if (!h) return {};
    ZVVar text{};
    load_lob_data(h, &text);
    struct Rel {
        ZVVar* c;
        ~Rel() { var_release(c); }
    } rel{&text};
    if (var_is_null(&text)) return {};
    return text_words(bi, var_data(&text), var_len(&text), cs, print);
}

void insert_words(BtIndex* bi, int parti, const std::vector<std::string>& words, RowPos pos, uint64_t print) {
    int splits = 0;
    for (const std::string& w : words) {
        if (w.empty()) continue;
        for (int reroutes = 0;;) {
            const BtLetLoc loc = get_ftlet(bi, parti, w);
            const int r = ftlet_insert_item(ft_local_store(loc), w.data(), static_cast<int32_t>(w.size()), pos, print);
            if (r == BT_OK) break;
            if (r == BT_FULL) {
                if (splits++ >= FT_ROW_SPLITS) rk_throw(LV_ERROR, ERR_DISK_SPACE);
                sys_split_ftlet(bi, parti, loc.gstore, loc.split);
                continue;
            }
            if (r != BT_NOT_PRIMARY || reroutes++ >= FT_INS_REROUTES) rk_throw(LV_ERROR, ERR_NOT_PRIMARY);
        }
    }
}

}  // namespace

std::vector<std::string> ftidx_row_words(const Index* idx, const Record* rec, const CharSet* cs, uint64_t* print) {
    const int32_t col = idx->keys[0];
    if (col < 0 || col >= rec->count) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    const BtIndex* bi = ft_bt_of(idx);
    return cell_words(bi, bi->table->fields[col].type_id, &record_cells(rec)[col], cs, print);
}

void insert_ftidx(const Index* idx, const Record* rec, RowPos pos) {
    BtIndex* bi = ft_bt_of(idx);
    uint64_t print;
    const std::vector<std::string> words = ftidx_row_words(idx, rec, db_charset(), &print);
    if (words.empty()) return;
    // Before anything changes: a command adding only postings must not
    // hold the log back for good.
    check_log_held();
    insert_words(bi, ft_one_parti(bi), words, pos, print);
}

void delete_ftidx(const Index* idx, const Record* rec, RowPos pos) {
    BtIndex* bi = ft_bt_of(idx);
    const std::vector<std::string> words = ftidx_row_words(idx, rec, db_charset());
    if (words.empty()) return;
    queue_ftidx_delete(idx, ft_one_parti(bi), pos, words);
}

void ftidx_get_rowposs(const Index* idx, const std::string& word, std::vector<FtPosting>& out) {
    BtIndex* bi = ft_bt_of(idx);
    const std::string w = ft_query_word(db_charset(), word);
    if (w.empty()) return;
    for (int p = 0; p < bi->parti_num * bi->subparti_num; ++p)
        for (const BtLetLoc& loc : pick_ftlets(bi, p, w))
            ftlet_get_rowposs(ft_local_store(loc), w.data(), static_cast<int32_t>(w.size()), out);
}

std::string ftidx_check(const Index* idx) {
    BtIndex* bi = ft_bt_of(idx);
    for (int p = 0; p < bi->parti_num * bi->subparti_num; ++p)
        for (const BtLetLoc& loc : pick_btlets(bi, p)) {
            const std::string f = ftlet_check(ft_local_store(loc));
            if (!f.empty()) return f;
        }
    return "";
}

}  // namespace zv::access
