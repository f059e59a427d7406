/*
 * Collects the row tables of the value types and of the catalog's own functions into one list,
 * which bind_bodies in mt_registry.cpp walks at start-up to give registry rows their routines by
 * matching name, result and parameter types.
 */
#include "catalog/registry/body_rows.h"

#include "catalog/builtin/bi_auth.h"
#include "catalog/builtin/bi_backup.h"
#include "catalog/builtin/bi_ddl.h"
#include "catalog/builtin/bi_file.h"
#include "catalog/builtin/bi_label.h"
#include "types/datetime/type_date.h"
#include "types/datetime/type_datetime.h"
#include "types/datetime/type_datetimez.h"
#include "types/datetime/type_time.h"
#include "types/datetime/type_timez.h"
#include "types/interval/itv_ops.h"
#include "types/spatial/spatial_ops.h"
#include "types/str_func.h"
#include "types/str_pinyin.h"
#include "types/str_regexp.h"
#include "types/type_binary.h"
#include "types/type_blob.h"
#include "types/type_bool.h"
#include "types/type_clob.h"
#include "types/type_float.h"
#include "types/type_guid.h"
#include "types/type_int.h"
#include "types/type_int_misc.h"
#include "types/type_nchar.h"
#include "types/type_nchar_agg.h"
#include "types/type_nchar_conv.h"
#include "types/type_null.h"
#include "types/type_numeric.h"
#include "types/type_rowid.h"
#include "types/type_rowver.h"
#include "types/type_sess_func.h"

namespace zv::catalog {

// The getters run on the first call; later calls return the same array. Operators do not bind
// through this list: op_registry.cpp names its own getters, so a new type with operators must be
// added there too.
std::span<const TypeRows> builtin_body_rows() {
    // Order decides ties: bind_bodies fills a row only while it still holds op_not_supported, so
    // of two entries with the same signature the earlier one wins.
    static const TypeRows rows[] = {
        get_tinyint_rows(),   get_smallint_rows(),  get_integer_rows(),       get_bigint_rows(),
        get_float_rows(),     get_double_rows(),    get_numeric_rows(),       get_bool_rows(),
        get_nchar_rows(),     get_nchar_conv_rows(), get_nchar_agg_rows(),    get_null_rows(),
        get_binary_rows(),    get_clob_rows(),      get_blob_rows(),          get_guid_rows(),
        get_rowid_rows(),     get_rowver_rows(),    get_str_func_rows(),      get_regexp_rows(),
        get_pinyin_rows(),    get_date_rows(),      get_time_rows(),          get_timez_rows(),
        get_datetime_rows(),  get_datetimez_rows(), get_datetimez_text_rows(), get_interval_rows(),
        get_int_misc_rows(),  get_file_func_rows(), get_spatial_rows(),
        get_auth_func_rows(), get_label_func_rows(), get_ddl_func_rows(),
        get_sess_func_rows(), get_backup_func_rows(),
    };
    // The span only points at the array, which must therefore be static to outlive the call.
    return rows;
}

}  // namespace zv::catalog
