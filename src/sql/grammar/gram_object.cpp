// Builders of the schema-object records (gram_object.h).
#include "sql/grammar/gram_object.h"

#include "runtime/thd.h"

namespace zv::sql {

// An IndexStmt serves here as a carrier for the options alone. An interval of 0 or a null text
// means that the option was not given, which is what merge_index_options relies on.
Node* index_option(char* vocable_table, char* filter, char* lexer, int32_t interval) {
    IndexStmt* s = make_node<IndexStmt>();
    s->vocable_table = vocable_table;
    s->filter = filter;
    s->lexer = lexer;
    s->vocable_interval = static_cast<uint32_t>(interval);
    return as_node(s);
}

// Copies just the options that item has set, so clauses can come in any order and the later one
// wins when an option is repeated. If acc has a filter and item has only a lexer, the result has
// both. A given 0 cannot undo an earlier interval. A new option field must be added here too, or
// it is lost on the way to make_index.
Node* merge_index_options(Node* acc, Node* item) {
    IndexStmt* a = as_a<IndexStmt>(acc);
    const IndexStmt* i = as_a<IndexStmt>(item);
    if (i->vocable_table) a->vocable_table = i->vocable_table;
    if (i->filter) a->filter = i->filter;
    if (i->lexer) a->lexer = i->lexer;
    if (i->vocable_interval) a->vocable_interval = i->vocable_interval;
    return acc;
}

// Another carrier: it brings the three partitioning fields to make_index, which copies them into
// the real statement.
Node* index_partitioning(int32_t partitioning, Node* clause, Node* subclause) {
    IndexStmt* s = make_node<IndexStmt>();
    s->partitioning = partitioning;
    s->partitioning_clause = as_a<PartiProp>(clause);
    s->subpartitioning_clause = as_a<PartiProp>(subclause);
    return as_node(s);
}

// Gathers the final record from its parts. options may be null, but partitioning is read without a
// test, so the caller must pass an index_partitioning record even for an index without partitions.
Node* make_index(int32_t unique, char* name, char* table, List* elements, char* kind, Node* options,
                 Node* partitioning, int32_t online) {
    IndexStmt* s = make_node<IndexStmt>();
    s->unique = static_cast<uint8_t>(unique);
    s->name = name;
    s->table = table;
    s->elements = elements;
    s->kind = kind;
    // The fresh record acts as the accumulator, so the same merge rule fills it.
    if (options) merge_index_options(as_node(s), options);
    const IndexStmt* p = as_a<IndexStmt>(partitioning);
    s->partitioning = p->partitioning;
    s->partitioning_clause = p->partitioning_clause;
    s->subpartitioning_clause = p->subpartitioning_clause;
    s->online = static_cast<uint8_t>(online);
    return as_node(s);
}

Node* make_index_elem(char* name, List* args) {
    IndexElem* e = make_node<IndexElem>();
    e->name = name;
    e->args = args;
    return as_node(e);
}

Node* make_seq_option(const char* name, Node* value) {
    OptSeqElem* e = make_node<OptSeqElem>();
    e->name = ctext(name);
    e->value = value;
    return as_node(e);
}

// The command is fixed, so this builder stands for adding a partition and no other change to an
// index; form and values describe the new partition's bounds as given.
Node* make_alter_index(char* index, char* partition, uint32_t form, List* values) {
    AlterIndexStmt* s = make_node<AlterIndexStmt>();
    s->command = AT_ADD_PARTITION;
    s->index = index;
    s->partition = partition;
    s->form = form;
    s->values = values;
    return as_node(s);
}

Node* make_reindex(uint32_t kind, char* name, int32_t force, int32_t fast, int32_t online) {
    ReindexStmt* s = make_node<ReindexStmt>();
    s->kind = kind;
    s->name = name;
    s->force = static_cast<uint8_t>(force);
    s->fast = static_cast<uint8_t>(fast);
    s->online = static_cast<uint8_t>(online);
    return as_node(s);
}

// query must be a SelectStmt node; the check option is kept as a number and not interpreted here.
Node* make_view(uint32_t options, char* name, List* columns, Node* query, int32_t check, char* comment,
                const SrcLoc& loc) {
    ViewStmt* v = make_node<ViewStmt>();
    v->options = options;
    v->name = name;
    v->columns = columns;
    v->query = as_a<SelectStmt>(query);
    v->check = static_cast<uint32_t>(check);
    v->comment = comment;
    return stamp(as_node(v), loc);
}

// Wraps a join as SELECT * FROM joined, for places that need a full query. The alias is written
// into the join node itself, so joined must be a JoinNode when an alias is given.
Node* select_all_from(Node* joined, Node* alias) {
    if (alias) as_a<JoinNode>(joined)->alias = as_a<Attr>(alias);
    TargetNode* t = make_node<TargetNode>();
    t->value = make_star(nullptr);
    SelectStmt* s = make_node<SelectStmt>();
    s->targets = list1(t);
    s->from = list1(joined);
    return as_node(s);
}

Node* make_trigger_event(uint32_t events, List* update_columns) {
    TriggerOneEvent* e = make_node<TriggerOneEvent>();
    e->events = events;
    e->update_columns = update_columns;
    return as_node(e);
}

// Events are bits, so a shared bit means that an event was named twice. With bits 1 and 4 the test
// gives 0 and the union is 5; adding 4 again is reported. If report returns, the merge still goes
// ahead: the union is unchanged by the repeat, while the column lists are joined end to end.
Node* add_trigger_event(Node* acc, Node* ev, Report how, const SrcLoc& loc) {
    TriggerOneEvent* a = as_a<TriggerOneEvent>(acc);
    const TriggerOneEvent* e = as_a<TriggerOneEvent>(ev);
    if (a->events & e->events) report(how, loc, ERR_TRIG_EVENT_DUP);
    a->events |= e->events;
    a->update_columns = lconc(a->update_columns, e->update_columns);
    return acc;
}

Node* make_trigger_alias(char* new_alias, char* old_alias) {
    OptTrggParamAlias* a = make_node<OptTrggParamAlias>();
    a->new_alias = new_alias;
    a->old_alias = old_alias;
    return as_node(a);
}

// Unpacks the event and alias records into the statement, so they are not needed afterwards.
// events must be present, while a missing alias leaves both alias fields as make_node set them.
// The result is the typed record without a position, so the caller can go on filling it.
CreateTrigStmt* make_trigger(uint32_t options, const char* language, char* name, char* table, int32_t timing,
                             Node* events, Node* alias, int32_t level) {
    CreateTrigStmt* t = make_node<CreateTrigStmt>();
    t->options = options;
    t->language = ctext(language);
    t->name = name;
    t->table = table;
    // Fixed text: triggers built here are on tables.
    t->target_kind = ctext("TABLE");
    t->timing = static_cast<uint32_t>(timing);
    const TriggerOneEvent* e = as_a<TriggerOneEvent>(events);
    t->events = e->events;
    t->update_columns = e->update_columns;
    if (alias) {
        t->new_alias = as_a<OptTrggParamAlias>(alias)->new_alias;
        t->old_alias = as_a<OptTrggParamAlias>(alias)->old_alias;
    }
    t->level = static_cast<uint32_t>(level);
    return t;
}

// The flag belongs to the current thread and not to the statement, so it stays set after this
// call. A current thread must exist.
void mark_trigger_body() { curr_thd()->in_parse = 1; }

Node* make_recompile(uint32_t kind, char* name) {
    RecompileStmt* s = make_node<RecompileStmt>();
    s->kind = kind;
    s->name = name;
    return as_node(s);
}

Node* make_synonym(char* name, char* target, int32_t is_public) {
    CreateSynonymStmt* s = make_node<CreateSynonymStmt>();
    s->name = name;
    s->target = target;
    s->is_public = static_cast<uint8_t>(is_public);
    return as_node(s);
}

Node* make_rename(char* table, char* column, char* new_name, int32_t cascade) {
    RenameStmt* s = make_node<RenameStmt>();
    s->table = table;
    s->column = column;
    s->new_name = new_name;
    s->cascade = static_cast<uint32_t>(cascade);
    return as_node(s);
}

// The two flags are independent, so one record describes a plain vacuum as well as one that also
// analyzes; table and columns are stored as they come, null included.
Node* make_vacuum(int32_t verbose, int32_t analyze, char* table, List* columns, const SrcLoc& loc) {
    VacuumStmt* v = make_node<VacuumStmt>();
    v->verbose = static_cast<uint8_t>(verbose);
    v->analyze = static_cast<uint8_t>(analyze);
    v->table = table;
    v->columns = columns;
    return stamp(as_node(v), loc);
}

}  // namespace zv::sql
