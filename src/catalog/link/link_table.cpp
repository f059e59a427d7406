// The remote table's descriptor: the peer's columns, asked through the
// link client, become the fields and column types of a statement-long
// table.
#include "catalog/link/link_table.h"

#include <string>
#include <vector>

#include "catalog/type/cata_type.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "runtime/upcall.h"
#include "types/type_table.h"

namespace zv::catalog {

namespace {

// Builds the descriptor of a table on another server from the columns its peer reports. The link
// client calls back with the columns, which are first collected in a vector because the descriptor
// can only be allocated once their number is known. A second pass then turns them into fields and
// column types, with the names copied into the table's own memory.
struct RemoteColumn {
    std::string name;
    int32_t type_id;
    int32_t mod;
};

void take_remote_column(void* ctx, const char* name, int32_t type_id, int32_t mod) {
    // A column reported as "t.a" is the table's column a.
    std::string n = name ? name : "";
    // The last dot counts, so "s.t.a" becomes a as well.
    const size_t dot = n.rfind('.');
    if (dot != std::string::npos) n.erase(0, dot + 1);
    static_cast<std::vector<RemoteColumn>*>(ctx)->push_back(RemoteColumn{n, type_id, mod});
}

}  // namespace

RemoteTable* open_remote_table(int32_t db, const char* link, const char* table) {
    // The link client is reached through a hook that may be unset; without it remote tables are
    // not supported.
    if (!g_net_up.link_describe) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    std::vector<RemoteColumn> cols;
    if (!g_net_up.link_describe(db, link, table, take_remote_column, &cols)) return nullptr;
    const std::string name = std::string(table) + "@" + link;
    // The cast relies on ct being the first member of RemoteTable; passing its size makes room for
    // the members behind ct.
    auto* r = reinterpret_cast<RemoteTable*>(
        new_cata_table(curr_mem(), name.c_str(), static_cast<int32_t>(cols.size()), sizeof(RemoteTable)));
    MemCtx* m = table_mem(&r->ct);
    Table& t = r->ct.tab;
    t.kind = TAB_REMOTE;
    t.db_id = static_cast<uint32_t>(db);
    t.acl_mask = ACL_INSERT | ACL_UPDATE | ACL_DELETE | 1;
    auto* fields = const_cast<Field*>(t.fields);
    for (size_t i = 0; i < cols.size(); ++i) {
        const RemoteColumn& c = cols[i];
        // The type id comes from the peer, so its range is checked before it indexes the type
        // table.
        const TType* type = c.type_id >= 0 && c.type_id < SYS_DTYPE_SLOTS ? sys_dtypes[c.type_id] : nullptr;
        if (!type) rk_throw(LV_ERROR, ERR_DBLINK, ("a column of type " + std::to_string(c.type_id) +
                                                   " the link cannot carry").c_str());
        Field& f = fields[i];
        f.name = mc_strdup(m, c.name.c_str());
        f.type_id = c.type_id;
        f.varying = type->fix_len < 0;
        // A Numeric modifier packs two numbers: 655362 is 10 * 65536 + 2, giving decl_len 10 and
        // scale 2.
        if (c.type_id == type_num(TypeID::Numeric) && c.mod > 0) {
            f.decl_len = c.mod >> 16;
            f.scale = c.mod & 0xFFFF;
        } else if (c.type_id == type_num(TypeID::Char) || c.type_id == type_num(TypeID::Binary)) {
            f.decl_len = c.mod > 0 ? c.mod : 0;
        }
        f.store_len = static_cast<int32_t>(get_preset_dlen(type, c.mod));
        r->ct.cols[i].type = type;
        r->ct.cols[i].type_name = type->name;
    }
    r->db = db;
    r->link = mc_strdup(m, link);
    r->remote_name = mc_strdup(m, table);
    return r;
}

}  // namespace zv::catalog
