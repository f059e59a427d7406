// The hashing operators' table: key hashes by type, row placement (single
// rows, then work blocks), the bucket array, the switch to partition files
// and the reloading of a partition. A partition record is the row's u32
// hash, then the one-sided framing of its SRow.
#include "exec/hash_tab.h"

#include <cstring>

#include "exec/eval/expr.h"
#include "runtime/error.h"
#include "runtime/hash_func.h"
#include "runtime/mem.h"
#include "runtime/setup.h"
#include "runtime/sga.h"
#include "storage/temp/vfile.h"
#include "types/numeric.h"
#include "types/type_nchar.h"

namespace zv::exec {

namespace {

// With the 8-byte rounding in carve, fill can reach 0x40000 at most, one past this limit, and the
// next row then starts a new block.
constexpr uint32_t BLOCK_ROOM = 0x3FFFF;  // a row never ends past this offset of a block
constexpr uint32_t MIN_BUCKETS = 10;

uint32_t hash_bytes(uint32_t seed, const void* p, uint32_t n) {
    return static_cast<uint32_t>(tag_hash(static_cast<int32_t>(seed), p, static_cast<int32_t>(n)));
}

// Room for one packed row in the table's pack buffer.
uint8_t* pack_row(HashTab* t, const ZVVar* cells, int n, uint32_t* len) {
    // cap goes in as the buffer's capacity and comes back as the row's length. A row that does not
    // fit arrives in a fresh allocation, which replaces the old buffer, so the buffer grows to the
    // largest row seen. The returned pointer holds only until the next pack_row on the same table.
    uint32_t cap = t->pack_cap;
    uint8_t* s = make_srow(cells, n, t->pack_buf, &cap);
    if (cap > ROW_MAX) {
        // The table does not own this allocation yet, so it is freed before the raise.
        if (s != t->pack_buf) mc_free_owned(s);
        rk_throw(LV_ERROR, ERR_REC_LEN);
    }
    if (s != t->pack_buf) {
        if (t->pack_buf) mc_free_owned(t->pack_buf);
        t->pack_buf = s;
        t->pack_cap = cap;
    }
    *len = cap;
    return s;
}

void free_blocks(HashTab* t) {
    while (SgaBlock* b = t->blocks) {
        t->blocks = b->chain[0];
        free_sga_mem(b);
    }
    t->cur_block = nullptr;
    t->fill = 0;
    t->block_bytes = 0;
}

void free_singles(HashTab* t) {
    while (void* p = t->singles) {
        t->singles = *static_cast<void**>(p);
        mc_free_owned(p);
    }
}

void free_buckets(HashTab* t) {
    if (t->buckets) mc_free_owned(t->buckets);
    // link_row tests this pointer to choose between chain and collected list, and ht_chain divides
    // by bucket_count, so no lookup may run until ht_make_buckets is called again.
    t->buckets = nullptr;
    t->bucket_count = 0;
}

// size bytes zeroed in the table's blocks; null at the limit (the pool has
// no block, or the blocks hold more than max_hash_mem megabytes).
HashRow* carve(HashTab* t, uint32_t size) {
    if (!t->cur_block || t->fill + size > BLOCK_ROOM) {
        // The limit is tested only when a new block is needed, and the shift drops the fraction:
        // with a limit of 64, 64.9 MB still gets another block and 65 MB does not.
        if (t->cur_block && (t->block_bytes >> 20) > static_cast<uint64_t>(g_max_hash_mem)) return nullptr;
        SgaBlock* b = alloc_sga_mem();
        if (!b) return nullptr;
        b->chain[0] = t->blocks;
        t->blocks = b;
        t->cur_block = b;
        t->fill = 0;
    }
    auto* r = reinterpret_cast<HashRow*>(sga_space(t->cur_block) + t->fill);
    std::memset(r, 0, size);
    // Rounds up so that the next row starts 8-byte aligned: a row of 45 bytes advances fill by 48,
    // while block_bytes counts the 45.
    t->fill += (size + 7) & ~7u;
    t->block_bytes += size;
    return r;
}

HashRow* single(HashTab* t, uint32_t size) {
    // The 8 extra bytes in front hold the chain pointer. Callers get the address behind them, so
    // only free_singles, which follows the chain, has the address to free.
    auto* p = static_cast<void**>(mc_alloc0(curr_mem(), size + 8));
    *p = t->singles;
    t->singles = p;
    return reinterpret_cast<HashRow*>(p + 1);
}

void link_row(HashTab* t, HashRow* r) {
    // The row's next field serves either list, so a row is on the collected list or in a bucket
    // chain, never both. Both insert at the head.
    if (t->buckets) {
        HashRow** head = &t->buckets[r->hash % t->bucket_count];
        r->next = *head;
        *head = r;
    } else {
        r->next = t->collected;
        t->collected = r;
    }
}

void append(VFile* f, uint32_t hash, const uint8_t* srow) {
    vf_write(f, &hash, 4);
    vf_write_srow1(f, srow);
}

VFile* new_file() {
    VFile* f = create_vfile(true);
    if (!f) rk_throw(LV_ERROR, ERR_STORE_DISK);
    return f;
}

void write_build(HashTab* t, uint32_t hash, const uint8_t* srow) {
    HashParti& p = t->partis[hash % t->parti_count];
    ++p.build_count;
    append(p.build, hash, srow);
}

// Moves every row held in memory to the build files; from now on rows go
// to the files as they come.
void start_parti_mode(HashTab* t) {
    // At least one partition, because the count is the divisor that picks a row's partition.
    const auto count = t->parti_want ? t->parti_want : static_cast<uint32_t>(g_hash_parti_num > 0 ? g_hash_parti_num : 1);
    t->partis = static_cast<HashParti*>(mc_alloc0(curr_mem(), count * static_cast<uint32_t>(sizeof(HashParti))));
    // Set before the files are created: if new_file raises midway, ht_release still walks the
    // zeroed array and deletes just the files that exist.
    t->parti_count = count;
    t->parti_mode = 1;
    for (uint32_t k = 0; k < count; ++k) {
        t->partis[k].build = new_file();
        t->partis[k].probe = new_file();
    }
    // link_row may have put rows in either place, so both are written out. The frees below must
    // come after, since they destroy the rows being copied. The row that triggered the switch is
    // not among them: it sits in pack_buf, and ht_collect writes it afterwards.
    for (HashRow* r = t->collected; r; r = r->next) write_build(t, r->hash, hash_row_srow(r));
    for (uint32_t b = 0; b < t->bucket_count; ++b)
        for (HashRow* r = t->buckets[b]; r; r = r->next) write_build(t, r->hash, hash_row_srow(r));
    t->collected = nullptr;
    free_buckets(t);
    free_singles(t);
    free_blocks(t);
}

}  // namespace

uint32_t g_ht_spill_rows = 0;

uint32_t value_hash(uint32_t seed, uint32_t type_id, const ZVVar* v) {
    if (var_is_null(v)) return hash_bytes(seed, "", 0);
    const char* p = var_data(v);
    const uint32_t n = var_len(v);
    switch (static_cast<TypeID>(type_id)) {
    case TypeID::TinyInt:
    case TypeID::SmallInt:
    case TypeID::Integer:
    case TypeID::BigInt: {
        // Widening makes a SMALLINT 5 and a BIGINT 5 hash alike, so keys of different widths can
        // meet in a join. A length other than 1, 2, 4 or 8 falls through to hashing the raw bytes.
        int64_t x = 0;
        if (n == 1) x = static_cast<int8_t>(p[0]);
        else if (n == 2) x = var_get<int16_t>(v);
        else if (n == 4) x = var_get<int32_t>(v);
        else if (n == 8) x = var_get<int64_t>(v);
        else break;
        return hash_bytes(seed, &x, 8);
    }
    case TypeID::Float:
    case TypeID::Double: {
        double x;
        if (n == 4) x = var_get<float>(v);
        else if (n == 8) x = var_get<double>(v);
        else break;
        if (x == 0) x = 0;  // -0 equals 0
        return hash_bytes(seed, &x, 8);
    }
    case TypeID::Numeric:
        return static_cast<uint32_t>(num_hash(static_cast<int32_t>(seed), p, static_cast<int32_t>(n)));
    case TypeID::Char:
        return str_hash(seed, p, n);
    default:
        break;
    }
    return hash_bytes(seed, p, n);
}

uint32_t key_hash(Eval* const* keys, int n, ZVVar* cells, char* state) {
    uint32_t h = 0;
    for (int i = 0; i < n; ++i) {
        compute_expr(keys[i], &cells[i], state);
        // Each key's hash seeds the next, so the order of keys counts: both sides of a join must
        // list matching keys in the same order.
        h = value_hash(h, keys[i]->result_type, &cells[i]);
    }
    return h;
}

void ht_collect(HashTab* t, const ZVVar* cells, int n, uint32_t hash) {
    check_thd_cancel();
    uint32_t len;
    const uint8_t* s = pack_row(t, cells, n, &len);
    ++t->row_count;
    if (!t->parti_mode) {
        const auto size = static_cast<uint32_t>(sizeof(HashRow)) + len;
        // row_count already includes this row: row 2000 is still allocated singly and row 2001 is
        // the first carved. With g_ht_spill_rows at 5, the sixth row forces the switch.
        HashRow* r = g_ht_spill_rows && t->row_count > g_ht_spill_rows ? nullptr
                     : t->row_count <= HT_SINGLE_ROWS                   ? single(t, size)
                                                                        : carve(t, size);
        if (r) {
            std::memcpy(hash_row_srow(r), s, len);
            r->hash = hash;
            link_row(t, r);
            return;
        }
        start_parti_mode(t);
    }
    write_build(t, hash, s);
}

HashRow* ht_add(HashTab* t, const ZVVar* cells, int n, uint32_t hash, bool link) {
    uint32_t len;
    const uint8_t* s = pack_row(t, cells, n, &len);
    ++t->row_count;
    const auto size = static_cast<uint32_t>(sizeof(HashRow)) + len;
    // The first 2000 rows take no block, so the memory limit can stop this call from row 2001 on.
    HashRow* r = t->row_count <= HT_SINGLE_ROWS ? single(t, size) : carve(t, size);
    if (!r) rk_throw(LV_ERROR, ERR_MEM_ALLOC);
    std::memcpy(hash_row_srow(r), s, len);
    r->hash = hash;
    if (link) link_row(t, r);
    return r;
}

void ht_make_buckets(HashTab* t, uint32_t n) {
    free_buckets(t);
    if (n < MIN_BUCKETS) n = MIN_BUCKETS;
    t->buckets = static_cast<HashRow**>(mc_alloc0(curr_mem(), n * static_cast<uint32_t>(sizeof(HashRow*))));
    t->bucket_count = n;
}

void ht_build(HashTab* t) {
    const uint32_t r = t->row_count;
    // 9999 rows get 10009 buckets, while 10000 rows get 2510, about four rows a bucket, or fewer
    // buckets if max_hash_size is lower.
    uint32_t n = r + MIN_BUCKETS;
    if (r >= 10000) {
        n = r / 4 + MIN_BUCKETS;
        const auto cap = static_cast<uint32_t>(g_max_hash_size > 0 ? g_max_hash_size : 1);
        if (n > cap) n = cap;
    }
    HashRow* list = t->collected;
    t->collected = nullptr;
    // The array must exist before the loop, or link_row would put the rows back on the collected
    // list. That list runs newest first and link_row prepends, so each chain ends up in collection
    // order.
    ht_make_buckets(t, n);
    while (HashRow* row = list) {
        list = row->next;
        link_row(t, row);
    }
}

void ht_write_probe(HashTab* t, const ZVVar* cells, int n, uint32_t hash) {
    check_thd_cancel();
    uint32_t len;
    const uint8_t* s = pack_row(t, cells, n, &len);
    // The same modulus as write_build, so a probe row lands in the partition holding the build
    // rows of equal hash. The table must already be in partition mode, as parti_count is 0 before.
    HashParti& p = t->partis[hash % t->parti_count];
    ++p.probe_count;
    append(p.probe, hash, s);
}

void ht_release_buffs(HashTab* t) {
    // Does nothing for a table that never spilled, so HashJoin::pause can call it in either mode.
    for (uint32_t k = 0; k < t->parti_count; ++k) {
        vf_release_buff(t->partis[k].build);
        vf_release_buff(t->partis[k].probe);
    }
}

void ht_load_parti(HashTab* t, uint32_t k) {
    // Cells that unpack_to_cells pointed into the previous partition's rows dangle from here on
    // and must be refilled before they are read.
    free_blocks(t);
    free_buckets(t);
    t->cur_parti = static_cast<int32_t>(k);
    HashParti& p = t->partis[k];
    // Aims at two rows a bucket: 1000 build rows get 500 buckets, and fewer than 20 rows get the
    // minimum.
    ht_make_buckets(t, p.build_count / 2);
    vf_seek(p.build, 0, 0);
    for (;;) {
        uint32_t hash;
        uint16_t len = 0;
        // A record is the 4-byte hash, a 2-byte length and the row. A short read or a zero length
        // ends the partition.
        if (vf_read(p.build, &hash, 4) != 4 || vf_read(p.build, &len, 2) != 2 || len == 0) break;
        HashRow* r = carve(t, static_cast<uint32_t>(sizeof(HashRow)) + len);
        if (!r) {
            free_blocks(t);
            rk_throw(LV_ERROR, ERR_MEM_ALLOC);
        }
        if (vf_read(p.build, hash_row_srow(r), len) != len) rk_throw(LV_ERROR, ERR_MEM_ALLOC);
        r->hash = hash;
        link_row(t, r);
    }
    vf_release_buff(p.build);
    vf_seek(p.probe, 0, 0);
}

bool ht_read_probe(HashTab* t, ZVVar* cell, uint32_t* hash) {
    // Needs a partition loaded by ht_load_parti, since cur_parti is -1 before that and indexes the
    // array.
    VFile* f = t->partis[t->cur_parti].probe;
    if (vf_read(f, hash, 4) != 4) return false;
    return vf_read_row1(f, cell) == 1;
}

void ht_release(HashTab* t) {
    free_blocks(t);
    free_singles(t);
    free_buckets(t);
    t->collected = nullptr;
    t->row_count = 0;
    if (t->partis) {
        for (uint32_t k = 0; k < t->parti_count; ++k) {
            if (t->partis[k].build) delete_vfile(t->partis[k].build);
            if (t->partis[k].probe) delete_vfile(t->partis[k].probe);
        }
        mc_free_owned(t->partis);
    }
    t->partis = nullptr;
    t->parti_count = 0;
    t->parti_mode = 0;
    // parti_want is left as it was, so a reused table spills into the same number of partitions.
    t->cur_parti = -1;
    if (t->pack_buf) mc_free_owned(t->pack_buf);
    t->pack_buf = nullptr;
    t->pack_cap = 0;
}

void ht_unmark_all(HashTab* t) {
    // Reaches only rows linked into chains; a row ht_add returned with link false keeps its mark.
    for (uint32_t b = 0; b < t->bucket_count; ++b)
        for (HashRow* r = t->buckets[b]; r; r = r->next) hrow_unmark(r);
}

void unpack_to_cells(const uint8_t* srow, ZVVar* cells, int n) {
    for (int i = 0; i < n; ++i) {
        ZVVar* c = &cells[i];
        var_release_obj(c);
        uint32_t len;
        const uint8_t* p = srow_field(srow, static_cast<uint32_t>(i), &len);
        // Keeps only the VAR_PL_MARK bits. Without VAR_NOTNULL the cell already reads as NULL, so
        // a NULL field needs nothing more.
        c->len &= VAR_PL_MARK;
        c->v.u64 = 0;
        if (srow_is_null(srow, static_cast<uint32_t>(i))) continue;
        // A 3-byte value is copied, with the rest of the 8 bytes zero from above, and survives the
        // row; a 12-byte value is only pointed at.
        if (len <= 8) {
            std::memcpy(c->v.bytes, p, len);
            c->len |= VAR_NOTNULL | len;
        } else {
            c->v.ptr = const_cast<uint8_t*>(p);
            c->len |= VAR_NOTNULL | VAR_PTR | len;
        }
    }
}

}  // namespace zv::exec
