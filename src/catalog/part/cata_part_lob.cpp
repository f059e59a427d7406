/*
 * Keeps the SYS_LOBS rows of a table, and the object stores they name, in step with its
 * partitions. Creation writes the rows from bare ids; loading reads them back into one flat array
 * of chains per column, hung on the cached table. Adding, dropping and swapping take their columns
 * from that array, so they need a loaded table, while deletion goes by the table id alone. New
 * chains are registered for release on abort as they are made, and replaced ones are only
 * collected for release later, so neither outcome of the transaction loses a store in use.
 */
#include "catalog/part/cata_part_lob.h"

#include "access/gstore/gstore.h"
#include "access/store/store.h"
#include "catalog/part/cata_part_rows.h"
#include "catalog/scan/cata_scan.h"
#include "catalog/table/cata_damage.h"
#include "catalog/table/cata_table.h"
#include "runtime/mem.h"

namespace zv::catalog {

namespace {

constexpr int32_t LOB_MB = 1024 * 1024;
// The unit of a new table's object stores, and of those a partition added
// later gets.
constexpr int32_t NEW_LOB_CHUNK = 64 * LOB_MB;
// Only add_lob_rows uses this unit; swap_lob_stores gives the refilled partition the larger one.
constexpr int32_t ADDED_LOB_CHUNK = 8 * LOB_MB;
constexpr const char* LOB_COL = "LOB_GSTOS";

const CataTable* lobs_table() { return part_sys_table("SYS_LOBS"); }

// A table without partitions counts as one partition of one piece, so the loops and the index no *
// subs + s need no special case.
int32_t lob_parts(const Table& tab) { return tab.parti_type ? tab.parti_num : 1; }
int32_t lob_subs(const Table& tab) { return tab.parti_type && tab.subparti_type ? tab.subparti_num : 1; }

// Each store is registered for release before the next is created, so a failure halfway leaves
// none behind. A copy count below 1 is taken as 1.
std::vector<uint32_t> new_lob_chains(int32_t db, int32_t table_id, int32_t n, int32_t copies, int32_t chunk) {
    std::vector<uint32_t> out;
    for (int32_t i = 0; i < n; ++i) {
        out.push_back(create_gstore(static_cast<uint32_t>(table_id), copies > 0 ? copies : 1, chunk, STO_LOB));
        free_store_on_abort(db, out.back(), table_id);
    }
    return out;
}

// set_part_chains only refers to the chains, so they must live until insert_table_row has run; the
// caller's vector does.
void write_lob_row(int32_t db, int32_t table_id, int32_t col, int32_t no, const std::vector<uint32_t>& chains) {
    const CataTable* t = lobs_table();
    Record* r = new_piece_row(t, "TABLE_ID", "PARTI", db, table_id, no, nullptr, nullptr);
    set_field_i4(r, t, "COL_NO", col);
    set_part_chains(r, t, chains, LOB_COL);
    insert_table_row(&t->tab, r);
}

// A cursor for update on the row of (table, column, partition no); damage
// when it is missing.
CScanPtr lob_row_of(const CataTable* t, int32_t col, int32_t no) {
    const ZVVar tk = part_int_key(static_cast<int32_t>(t->tab.id));
    const ZVVar ck = part_int_key(col);
    const ZVVar pk = part_int_key(no);
    CScanPtr c(new CScan(static_cast<int32_t>(t->tab.db_id), lobs_table(), "TABLE_ID", &tk, true));
    c->add_key("COL_NO", &ck);
    c->add_key("PARTI_NO", &pk);
    // The cursor is returned already standing on its row, so callers read, update or remove
    // without another next().
    if (!c->begin() || !c->next()) raise_cata_damage(t->tab.name, "a large-object row is missing");
    return c;
}

void renumber_lob(const CataTable* t, int32_t col, int32_t from, int32_t to) {
    CScanPtr c = lob_row_of(t, col, from);
    const CataTable* st = lobs_table();
    Record* r = new_cata_row(st);
    set_field_i4(r, st, "PARTI_NO", to);
    c->update(r);
}

}  // namespace

void write_lob_rows(int32_t db, int32_t table_id, int32_t col, int32_t parts, int32_t subs, int32_t copies) {
    for (int32_t p = 0; p < parts; ++p)
        write_lob_row(db, table_id, col, p, new_lob_chains(db, table_id, subs, copies, NEW_LOB_CHUNK));
}

void load_lob_rows(CataTable* t) {
    Table& tab = t->tab;
    int n = 0;
    for (int i = 0; i < tab.field_num; ++i) n += t->cols[i].lob;
    if (n == 0) return;
    MemCtx* m = table_mem(t);
    const int32_t parts = lob_parts(tab), subs = lob_subs(tab);
    auto* lobs = static_cast<LobColumn*>(mc_alloc0(m, static_cast<uint32_t>(n) * sizeof(LobColumn)));
    int k = 0;
    for (int i = 0; i < tab.field_num; ++i) {
        if (!t->cols[i].lob) continue;
        // Zeroed, so that a slot no row fills can be told apart below. With 3 partitions of 2
        // pieces, the second piece of partition 2 is at 2 * 2 + 1 = 5.
        auto* stores = static_cast<uint32_t*>(mc_alloc0(m, static_cast<uint32_t>(parts * subs) * sizeof(uint32_t)));
        const ZVVar tk = part_int_key(static_cast<int32_t>(tab.id));
        const ZVVar ck = part_int_key(i);
        CScanPtr c(new CScan(static_cast<int32_t>(tab.db_id), lobs_table(), "TABLE_ID", &tk, false));
        c->add_key("COL_NO", &ck);
        if (c->begin())
            while (c->next()) {
                const int32_t no = get_field_i4(c.get(), "PARTI_NO");
                const std::vector<uint32_t> g = get_part_chains(c.get(), LOB_COL);
                // Checked before the copy: a number out of range or a longer chain list would
                // write outside stores.
                if (no < 0 || no >= parts || static_cast<int32_t>(g.size()) != subs)
                    raise_cata_damage(tab.name, "a large-object row does not match the partition counts");
                for (int32_t s = 0; s < subs; ++s) stores[no * subs + s] = g[static_cast<size_t>(s)];
            }
        // A partition whose row is missing raised nothing in the scan; its slots are still 0 and
        // are caught here.
        for (int32_t p = 0; p < parts * subs; ++p) {
            if (stores[p] == 0) raise_cata_damage(tab.name, "a large-object column has no store");
            load_gstores(stores[p]);
        }
        lobs[k++] = LobColumn{i, true, stores};
    }
    // Set last, once the chains of every column are checked and loaded.
    tab.lob_num = n;
    tab.lobs = lobs;
}

std::vector<std::vector<uint32_t>> add_lob_rows(const CataTable* t, int32_t no) {
    const auto db = static_cast<int32_t>(t->tab.db_id);
    const auto id = static_cast<int32_t>(t->tab.id);
    std::vector<std::vector<uint32_t>> out;
    for (int i = 0; i < t->tab.lob_num; ++i) {
        const int32_t col = t->tab.lobs[i].col;
        // From the top down, so the target number is always free: with 3 partitions and no = 1,
        // row 2 becomes 3, then row 1 becomes 2. Going up would put two rows under number 2, and
        // the next lookup could take the wrong one. The table's partition count must still be the
        // old one here; when no equals it, nothing moves.
        for (int32_t p = lob_parts(t->tab) - 1; p >= no; --p) renumber_lob(t, col, p, p + 1);
        out.push_back(new_lob_chains(db, id, lob_subs(t->tab), t->copy_num, ADDED_LOB_CHUNK));
        write_lob_row(db, id, col, no, out.back());
    }
    return out;
}

void drop_lob_rows(const CataTable* t, int32_t no) {
    const auto id = static_cast<int32_t>(t->tab.id);
    std::vector<OwnedStore> gone;
    for (int i = 0; i < t->tab.lob_num; ++i) {
        const int32_t col = t->tab.lobs[i].col;
        {
            // The chains are read before the row goes, and the block closes this cursor before the
            // renumbering opens its own.
            CScanPtr c = lob_row_of(t, col, no);
            for (const uint32_t g : get_part_chains(c.get(), LOB_COL))
                if (g != 0) gone.push_back({g, id});
            c->remove();
        }
        // From the bottom up, the reverse of adding: each row moves into the number just vacated.
        // This too counts on the old partition count.
        for (int32_t p = no + 1; p < lob_parts(t->tab); ++p) renumber_lob(t, col, p, p - 1);
    }
    free_stores_at_commit(static_cast<int32_t>(t->tab.db_id), gone);
}

void swap_lob_stores(const CataTable* t, int32_t p, std::vector<OwnedStore>& old) {
    const auto db = static_cast<int32_t>(t->tab.db_id);
    const auto id = static_cast<int32_t>(t->tab.id);
    const CataTable* st = lobs_table();
    for (int i = 0; i < t->tab.lob_num; ++i)
        for (int32_t q = 0; q < lob_parts(t->tab); ++q) {
            if (p >= 0 && q != p) continue;
            CScanPtr c = lob_row_of(t, t->tab.lobs[i].col, q);
            // Read before the update below overwrites the column with the new chains.
            for (const uint32_t was : get_part_chains(c.get(), LOB_COL))
                if (was != 0) old.push_back({was, id});
            const std::vector<uint32_t> g = new_lob_chains(db, id, lob_subs(t->tab), t->copy_num, NEW_LOB_CHUNK);
            Record* r = new_cata_row(st);
            set_part_chains(r, st, g, LOB_COL);
            c->update(r);
        }
}

void delete_lob_rows(int32_t db, int32_t table_id, std::vector<OwnedStore>& stores) {
    const ZVVar tk = part_int_key(table_id);
    // With no key on column or partition, one scan takes in the rows of all columns. A table
    // without such rows is no error.
    CScanPtr c(new CScan(db, lobs_table(), "TABLE_ID", &tk, true));
    if (!c->begin()) return;
    while (c->next()) {
        for (const uint32_t g : get_part_chains(c.get(), LOB_COL))
            if (g != 0) stores.push_back({g, table_id});
        c->remove();
    }
}

}  // namespace zv::catalog
