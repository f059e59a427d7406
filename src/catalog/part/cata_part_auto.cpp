// The new bound of a span, the catalog rows of the new partition, and the
// cached table grown to hold it. The arrays the table had are left in its
// memory: a scan running in the same statement may still read them.
#include "catalog/part/cata_part_auto.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "access/gstore/gstore.h"
#include "access/row/row_fmt.h"
#include "catalog/cache/cata_close.h"
#include "catalog/index/cata_idx_load.h"
#include "catalog/index/cata_index.h"
#include "catalog/part/cata_idx_part.h"
#include "catalog/part/cata_part.h"
#include "catalog/part/cata_part_lob.h"
#include "catalog/table/cata_tab_open.h"
#include "catalog/table/cata_table.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "txn/lock/glock.h"
#include "types/datetime/dt_calendar.h"

namespace zv::catalog {

namespace {

// A DATE or DATETIME value as calendar fields and back.
struct Stamp {
    bool is_date;
    tagDateTime tm;
};

bool read_stamp(const ZVVar* v, bool is_date, Stamp& out) {
    if (!v || var_is_null(v) || var_len(v) != (is_date ? 4u : 8u)) return false;
    out.is_date = is_date;
    if (is_date) {
        int32_t d;
        std::memcpy(&d, var_data(v), 4);
        date2tm(d, &out.tm);
    } else {
        int64_t us;
        std::memcpy(&us, var_data(v), 8);
        dt2tm(us, &out.tm);
    }
    return true;
}

int64_t stamp_value(const Stamp& s) { return s.is_date ? tm2date(&s.tm) : tm2dt(&s.tm); }

// s moved on by months, the day clamped to the new month; false past the
// years a bound text can name.
bool add_months(const Stamp& s, int64_t months, Stamp& out) {
    const int64_t m = int64_t{s.tm.year} * 12 + (s.tm.month - 1) + months;
    const int64_t year = m / 12;
    if (year < 1 || year > 9999) return false;
    out = s;
    out.tm.year = static_cast<int32_t>(year);
    out.tm.month = static_cast<int32_t>(m % 12) + 1;
    out.tm.day = std::min(s.tm.day, month_length(year, out.tm.month));
    return true;
}

std::string bound_text(const Stamp& s) {
    char buf[64];
    const tagDateTime& t = s.tm;
    if (s.is_date) {
        std::snprintf(buf, sizeof buf, "('%04d-%02d-%02d')", t.year, t.month, t.day);
    } else {
        std::snprintf(buf, sizeof buf, "('%04d-%02d-%02d %02d:%02d:%02d.%06d')", t.year, t.month, t.day, t.secs / 3600,
                      t.secs / 60 % 60, t.secs % 60, t.usecs);
    }
    return buf;
}

// A copy of the n entries of old with room for more after them.
template <class T>
T* grown(MemCtx* m, const T* old, int32_t n, int32_t more = 1) {
    auto* a = static_cast<T*>(mc_alloc0(m, static_cast<uint32_t>(n + more) * sizeof(T)));
    if (n > 0) std::memcpy(a, old, static_cast<size_t>(n) * sizeof(T));
    return a;
}

int32_t subs_of(const Table& tab) { return tab.subparti_type && tab.subparti_num > 0 ? tab.subparti_num : 1; }

// The large-object columns of the cached table with the stores of its new
// last partition n (lob: per column, one per subpartition).
void append_lob_stores(CataTable* t, int32_t n, const std::vector<std::vector<uint32_t>>& lob) {
    Table& tab = t->tab;
    if (tab.lob_num == 0) return;
    MemCtx* m = table_mem(t);
    const int32_t subs = subs_of(tab);
    LobColumn* cols = grown(m, tab.lobs, tab.lob_num, 0);
    for (int i = 0; i < tab.lob_num; ++i) {
        uint32_t* stores = grown(m, cols[i].gstores, n * subs, subs);
        const std::vector<uint32_t>& g = lob[static_cast<size_t>(i)];
        std::copy(g.begin(), g.end(), stores + n * subs);
        for (const uint32_t one : g) load_gstores(one);
        cols[i].gstores = stores;
    }
    tab.lobs = cols;
}

// The cached table with one more partition, last: name, bound, its
// stores, one per subpartition, and those of its large-object columns.
void append_parti(CataTable* t, const char* name, const Stamp& bound, const std::vector<uint32_t>& g,
                  const std::vector<std::vector<uint32_t>>& lob) {
    MemCtx* m = table_mem(t);
    Table& tab = t->tab;
    const int32_t n = tab.parti_num;
    auto* key = static_cast<Key*>(mc_alloc0(m, sizeof(Key)));
    auto* field = static_cast<KeyField*>(mc_alloc0(m, sizeof(KeyField)));
    field->type = static_cast<uint32_t>(tab.fields[tab.parti_keys[0]].type_id);
    if (bound.is_date) var_set<int32_t>(&field->value, static_cast<int32_t>(stamp_value(bound)));
    else var_set<int64_t>(&field->value, stamp_value(bound));
    key->count = 1;
    key->fields = field;
    const char** names = grown(m, tab.parti_names, n);
    names[n] = mc_strdup(m, name);
    Key** bounds = grown(m, t->parti_bounds, n);
    bounds[n] = key;
    const int32_t subs = subs_of(tab);
    uint32_t* stores = grown(m, tab.first_gstores, n * subs, subs);
    std::copy(g.begin(), g.end(), stores + n * subs);
    if (tab.parti_online) {
        auto* bits = static_cast<uint8_t*>(mc_alloc0(m, static_cast<uint32_t>((n + 1) / 8 + 1)));
        std::memcpy(bits, tab.parti_online, static_cast<size_t>(n / 8 + 1));
        bits[n / 8] |= static_cast<uint8_t>(1u << (n % 8));
        tab.parti_online = bits;
    }
    for (const uint32_t one : g) load_gstores(one);
    append_lob_stores(t, n, lob);
    tab.parti_names = names;
    t->parti_bounds = bounds;
    tab.first_gstores = stores;
    tab.parti_num = n + 1;
}

// A local index following its table's new last partition, held in
// chains (one per subpartition).
void append_idx_parti(CataIndex* ci, const CataTable* t, const std::vector<uint32_t>& chains) {
    const int32_t n = ci->parti_num;
    const auto subs = static_cast<int32_t>(chains.size());
    ci->lets = grown(as_ctx(ci->mem), ci->lets, n * subs, subs);
    ci->bt.partis = ci->lets;
    ci->parti_num = n + 1;
    ci->bt.parti_num = n + 1;
    ci->parti_names = const_cast<const char**>(t->tab.parti_names);
    ci->parti_bounds = t->parti_bounds;
    for (int32_t s = 0; s < subs; ++s) open_index_parti(ci, n * subs + s, chains[static_cast<size_t>(s)]);
}

// The new last bound that takes key: last moved on by the smallest
// multiple of the span past key.
bool next_bound(const Stamp& last, const Stamp& key, int32_t span_word, Stamp& out) {
    const int64_t span = span_word & PARTI_SPAN_YEARS ? int64_t{span_word & ~PARTI_SPAN_YEARS} * 12 : span_word;
    if (span < 1) return false;
    const int64_t diff = (int64_t{key.tm.year} * 12 + key.tm.month) - (int64_t{last.tm.year} * 12 + last.tm.month);
    for (int64_t k = std::max<int64_t>(1, diff / span);; ++k) {
        if (!add_months(last, k * span, out)) return false;
        if (stamp_value(out) > stamp_value(key)) return true;
    }
}

// Whether t grows by a span and rec's key lies past every partition; the
// last bound and the key then.
bool past_last(const CataTable* t, const Record* rec, Stamp& last, Stamp& key) {
    const Table& tab = t->tab;
    if (!t->parti_span || tab.parti_type != PT_RANGE || tab.parti_num < 1) return false;
    if (get_parti_no(&tab, rec) >= 0) return false;
    const Key* b = t->parti_bounds[tab.parti_num - 1];
    if (b->count != 1 || b->fields[0].bound) return false;
    const bool is_date = tab.fields[tab.parti_keys[0]].type_id == static_cast<int32_t>(TypeID::Date);
    const int32_t col = tab.parti_keys[0];
    return col < rec->count && read_stamp(&b->fields[0].value, is_date, last) &&
           read_stamp(&record_cells(rec)[col], is_date, key);
}

}  // namespace

void add_interval_parti(const Table* tab, const Record* rec) {
    auto* t = const_cast<CataTable*>(cata_table(tab));
    // Every inserted and updated row comes here; few tables grow by a span.
    if (!t->parti_span) return;
    Stamp last{}, key{};
    if (!past_last(t, rec, last, key)) return;
    const auto db = static_cast<int32_t>(tab->db_id);
    const auto id = static_cast<int32_t>(tab->id);
    glock(table_lock_id(db, id), LOCK_X, -1);
    // Another session may have made it while this one waited.
    if (!past_last(t, rec, last, key)) return;
    Stamp bound{};
    if (!next_bound(last, key, t->parti_span, bound)) return;
    int32_t n = tab->parti_num + 1;
    std::string name = "SYS_P" + std::to_string(n);
    while (find_parti(t, name.c_str()) >= 0) name = "SYS_P" + std::to_string(++n);
    undo_reg_open_obj(db, id);
    const int32_t no = tab->parti_num;
    const std::vector<uint32_t> g = add_parti_row(t, no, name, bound_text(bound));
    const std::vector<std::vector<uint32_t>> lob = add_lob_rows(t, no);
    std::vector<std::pair<CataIndex*, std::vector<uint32_t>>> idx;
    for (int i = 0; i < t->index_count; ++i)
        if (t->indexes[i]->is_local) idx.emplace_back(t->indexes[i], add_idx_parti_row(t->indexes[i], no, no));
    append_parti(t, name.c_str(), bound, g, lob);
    for (auto& [ci, chain] : idx) append_idx_parti(ci, t, chain);
}

}  // namespace zv::catalog
