// Row records on a temporary file: two-sided [L][row][L] and one-sided
// [L][row], with L a u16 in little-endian order. Rows are packed SRows,
// or stored heap Rows (an 18-byte version stamp before the SRow).
#include <cstring>

#include "runtime/error.h"
#include "runtime/mem.h"
#include "storage/temp/vfile.h"
#include "types/type_var.h"

namespace zv::storage {

namespace {

constexpr uint32_t ROW_STAMP = 18;
constexpr uint32_t MAX_RECORD_ROW = 65535;

// The size of a packed SRow from its own header: the u16 header word
// (field count in bits 0-10, wide offsets in bit 11), the null bitmap, the
// offset table, whose entry 0 is the data length (big-endian), and the data.
uint32_t srow_size(const uint8_t* r) {
    const uint32_t hdr = static_cast<uint32_t>(r[0] | r[1] << 8);
    const uint32_t n = hdr & 0x7FF;
    const uint32_t w = (hdr & 0x800) ? 2 : 1;
    const uint32_t bitmap = (n + 7) / 8;
    uint32_t data = 0;
    if (n > 0) {
        const uint8_t* e = r + 2 + bitmap;
        data = w == 2 ? static_cast<uint32_t>(e[0] << 8 | e[1]) : e[0];
    }
    return 2 + bitmap + n * w + data;
}

int64_t put_record(VFile* f, const uint8_t* row, uint32_t len, bool two_sided) {
    if (len > MAX_RECORD_ROW) rk_throw(LV_ERROR, ERR_ROW_SIZE, len, MAX_RECORD_ROW);
    const int64_t start = f->position;
    const uint16_t l = static_cast<uint16_t>(len);
    vf_write(f, &l, 2);
    vf_write(f, row, static_cast<int>(len));
    if (two_sided) vf_write(f, &l, 2);
    return start;
}

// Reads a length word; 0 when none is left.
uint32_t get_len(VFile* f) {
    uint16_t l = 0;
    return vf_read(f, &l, 2) == 2 ? l : 0;
}

// Reads len bytes of row into the cell: 1, or 0 when the data ends first.
int get_row(VFile* f, uint32_t len, ZVVar* cell) {
    if (f->row_cap < len) {
        f->row_buf = static_cast<uint8_t*>(mc_realloc(&g_mem, f->row_buf, len));
        f->row_cap = len;
    }
    if (vf_read(f, f->row_buf, static_cast<int>(len)) != static_cast<int>(len)) return 0;
    SetStrVar(cell, f->row_buf, len);
    return 1;
}

}  // namespace

int64_t vf_write_srow(VFile* f, const uint8_t* srow) { return put_record(f, srow, srow_size(srow), true); }
int64_t vf_write_srow1(VFile* f, const uint8_t* srow) { return put_record(f, srow, srow_size(srow), false); }
int64_t vf_write_row(VFile* f, const uint8_t* row) {
    return put_record(f, row, ROW_STAMP + srow_size(row + ROW_STAMP), true);
}
int64_t vf_write_row1(VFile* f, const uint8_t* row) {
    return put_record(f, row, ROW_STAMP + srow_size(row + ROW_STAMP), false);
}

int vf_read_row1(VFile* f, ZVVar* cell) {
    const uint32_t len = get_len(f);
    return len ? get_row(f, len, cell) : 0;
}

int vf_read_row(VFile* f, ZVVar* cell) {
    const uint32_t len = get_len(f);
    if (!len || !get_row(f, len, cell)) return 0;
    return get_len(f) == len ? 1 : 0;
}

int vf_pread_row(VFile* f, int64_t pos, ZVVar* cell) {
    vf_seek(f, pos, 0);
    return vf_read_row1(f, cell);
}

int vf_back_read_row(VFile* f, ZVVar* cell) {
    if (f->position < 5) return 0;
    vf_seek(f, -2, 1);
    const int64_t len = get_len(f);
    if (len == 0 || f->position < len + 4) return 0;
    vf_seek(f, -(len + 2), 1);
    if (!get_row(f, static_cast<uint32_t>(len), cell)) return 0;
    vf_seek(f, -(len + 2), 1);
    return 1;
}

int64_t vf_skip_row(VFile* f, int64_t pos, int direction) {
    if (direction >= 1) {
        if (pos >= f->size) return -1;
        vf_seek(f, pos, 0);
        const int64_t len = get_len(f);
        return vf_seek(f, len + 2, 1);
    }
    if (pos <= 0) return -1;
    vf_seek(f, pos - 2, 0);
    const int64_t len = get_len(f);
    return vf_seek(f, -(len + 4), 1);
}

int64_t vf_skip_row1(VFile* f, int64_t pos, int direction) {
    if (direction < 1 || pos >= f->size) return -1;
    vf_seek(f, pos, 0);
    const int64_t len = get_len(f);
    return vf_seek(f, len, 1);
}

}  // namespace zv::storage
