// The statement records of ALTER TABLE, RENAME and COMMENT ON read into
// the plain requests of ddl_alter_int.h. Elements and new column
// definitions are read here, after the table is locked, because their keys
// may name the table's own columns.
#include "runtime/error.h"
#include "sql/ddl/ddl_alter.h"
#include "sql/ddl/ddl_alter_int.h"
#include "sql/ddl/ddl_part.h"
#include "sql/ddl/ddl_tab_elems.h"
#include "sql/nodes/sql_nodes.h"
#include "types/type_table.h"

namespace zv::sql {

namespace {

// Each ALTER TABLE action runs between alter_begin, which fills and locks the AlterTarget, and
// alter_end, which commits. In between, one switch picks the handler, after the statement's lists
// have become vectors: names through texts_of, column changes through read_changes, which needs
// the target's columns. An error in any step skips alter_end, and the target's destructor restores
// the thread's schema. RENAME and COMMENT ON use no target and hand their fields straight on.
std::vector<std::string> texts_of(const List* l) {
    std::vector<std::string> out;
    for (const List* c = l; c; c = lnext(c)) out.emplace_back(static_cast<const char*>(lfirst(c)));
    return out;
}

// What alter_begin closes: the kinds that change what statements compiled
// against the table rely on.
bool closes_dependants(int32_t action) {
    switch (action) {
    case AT_ADD:
    case AT_ALTER:
    case AT_DROP:
    case AT_DROP_CONSTRAINT:
    case AT_OWNER:
    case AT_ADD_PARTITION:
    case AT_DROP_PARTITION:
    case AT_TRUNCATE_PARTITION:
    case AT_PARTITION_ONLINE:
    case AT_PARTITION_OFFLINE:
    case AT_OFFLINE: return true;
    // Switching constraints or operations, and AT_ONLINE, leave dependants open. An action added
    // later also lands here unless it is listed above.
    default: return false;
    }
}

// Gives one AlterColumn per list item, in statement order. The whole list is read before
// alter_columns runs, so a bad item fails while the table is still unchanged.
std::vector<AlterColumn> read_changes(const AlterTarget& a, List* changes) {
    std::vector<AlterColumn> out;
    for (List* l = changes; l; l = lnext(l)) {
        Node* n = static_cast<Node*>(lfirst(l));
        AlterColumn c;
        if (is_a<AlterColItem>(n)) {
            const AlterColItem* item = as_a<AlterColItem>(n);
            c.column = item->column ? item->column : "";
            switch (item->action) {
            case AC_SET_DEFAULT: {
                if (!item->dflt) {
                    // SET DEFAULT NULL is no default at all.
                    c.kind = ColChange::DropDefault;
                    break;
                }
                // Only a new default needs the column looked up here, because its expression is
                // checked against the column's type. The other items pass their name on as
                // written.
                const int32_t no = a.find(c.column);
                if (no < 0) rk_throw(LV_ERROR, ERR_FIELD_NO_EXIST, c.column.c_str());
                // The number from find indexes cols directly, since cols keeps dropped columns in
                // their places.
                const DdlColumn& col = a.cols[static_cast<size_t>(no)];
                c.kind = ColChange::SetDefault;
                c.def_text = check_default(item->dflt, DType{type_by_id(static_cast<TypeID>(col.type_id)), col.mod});
                break;
            }
            case AC_DROP_DEFAULT: c.kind = ColChange::DropDefault; break;
            case AC_SET_NOT_NULL: c.kind = ColChange::SetNotNull; break;
            // Any action code not handled above is taken as SetNull.
            default: c.kind = ColChange::SetNull; break;
            }
        } else if (is_a<ColumnDef>(n)) {
            c.kind = ColChange::Redefine;
            c.column = as_a<ColumnDef>(n)->name ? as_a<ColumnDef>(n)->name : "";
            c.def.schema = a.schema;
            c.def.name = a.name;
            // The column being redefined is left out, so its new definition does not meet its old
            // one as an existing column. For columns a, b and c, redefining b leaves a and c.
            for (const DdlColumn& e : a.live())
                if (e.name != c.column) c.def.existing.push_back(e);
            // process_elements takes a list, so the single definition is wrapped in one and read
            // like an element of ADD.
            List* one = lappend(nullptr, n);
            process_elements(a.db, one, &c.def);
        } else {
            rk_throw(LV_ERROR, ERR_UNKNOW_NODE, static_cast<int>(tag_of(n)));
        }
        out.push_back(std::move(c));
    }
    return out;
}

}  // namespace

void ddl_alter_table(Node* node) {
    auto* s = as_a<AlterTableStmt>(node);
    AlterTarget a;
    alter_begin(&a, s->table, closes_dependants(s->action));
    switch (s->action) {
    case AT_ADD: {
        DdlTable d;
        d.schema = a.schema;
        d.name = a.name;
        // The live columns go in before the elements are read, so a new key can refer to them.
        d.existing = a.live();
        process_elements(a.db, s->elements, &d);
        alter_add(a, d);
        break;
    }
    case AT_ALTER: alter_columns(a, read_changes(a, s->column_changes), s->cascade == 1); break;
    case AT_DROP: alter_drop_columns(a, texts_of(s->columns), s->cascade == 1); break;
    case AT_DROP_CONSTRAINT:
        // The flags are read differently: cascade counts only when it is exactly 1, keep_index
        // when it is anything but 0.
        alter_drop_constraints(a, texts_of(s->constraints), s->cascade == 1, s->keep_index != 0);
        break;
    case AT_ENABLE_CONSTRAINT:
    case AT_DISABLE_CONSTRAINT:
        alter_enable_constraints(a, texts_of(s->constraints), s->action == AT_ENABLE_CONSTRAINT);
        break;
    case AT_OWNER: alter_owner(a, s->owner); break;
    case AT_ENABLE:
    case AT_DISABLE: alter_operations(a, s->privileges, s->action == AT_ENABLE); break;
    case AT_ONLINE:
    case AT_OFFLINE: alter_online(a, s->action == AT_ONLINE); break;
    case AT_ADD_PARTITION: {
        // The partition's values can be read only once the types and modifiers of the partitioning
        // keys are known, so the keys are fetched first.
        const PartiKeyTypes k = alter_parti_keys(a, s->parti_kind, s->partition);
        alter_add_parti(a, s->partition, read_parti_bound(s->parti_values, k.types, k.mods, true));
        break;
    }
    case AT_DROP_PARTITION: alter_drop_parti(a, s->partition); break;
    case AT_TRUNCATE_PARTITION: alter_trunc_parti(a, s->partition); break;
    case AT_PARTITION_ONLINE:
    case AT_PARTITION_OFFLINE: alter_parti_online(a, s->partition, s->action == AT_PARTITION_ONLINE); break;
    // MODIFY CONSTRAINT.
    default: rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    }
    // Reached only when the handler returned normally; every kind shares this one commit.
    alter_end(&a);
}

void ddl_rename(Node* node) {
    const auto* s = as_a<RenameStmt>(node);
    ddl_rename_obj(s->table, s->column, s->new_name, s->cascade == 1);
}

void ddl_comment(Node* node) {
    const auto* s = as_a<CommentStmt>(node);
    ddl_comment_on(s->kind, s->name, s->comment);
}

}  // namespace zv::sql
