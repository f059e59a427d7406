// CREATE, ALTER and DROP DOMAIN. A domain is one SYS_DOMAINS row: the
// columns declared with it read its type, NOT NULL, default and check when
// their table loads, so a change closes those tables and they load again.
// The file has the name handling shared by the three, the two proofs of a
// default and a check against the base type, then the handlers.
#include "sql/ddl/ddl_domain.h"

#include <string>
#include <strings.h>

#include "catalog/auth/auth_check.h"
#include "catalog/auth/auth_login.h"
#include "catalog/dep/cata_dep.h"
#include "catalog/domain/cata_domain_edit.h"
#include "catalog/ids/cata_ids.h"
#include "catalog/obj/cata_obj.h"
#include "catalog/schema/cata_schema.h"
#include "catalog/table/cata_table.h"
#include "catalog/type/cata_type.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "runtime/thd.h"
#include "sql/analyze/an_names.h"
#include "sql/ddl/ddl_frame.h"
#include "sql/ddl/ddl_tab_elems.h"
#include "sql/nodes/node_text.h"
#include "sql/nodes/sql_nodes.h"
#include "sql/stmt/stmt_cons_expr.h"

namespace zv::sql {

namespace {

// Domains are audited with the statements of this action.
constexpr int32_t DOMAIN_AUDIT_ACTION = 9;
constexpr int32_t DOMAIN_KIND = 29;
// The name of a check written without one.
constexpr const char* DEFAULT_CHECK_NAME = "CHK_VAL";

// The statement's name resolved, the audit event registered (with the
// authority code audit) and the right tested; then the name lock, so a
// refused statement waits on nothing.
DdlName open_domain_name(int32_t db, const char* text, int32_t audit, int32_t right) {
    const DdlName n = ddl_split_name(db, text, true);
    ddl_audit(DOMAIN_AUDIT_ACTION, n.schema, 0, text, DOMAIN_KIND, audit);
    ddl_check_auth(0, n.schema, 0, AOBJ_DOMAIN, right);
    ddl_lock_name(n.name.c_str());
    return n;
}

DomainRow existing_domain(int32_t db, const DdlName& n, const char* text) {
    const DomainRow row = find_domain_row(db, n.schema, n.name.c_str());
    if (!row.id) rk_throw(LV_ERROR, ERR_DOMAIN_NO_EXIST, text);
    return row;
}

// The default's text when it analyses with no table visible and takes the
// base type; ERR_DOMAIN_DEFAULT otherwise.
std::string domain_default(Node* expr, const DType& base) {
    std::string text;
    const int level = ex_run([&] { text = check_default(expr, base); }, [](int) {});
    if (level || text.empty()) rk_throw(LV_ERROR, ERR_DOMAIN_DEFAULT);
    return text;
}

// The check's text when it is a BOOLEAN condition over the one column
// VALUE of the base type; ERR_DOMAIN_CHECK otherwise.
std::string domain_check(Node* expr, const DType& base) {
    const std::string text = expr ? std::string(strof(expr)) : std::string();
    if (text.empty()) rk_throw(LV_ERROR, ERR_DOMAIN_CHECK);
    CataTable* t = new_cata_table(curr_mem(), "DOMAIN_TMP_TABLE", 1);
    const bool numeric = base.type->type_id == TypeID::Numeric;
    const int32_t len = base.mod < 0 ? -1 : numeric ? base.mod >> 16 : base.mod;
    bool ok = false;
    const int level = ex_run(
        [&] {
            set_cata_column(t, 0, "VALUE", base.type, len, false, false);
            if (numeric && base.mod > 0) const_cast<Field*>(t->tab.fields)[0].scale = base.mod & 0xFFFF;
            ok = compile_check_text(table_mem(t), &t->tab, "DOMAIN_TMP_TABLE", 1, text.c_str()) != nullptr;
        },
        [&](int) { free_cata_table(t); });
    if (level) rk_throw(LV_ERROR, ERR_DOMAIN_CHECK);
    free_cata_table(t);
    if (!ok) rk_throw(LV_ERROR, ERR_DOMAIN_CHECK);
    return text;
}

// The stored base type of an existing domain.
DType stored_base(const DomainRow& row) {
    const TType* t = get_type(row.type_name.c_str());
    if (!t) rk_throw(LV_ERROR, ERR_TYPE_NO_EXIST, row.type_name.c_str());
    return DType{t, row.preci_scale};
}

// CREATE's constraint list: each kind once, NULL and NOT NULL exclusive.
struct DomainCons {
    bool null = false, not_null = false;
    std::string def, check, check_name;
    bool has_def = false, has_check = false;
};

DomainCons read_constraints(const List* list, const DType& base) {
    DomainCons c;
    for (const List* l = list; l; l = lnext(l)) {
        const auto* k = as_a<ConstraintDef>(lfirst(l));
        switch (k->kind) {
        case CONSTR_NULL:
            if (c.null) rk_throw(LV_ERROR, ERR_CONS_TWICE, "NULL");
            if (c.not_null) rk_throw(LV_ERROR, ERR_CONS_CONFLICT, "NULL", "NOT NULL");
            c.null = true;
            break;
        case CONSTR_NOT_NULL:
            if (c.not_null) rk_throw(LV_ERROR, ERR_CONS_TWICE, "NOT NULL");
            if (c.null) rk_throw(LV_ERROR, ERR_CONS_CONFLICT, "NOT NULL", "NULL");
            c.not_null = true;
            break;
        case CONSTR_DEFAULT:
            if (c.has_def) rk_throw(LV_ERROR, ERR_CONS_TWICE, "DEFAULT");
            c.def = domain_default(k->expr, base);
            c.has_def = true;
            break;
        case CONSTR_CHECK:
            if (c.has_check) rk_throw(LV_ERROR, ERR_CONS_TWICE, DEFAULT_CHECK_NAME);
            c.check = domain_check(k->expr, base);
            c.check_name = k->name ? k->name : DEFAULT_CHECK_NAME;
            c.has_check = true;
            break;
        default: break;
        }
    }
    return c;
}

}  // namespace

void ddl_create_domain(Node* node) {
    const auto* s = as_a<CreateDomainStmt>(node);
    const DdlFrame f = ddl_begin();
    const auto db = static_cast<int32_t>(f.db);
    const DdlName n = open_domain_name(db, s->name, AUTH_CREATE, AUTH_CREATE);
    ddl_make_own_schema(db, n.schema, n.schema_name);
    const int32_t owner = n.schema == static_cast<int32_t>(f.user) ? n.schema : get_schema_owner(db, n.schema);
    if (domain_name_taken(db, n.schema, n.name.c_str(), s->global))
        rk_throw(LV_ERROR, ERR_OBJ_NAME_USED, s->name, obj_type_name(DOMAIN_KIND));
    const int32_t id = alloc_oid(db);
    // The base type is a type, never another domain.
    Typenam* tn = s->type_name;
    Domain dom{};
    const DType base = tn ? parse_typenam(db, tn, dom) : DType{nullptr, -1};
    if (!base.type || dom.id) rk_throw(LV_ERROR, ERR_TYPE_NO_EXIST, tn && tn->name ? tn->name : "");
    const DomainCons c = read_constraints(s->constraints, base);
    insert_domain(db, DomainDef{id, n.schema, owner, n.name.c_str(), base.type->name, base.mod, tn->varying != 0,
                                c.not_null, c.has_def ? c.def.c_str() : nullptr,
                                c.has_check ? c.check_name.c_str() : nullptr, c.has_check ? c.check.c_str() : nullptr,
                                s->comment, s->global != 0});
    ddl_end(f);
}

void ddl_alter_domain(Node* node) {
    const auto* s = as_a<AlterDomainStmt>(node);
    const DdlFrame f = ddl_begin();
    const auto db = static_cast<int32_t>(f.db);
    const DdlName n = open_domain_name(db, s->domain, AUTH_ALTER, AUTH_ALTER);
    // Giving an object to another owner is the administrator's.
    if (s->action == DOM_OWNER && !session_is_admin()) rk_throw(LV_ERROR, ERR_NO_AUTH);
    const DomainRow row = existing_domain(db, n, s->domain);
    DomainEdit e;
    std::string text;
    switch (s->action) {
    case DOM_SET_DEFAULT:
        if (row.has_default) rk_throw(LV_ERROR, ERR_DOMAIN_HAS_DEFAULT, n.name.c_str());
        text = domain_default(s->dflt, stored_base(row));
        e.set_default = true;
        e.def_text = text.c_str();
        break;
    case DOM_DROP_DEFAULT:
        if (!row.has_default) rk_throw(LV_ERROR, ERR_DOMAIN_DEFAULT);
        e.set_default = true;
        break;
    case DOM_SET_NOT_NULL:
    case DOM_ALLOW_NULL:
        e.set_not_null = true;
        e.not_null = s->action == DOM_SET_NOT_NULL;
        break;
    case DOM_ADD_CHECK:
        text = domain_check(s->check ? s->check->expr : nullptr, stored_base(row));
        e.set_check = true;
        e.cons_name = s->check && s->check->name ? s->check->name : DEFAULT_CHECK_NAME;
        e.check_text = text.c_str();
        break;
    case DOM_DROP_CONSTRAINT:
        if (row.cons_name.empty() || !s->constraint || strcasecmp(row.cons_name.c_str(), s->constraint) != 0)
            rk_throw(LV_ERROR, ERR_DOMAIN_NO_CONS, n.name.c_str(), s->constraint ? s->constraint : "");
        e.set_check = true;
        break;
    case DOM_OWNER: {
        const int32_t to = s->owner ? get_user_id(db, s->owner) : 0;
        if (to < 1) rk_throw(LV_ERROR, ERR_USER_NO_EXIST, s->owner ? s->owner : "");
        e.set_owner = true;
        e.owner = to;
        break;
    }
    default: rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    }
    // The tables of its columns load the domain as it is now; its owner
    // is not part of what they load.
    if (s->action != DOM_OWNER) close_domain_users(db, row.id);
    update_domain(db, row.id, e);
    ddl_end(f);
}

void ddl_drop_domain(Node* node) {
    const auto* s = as_a<DropDomainStmt>(node);
    const DdlFrame f = ddl_begin();
    const auto db = static_cast<int32_t>(f.db);
    const DdlName n = open_domain_name(db, s->domain, AUTH_ALTER, AUTH_DROP);
    const DomainRow row = existing_domain(db, n, s->domain);
    if (s->cascade != 1 && check_depend(db, row.id)) rk_throw(LV_ERROR, ERR_DOMAIN_IN_USE, s->domain);
    close_domain_users(db, row.id);
    invalidate_depend_objs(db, row.id);
    delete_domain(db, row.id);
    ddl_end(f);
}

}  // namespace zv::sql
