// Built-in type descriptors by id, and the hooks through which the runtime
// reaches value cells and character-set conversion without including the
// types layer.
#include "types/type_table.h"

#include <cstring>
#include <optional>

#include "runtime/err_format.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "runtime/upcall.h"
#include "types/charset/cs_convert.h"
#include "types/charset/cs_log_text.h"
#include "types/charset/cs_sets.h"
#include "types/datetime/type_date.h"
#include "types/datetime/type_datetime.h"
#include "types/datetime/type_datetimez.h"
#include "types/datetime/type_time.h"
#include "types/datetime/type_timez.h"
#include "types/type_binary.h"
#include "types/type_blob.h"
#include "types/type_bool.h"
#include "types/type_clob.h"
#include "types/type_conver.h"
#include "types/type_float.h"
#include "types/type_guid.h"
#include "types/type_int.h"
#include "types/type_nchar.h"
#include "types/type_null.h"
#include "types/type_numeric.h"
#include "types/type_rowid.h"
#include "types/type_rowver.h"
#include "types/interval/itv_type.h"
#include "types/spatial/type_spatial.h"

namespace zv::types {

TType* sys_dtypes[SYS_DTYPE_SLOTS] = {};
TType* SysTypeRefCur = nullptr;
TType *SysTypeNull, *SysTypeBool, *SysTypeI1, *SysTypeI2, *SysTypeI4, *SysTypeI8, *SysTypeR4, *SysTypeR8, *SysTypeNum,
    *SysTypeChar, *SysTypeClob, *SysTypeBin, *SysTypeBlob, *SysTypeDate, *SysTypeTime, *SysTypeTz, *SysTypeDt,
    *SysTypeDtz, *SysTypeY, *SysTypeMon, *SysTypeD, *SysTypeH, *SysTypeMi, *SysTypeS, *SysTypeY2M, *SysTypeD2H,
    *SysTypeD2M, *SysTypeD2S, *SysTypeH2M, *SysTypeH2S, *SysTypeM2S, *SysTypeRowver, *SysTypeGUID, *SysTypeRowID;

const TType* type_by_id(TypeID id) {
    int n = type_num(id);
    if (n >= 0 && n < SYS_DTYPE_SLOTS) return sys_dtypes[n];
    return id == TypeID::RefCur ? SysTypeRefCur : nullptr;
}

void init_dtype_tab() {
    TType* (*const builders[])() = {
        make_type_null,   make_type_bool,    make_type_tinyint, make_type_smallint, make_type_integer,
        make_type_bigint, make_type_float,   make_type_double,  make_type_numeric,  make_type_char,
        make_type_binary, make_type_blob,    make_type_clob,    make_type_guid,     make_type_rowid,
        make_type_rowver, make_type_date, make_type_datetime, make_type_time, make_type_datetimez,
        make_type_timez,
        make_type_geometry, make_type_point, make_type_box, make_type_polygon, make_type_polyline,
    };
    for (auto build : builders) {
        TType* t = build();
        sys_dtypes[type_num(t->type_id)] = t;
    }
    // The thirteen interval kinds share one builder.
    for (int id = 15; id <= 27; ++id) {
        TType* t = make_type_tl(id);
        sys_dtypes[type_num(t->type_id)] = t;
    }
    const struct {
        TType** named;
        TypeID id;
    } names[] = {
        {&SysTypeNull, TypeID::Null}, {&SysTypeBool, TypeID::Bool}, {&SysTypeI1, TypeID::TinyInt},
        {&SysTypeI2, TypeID::SmallInt}, {&SysTypeI4, TypeID::Integer}, {&SysTypeI8, TypeID::BigInt},
        {&SysTypeR4, TypeID::Float}, {&SysTypeR8, TypeID::Double}, {&SysTypeNum, TypeID::Numeric},
        {&SysTypeChar, TypeID::Char}, {&SysTypeClob, TypeID::Clob}, {&SysTypeBin, TypeID::Binary},
        {&SysTypeBlob, TypeID::Blob}, {&SysTypeDate, TypeID::Date}, {&SysTypeTime, TypeID::Time},
        {&SysTypeTz, TypeID::TimeTz}, {&SysTypeDt, TypeID::DateTime}, {&SysTypeDtz, TypeID::DateTimeTz},
        {&SysTypeY, TypeID{15}}, {&SysTypeY2M, TypeID{16}}, {&SysTypeMon, TypeID{17}}, {&SysTypeD, TypeID{18}},
        {&SysTypeD2H, TypeID{19}}, {&SysTypeH, TypeID{20}}, {&SysTypeD2M, TypeID{21}}, {&SysTypeH2M, TypeID{22}},
        {&SysTypeMi, TypeID{23}}, {&SysTypeD2S, TypeID{24}}, {&SysTypeH2S, TypeID{25}}, {&SysTypeM2S, TypeID{26}},
        {&SysTypeS, TypeID{27}}, {&SysTypeRowver, TypeID::RowVersion}, {&SysTypeGUID, TypeID::Guid},
        {&SysTypeRowID, TypeID::RowId},
    };
    for (const auto& n : names) *n.named = sys_dtypes[type_num(n.id)];
    // The cursor-reference type: a descriptor of its own, beyond the table.
    SysTypeRefCur = new_type("REFCUR", TypeID::RefCur, 0, nullptr, nullptr);
}

namespace {

const ZVVar* arg_cell(const ZVVar* cells, int i) { return &cells[2 * i]; }
TypeID arg_type(const ZVVar* cells, int i) { return static_cast<TypeID>(cells[2 * i + 1].v.i32); }

// Copies at most size - 1 bytes of UTF-8 text, cut at a character boundary.
void copy_utf8(char* out, uint32_t size, const char* s, size_t n) {
    if (n > size - 1) {
        n = size - 1;
        while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    }
    std::memcpy(out, s, n);
    out[n] = 0;
}

// Runs a conversion that may raise while an error is being reported: the
// recorded error is kept, and a conversion error makes the caller use the
// text as it stands. A failure of level 19 and above (memory, abort) is not
// a conversion error and goes on outwards. Without a frame nothing may
// raise, so nothing is converted.
template <class F>
bool try_convert(F&& f) {
    Thd* thd = curr_thd();
    if (!thd || !thd->frame) return false;
    ErrState saved = thd->err;
    const int level = ex_run(f);
    thd->err = saved;
    return level == 0;
}

bool cell_text(const ZVVar* cells, int i, char* out, uint32_t size) {
    const ZVVar* v = arg_cell(cells, i);
    if (var_is_null(v) || arg_type(cells, i) != TypeID::Char || size == 0) return false;
    const char* text = var_data(v);
    size_t n = var_len(v);
    std::optional<ConvText> conv;
    if (try_convert([&] { conv.emplace(dbs2nutf(text, static_cast<int>(n), nullptr, 0)); })) {
        text = conv->text;
        n = static_cast<size_t>(conv->len);
    }
    copy_utf8(out, size, text, n);
    return true;
}

template <class T>
T cell_int(const ZVVar* cells, int i, TypeID type_id) {
    const ZVVar* v = arg_cell(cells, i);
    if (var_is_null(v)) return 0;
    TypeID src_type = arg_type(cells, i);
    if (src_type == type_id) return var_get<T>(v);
    ZVVar src = *v;
    src.buf = nullptr;
    src.cap &= ~(CAP_SIZE_MASK | CAP_OWNS_OBJ);
    ZVVar dst{};
    T r = 0;
    // A value that does not convert reads as 0.
    try_convert([&] {
        if (convert_data(&src, src_type, &dst, type_id, -1) && !var_is_null(&dst)) r = var_get<T>(&dst);
    });
    var_release(&dst);
    return r;
}

int32_t cell_i4(const ZVVar* cells, int i) { return cell_int<int32_t>(cells, i, TypeID::Integer); }
int64_t cell_i8(const ZVVar* cells, int i) { return cell_int<int64_t>(cells, i, TypeID::BigInt); }

// Text from UTF-8 into cs for the runtime's replies: a new buffer of the
// current context, which the caller frees, or null when the text stands as
// it is (one set, no set, or a text that does not convert).
char* from_utf8(const CharSet* cs, const char* text, uint32_t len, uint32_t* out_len) {
    if (!cs || cs_same_set(cs_utf8(), cs)) return nullptr;
    std::optional<ConvText> r;
    if (!try_convert([&] { r.emplace(ccs2nccs(cs_utf8(), cs, text, static_cast<int>(len), nullptr, 0)); }))
        return nullptr;
    *out_len = static_cast<uint32_t>(r->len);
    return r->take();
}

}  // namespace

TypesUpcalls types_upcalls() {
    TypesUpcalls t{};
    t.cs_to_utf8_log = cs_to_utf8_for_log;
    t.utf8_to_cs = from_utf8;
    t.cell_text = cell_text;
    t.cell_i4 = cell_i4;
    t.cell_i8 = cell_i8;
    t.default_charset = cs_utf8;
    return t;
}

}  // namespace zv::types
