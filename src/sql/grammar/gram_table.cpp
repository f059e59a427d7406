// Builders of the table, column, constraint, domain and comment records.
#include "sql/grammar/gram_table.h"

#include <cstdint>

namespace zv::sql {

namespace {

// Turns the pieces the grammar has parsed for tables, columns, constraints, domains and comments
// into parse nodes. Most builders allocate one record with make_node, fill in the fields their
// clause supplies and hand it back as a generic Node. Range checks go through report, and the code
// after a check still yields a value, so a builder completes its node if report returns. Some
// functions finish or change a node built earlier: fold_store_props merges storage options,
// name_constraint and finish_constraint_prop fill in constraint records, and mark_create_as writes
// into a finished query.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Upper bound on the free percentage; make_pct_used applies it too, after turning its used
// percentage into a free one.
constexpr int32_t PCT_FREE_MAX = 90;

}  // namespace

// Overwriting the input is possible because each pair read yields one byte, so out never gets
// ahead of p. For example, "4A6F7" becomes "Jo" and the lone 7 is ignored.
char* hex_to_bytes(char* digits) {
    char* out = digits;
    for (const char* p = digits; p[0] && p[1]; p += 2) {
        const int hi = hex_digit(p[0]);
        const int lo = hex_digit(p[1]);
        // A pair with a non-hex character ends the conversion, keeping the bytes already decoded.
        if (hi < 0 || lo < 0) break;
        *out++ = static_cast<char>(hi << 4 | lo);
    }
    *out = '\0';
    return digits;
}

Node* default_expr(Node* e) {
    const ConstNode* c = is_a<ConstNode>(e) ? as_a<ConstNode>(e) : nullptr;
    // A NULL that carries a type name is kept as an expression; only the untyped constant
    // collapses to nullptr.
    if (c && tag_of(&c->val) == TAG_NULL && !c->type_name) return nullptr;
    return e;
}

int32_t deferral(int32_t deferrable, int32_t initially, Report how, const SrcLoc& loc) {
    if (!deferrable && initially) report(how, loc, ERR_INI_DEFER);
    // The union is returned even after the report, so the INITIALLY DEFERRED bit can be present
    // without the DEFERRABLE one.
    return deferrable | initially;
}

Node* make_index_org(List* keys) {
    PhysProp* p = make_node<PhysProp>();
    p->index_organised = 1;
    p->key_columns = keys;
    return as_node(p);
}

Node* make_external(char* file_type, char* dir, char* location) {
    PhysProp* p = make_node<PhysProp>();
    p->external = 1;
    p->file_type = file_type;
    p->default_dir = dir;
    p->location = location;
    return as_node(p);
}

Node* make_pct_free(int32_t n, Report how, const SrcLoc& loc) {
    // The unsigned cast lets one comparison catch both ends: a negative n wraps to a huge value
    // and fails the test just as 91 does.
    if (static_cast<uint32_t>(n) > PCT_FREE_MAX) report(how, loc, ERR_PCT_FREE);
    StoreProp* p = make_node<StoreProp>();
    p->pct_free = n;
    return as_node(p);
}

Node* make_pct_used(int32_t n, Report how, const SrcLoc& loc) {
    // PCTUSED is stored as its complement, so both spellings share the pct_free field. PCTUSED 30
    // gives 70, PCTUSED 5 gives 95 and is reported, and PCTUSED 101 gives -1, which the unsigned
    // comparison also rejects.
    const int32_t free = 100 - n;
    if (static_cast<uint32_t>(free) > PCT_FREE_MAX) report(how, loc, ERR_PCT_USED);
    StoreProp* p = make_node<StoreProp>();
    p->pct_free = free;
    return as_node(p);
}

Node* make_store_flag(uint32_t flag) {
    StoreProp* p = make_node<StoreProp>();
    p->flags = flag;
    return as_node(p);
}

// Computed in 64 bits: a product past 32 bits is an error, not a wrapped size.
Node* make_chunk_size(int32_t n, int32_t unit, Report how, const SrcLoc& loc) {
    const int64_t bytes = static_cast<int64_t>(n) * unit;
    if (bytes > INT32_MAX) report(how, loc, ERR_DATA_LEN);
    StoreProp* p = make_node<StoreProp>();
    // An oversized product is stored as 0, which fold_store_props treats as no chunk size. 4096
    // units of 1048576 bytes make 4294967296, past the 32-bit limit.
    p->chunk_size = bytes > INT32_MAX ? 0 : static_cast<int32_t>(bytes);
    return as_node(p);
}

// Merges one more option into the accumulated record, changing list in place and returning it.
// Either argument may be null, in which case the other is returned as it is.
Node* fold_store_props(Node* list, Node* prop) {
    if (!prop) return list;
    if (!list) return prop;
    StoreProp* to = as_a<StoreProp>(list);
    const StoreProp* from = as_a<StoreProp>(prop);
    // Numeric options are copied only when positive, so a field the newer option did not set
    // cannot erase an earlier one. A later positive value replaces an earlier one, while flags
    // accumulate.
    if (from->copy_number > 0) to->copy_number = from->copy_number;
    if (from->pct_free > 0) to->pct_free = from->pct_free;
    if (from->chunk_size > 0) to->chunk_size = from->chunk_size;
    to->flags |= from->flags;
    return list;
}

Node* make_parti(int32_t kind, List* keys, List* items, List* hash_names, int32_t count, int32_t interval) {
    PartiProp* p = make_node<PartiProp>();
    p->kind = kind;
    p->key_columns = keys;
    p->items = items;
    p->hash_names = hash_names;
    // The explicit lists win over the number: three items with a count of 8 give 3. The count
    // argument matters only when both lists are null.
    p->count = items ? length(items) : hash_names ? length(hash_names) : count;
    p->interval = interval;
    return as_node(p);
}

Node* make_parti_item(char* name, List* values) {
    PartiItem* i = make_node<PartiItem>();
    i->name = name;
    i->values = values;
    return as_node(i);
}

int32_t parti_interval(int32_t n, bool years, Report how, const SrcLoc& loc) {
    // n has to stay below INTERVAL_YEAR_BIT because the unit shares the same integer; a larger n
    // could be mistaken for a year interval. The sign is tested first, and a rejected n comes back
    // as 0.
    if (n < 0 || static_cast<uint32_t>(n) >= INTERVAL_YEAR_BIT) {
        report(how, loc, ERR_DATA_LEN);
        return 0;
    }
    return years ? n | INTERVAL_YEAR_BIT : n;
}

// Changes the query itself and returns the same top node. In a set operation the target table is
// recorded on the leftmost block, reached by following larg until a block without a set operator
// is found.
Node* mark_create_as(Node* query, char* table, int32_t temp, List* columns, Report how, const SrcLoc& loc) {
    SelectStmt* s = as_a<SelectStmt>(query);
    while (s->set_op != SETOP_NONE) s = s->larg;
    // A block that already has an INTO target cannot also feed CREATE TABLE AS, so this must be
    // tested before into_table is overwritten.
    if (s->into_table) report(how, loc, ERR_AS_INTO);
    s->into_table = table;
    s->into_temp = static_cast<uint8_t>(temp);
    if (columns) {
        if (length(columns) != length(s->targets)) report(how, loc, ERR_CRE_AS_COL_NUM);
        List* t = s->targets;
        // Both lists advance together and stop at the shorter one, so a count mismatch cannot run
        // off either end. With columns (a, b) over SELECT x, y the labels become a and b,
        // replacing earlier labels.
        for (List* c = columns; c && t; c = c->next, t = t->next)
            static_cast<TargetNode*>(lfirst(t))->label = static_cast<ColumnDef*>(lfirst(c))->name;
    }
    return query;
}

Node* make_column_name(char* name) {
    ColumnDef* c = make_node<ColumnDef>();
    c->name = name;
    return as_node(c);
}

// Common start of the ALTER TABLE builders below, which cast the result back and add only the
// fields their action uses.
Node* make_alter_table(int32_t action, char* table) {
    AlterTableStmt* a = make_node<AlterTableStmt>();
    a->action = action;
    a->table = table;
    return as_node(a);
}

Node* alter_elements(char* table, List* elements, int32_t cascade) {
    AlterTableStmt* a = as_a<AlterTableStmt>(make_alter_table(AT_ADD, table));
    a->elements = elements;
    a->cascade = cascade;
    return as_node(a);
}

Node* alter_columns(char* table, List* changes, int32_t cascade) {
    AlterTableStmt* a = as_a<AlterTableStmt>(make_alter_table(AT_ALTER, table));
    a->column_changes = changes;
    a->cascade = cascade;
    return as_node(a);
}

// The caller chooses the action, so one builder serves several operations on a list of constraint
// names.
Node* alter_constraints(int32_t action, char* table, List* names, int32_t keep_index, int32_t cascade) {
    AlterTableStmt* a = as_a<AlterTableStmt>(make_alter_table(action, table));
    a->constraints = names;
    a->keep_index = static_cast<uint8_t>(keep_index);
    a->cascade = cascade;
    return as_node(a);
}

Node* alter_privileges(int32_t action, char* table, int32_t privileges) {
    AlterTableStmt* a = as_a<AlterTableStmt>(make_alter_table(action, table));
    a->privileges = static_cast<uint32_t>(privileges);
    return as_node(a);
}

Node* alter_partition(int32_t action, char* table, char* partition, int32_t rebuild_index) {
    AlterTableStmt* a = as_a<AlterTableStmt>(make_alter_table(action, table));
    a->partition = partition;
    a->rebuild_index = static_cast<uint8_t>(rebuild_index);
    return as_node(a);
}

// Unlike alter_partition, the action is fixed here, and the partition kind travels with the values
// so that they can be read accordingly.
Node* add_partition(char* table, char* partition, int32_t parti_kind, List* values) {
    AlterTableStmt* a = as_a<AlterTableStmt>(make_alter_table(AT_ADD_PARTITION, table));
    a->partition = partition;
    a->parti_kind = parti_kind;
    a->parti_values = values;
    return as_node(a);
}

Node* make_alter_col(char* column, int32_t action, Node* dflt) {
    AlterColItem* i = make_node<AlterColItem>();
    i->column = column;
    i->action = action;
    i->dflt = dflt;
    return as_node(i);
}

Node* make_column_def(char* name, Node* type_name, Node* serial, List* constraints, char* comment) {
    ColumnDef* c = make_node<ColumnDef>();
    c->name = name;
    c->type_name = as_a<Typenam>(type_name);
    c->serial = serial ? as_a<SerialDef>(serial) : nullptr;
    // identity is derived from the same test as serial, so the flag is set exactly when a
    // SerialDef is attached.
    c->identity = serial ? 1 : 0;
    c->constraints = constraints;
    c->comment = comment;
    return as_node(c);
}

Node* make_serial(Node* seed, Node* increment) {
    SerialDef* s = make_node<SerialDef>();
    // Seed and increment default independently: a seed of 10 without an increment counts as 10 and
    // 1.
    s->seed = seed ? seed : as_node(makeInteger(1));
    s->increment = increment ? increment : as_node(makeInteger(1));
    return as_node(s);
}

Node* make_constraint(int32_t kind, Node* expr, List* columns, int32_t enabled) {
    ConstraintDef* c = make_node<ConstraintDef>();
    c->kind = kind;
    c->expr = expr;
    c->columns = columns;
    c->enabled = static_cast<uint8_t>(enabled);
    return as_node(c);
}

Node* name_constraint(Node* c, char* name) {
    // The two constraint records are distinct node types with their own name field, so the type is
    // tested before the cast. Anything that is not an FkConstraint is taken to be a ConstraintDef.
    if (is_a<FkConstraint>(c)) as_a<FkConstraint>(c)->name = name;
    else as_a<ConstraintDef>(c)->name = name;
    return c;
}

Node* make_fk(char* name, List* columns, char* ref_table, List* ref_columns, char* match, int32_t actions,
              int32_t attrs, int32_t enabled) {
    FkConstraint* f = make_node<FkConstraint>();
    f->name = name;
    f->columns = columns;
    f->ref_table = ref_table;
    f->ref_columns = ref_columns;
    f->match = match;
    f->actions = static_cast<uint32_t>(actions);
    // The combined attribute bits are split into separate 0 or 1 fields, so later readers need no
    // CATTR masks.
    f->deferrable = (attrs & CATTR_DEFERRABLE) ? 1 : 0;
    f->initially_deferred = (attrs & CATTR_INITIALLY_DEFERRED) ? 1 : 0;
    f->enabled = static_cast<uint8_t>(enabled);
    return as_node(f);
}

Node* make_constraint_prop(int32_t which, char* name, List* columns) {
    ConstraintProp* p = make_node<ConstraintProp>();
    p->which = which;
    p->name = name;
    p->columns = columns;
    return as_node(p);
}

// Second step after make_constraint_prop: fills in the state fields of that same record and
// returns it, leaving which, name and columns alone.
Node* finish_constraint_prop(Node* prop, int32_t enabled, int32_t validate, char* exceptions, int32_t cascade) {
    ConstraintProp* p = as_a<ConstraintProp>(prop);
    p->enabled = static_cast<uint8_t>(enabled);
    p->validate = static_cast<uint8_t>(validate);
    p->exceptions = exceptions;
    p->cascade = static_cast<uint8_t>(cascade);
    return prop;
}

Node* make_create_domain(int32_t global, char* name, Node* type_name, List* constraints, char* comment) {
    CreateDomainStmt* d = make_node<CreateDomainStmt>();
    d->global = static_cast<uint8_t>(global);
    d->name = name;
    d->type_name = as_a<Typenam>(type_name);
    d->constraints = constraints;
    d->comment = comment;
    return as_node(d);
}

Node* alter_domain(char* domain, int32_t action, char* constraint, Node* dflt, Node* check_expr,
                   int32_t cascade) {
    AlterDomainStmt* a = make_node<AlterDomainStmt>();
    a->domain = domain;
    a->action = action;
    a->constraint = constraint;
    a->dflt = dflt;
    if (check_expr)
        a->check = as_a<ConstraintDef>(name_constraint(make_constraint(CONSTR_CHECK, check_expr, nullptr, 1), constraint));
    a->cascade = cascade;
    return as_node(a);
}

Node* make_comment(int32_t kind, char* name, char* comment) {
    CommentStmt* c = make_node<CommentStmt>();
    c->kind = kind;
    c->name = name;
    c->comment = comment;
    return as_node(c);
}

}  // namespace zv::sql
