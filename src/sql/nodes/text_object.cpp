// SQL text of the schema-object statements: indexes, vocabularies, GET LOB,
// views, sequences, triggers, synonyms, RECOMPILE, ENABLE, renaming, CLUSTER
// BY, ANALYZE, VACUUM and LOAD.
#include <cstring>

#include "runtime/error.h"
#include "sql/nodes/node_text.h"
#include "sql/nodes/text_ddl.h"
#include "sql/nodes/text_pl.h"

namespace zv::sql {

namespace {

// The words bring their own leading space, so a clear flag leaves no gap in the text.
void put_flag(SqlOut& o, uint8_t set, const char* words) {
    if (set) o << words;
}

// Each sequence option in the words both dialects read back.
const char* seq_option_words(const char* name) {
    // Words ending in a blank are those that take a value, which print_seq_option writes straight
    // after them: START with 5 becomes START WITH 5. Names are compared with case, so each must be
    // spelled exactly as the record holds it, cache in lower case but CYCLE in upper.
    static const char* const words[][2] = {
        {"cache", "CACHE "},         {"nocache", "NOCACHE"},     {"noorder", "NOORDER"},
        {"order", "ORDER"},          {"NOCYCLE", "NO CYCLE"},    {"CYCLE", "CYCLE"},
        {"INCREMENT", "INCREMENT BY "}, {"MAXVALUE", "MAXVALUE "}, {"MINVALUE", "MINVALUE "},
        {"START", "START WITH "},
    };
    for (const auto& w : words)
        if (std::strcmp(name, w[0]) == 0) return w[1];
    // An unlisted name raises an error, so that no option is silently dropped from the text.
    rk_throw(LV_ERROR, ERR_NODE_TEXT);
}

// The space goes before each option, so an empty list adds nothing and the last option leaves no
// trailing blank.
void put_seq_options(SqlOut& o, const List* options) {
    for (const List* c = options; c; c = c->next) {
        o << " ";
        put_node(o, static_cast<const Node*>(lfirst(c)));
    }
}

// The separator stays empty until an event has been written, which lets any subset of the mask
// start the list. INSERT with DELETE gives INSERT OR DELETE in the default dialect and INSERT,
// DELETE in TSQL.
void put_trigger_events(SqlOut& o, const CreateTrigStmt* t) {
    const char* sep = o.tsql() ? ", " : " OR ";
    const char* next = "";
    if (t->events & TRIG_INSERT) {
        o << "INSERT";
        next = sep;
    }
    if (t->events & TRIG_UPDATE) {
        o << next << "UPDATE";
        next = sep;
        // The columns belong to UPDATE alone and so must be written before the separator of a
        // following DELETE: UPDATE OF (a, b) OR DELETE.
        if (t->update_columns) {
            o << " OF (";
            put_names(o, t->update_columns, ", ");
            o << ")";
        }
    }
    if (t->events & TRIG_DELETE) o << next << "DELETE";
}

// Expects exactly one timing value; a combination of them, or none, raises ERR_NODE_TEXT.
const char* timing_words(uint32_t timing) {
    switch (timing) {
    case TRIG_BEFORE: return "BEFORE";
    case TRIG_INSTEAD_OF: return "INSTEAD OF";
    case TRIG_AFTER: return "AFTER";
    default: rk_throw(LV_ERROR, ERR_NODE_TEXT);
    }
}

// TSQL names the table before the timing and events, and the body follows AS without a BEGIN and
// END of its own. The aliases, level, condition, declarations and handlers of the record are not
// written in this form.
void put_tsql_trigger(SqlOut& o, const CreateTrigStmt* t) {
    put_name(o, t->name);
    o << " ON ";
    put_name(o, t->table);
    o << " " << timing_words(t->timing) << " ";
    put_trigger_events(o, t);
    // The clause states the negative, so it is written when the field is zero.
    if (!t->for_replication) o << " NOT FOR REPLICATION";
    o << " AS ";
    put_pl_stmts(o, t->stmts);
}

// In the default dialect the table follows the events, and the optional parts come in a fixed
// order between it and the body: aliases, row level, condition, comment, declarations.
void put_trigger(SqlOut& o, const CreateTrigStmt* t) {
    put_name(o, t->name);
    o << " " << timing_words(t->timing) << " ";
    put_trigger_events(o, t);
    o << " ON ";
    put_name(o, t->table);
    // One REFERENCING introduces both aliases, so it is written once if either is present.
    if (t->new_alias || t->old_alias) o << " REFERENCING";
    if (t->new_alias) {
        o << " NEW AS ";
        put_name(o, t->new_alias);
    }
    if (t->old_alias) {
        o << " OLD AS ";
        put_name(o, t->old_alias);
    }
    if (t->level == TRIG_ROW) o << " FOR EACH ROW";
    if (t->condition) {
        o << " WHEN ";
        put_node(o, t->condition);
    }
    put_comment(o, t->comment);
    // BEGIN is written without a leading space. The branch without declarations supplies that
    // space itself; with declarations, the text of put_decls has to end ready for the next word.
    if (t->decls) {
        o << " DECLARE ";
        put_decls(o, t->decls);
    } else {
        o << " ";
    }
    o << "BEGIN ";
    put_pl_stmts(o, t->stmts);
    put_handlers(o, t->handlers);
    o << " END";
}

// The words for ALTER ... RECOMPILE, where OBJ_OBJECT reads as TYPE. Kinds that cannot be written
// in this statement raise ERR_NODE_TEXT.
const char* recompile_words(uint32_t kind) {
    switch (kind) {
    case OBJ_TABLE: return "TABLE";
    case OBJ_VIEW: return "VIEW";
    case OBJ_PROCEDURE: return "PROCEDURE";
    case OBJ_PACKAGE: return "PACKAGE";
    case OBJ_OBJECT: return "TYPE";
    case OBJ_TRIGGER: return "TRIGGER";
    default: rk_throw(LV_ERROR, ERR_NODE_TEXT);
    }
}

}  // namespace

void print_index_elem(const Node* n, SqlOut& o) {
    const IndexElem* e = as_a<IndexElem>(n);
    put_name(o, e->name);
    if (e->args) put_row(o, e->args);
}

void print_seq_option(const Node* n, SqlOut& o) {
    const OptSeqElem* e = as_a<OptSeqElem>(n);
    o << seq_option_words(e->name);
    put_node(o, e->value);
}

// The optional clauses are written in one fixed order, each with its own leading space: index
// type, vocable table and interval, filter, lexer, partitioning, ONLINE.
void print_index(const Node* n, SqlOut& o) {
    const IndexStmt* s = as_a<IndexStmt>(n);
    o << (s->unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ");
    put_name(o, s->name);
    o << " ON ";
    put_name(o, s->table);
    o << " ";
    put_row(o, s->elements);
    // The kind must not be null, as strcmp reads it. DEFAULT stands for an index without an
    // INDEXTYPE clause.
    if (std::strcmp(s->kind, "DEFAULT") != 0) {
        o << " INDEXTYPE IS ";
        put_name(o, s->kind);
    }
    if (s->vocable_table) {
        o << " USING VOCABLE TABLE ";
        put_string(o, s->vocable_table);
    }
    if (s->vocable_interval) o << " FOR EVERY " << static_cast<int>(s->vocable_interval) << " VOCABLE";
    if (s->filter) {
        o << " USING FILTER ";
        put_string(o, s->filter);
    }
    if (s->lexer) {
        o << " USING LEXER ";
        put_string(o, s->lexer);
    }
    if (s->partitioning == IDX_PARTI_LOCAL) o << " LOCAL";
    // Only a global index writes partitioning clauses; a local one has just the word LOCAL.
    // put_parti writes nothing for null, so an index without subpartitions needs no test here.
    if (s->partitioning == IDX_PARTI_GLOBAL) {
        o << " GLOBAL";
        put_parti(o, s->partitioning_clause, " PARTITION BY ", " PARTITIONS ");
        put_parti(o, s->subpartitioning_clause, " SUBPARTITION BY ", " SUBPARTITIONS ");
    }
    put_flag(o, s->online, " ONLINE");
}

void print_alter_index(const Node* n, SqlOut& o) {
    const AlterIndexStmt* s = as_a<AlterIndexStmt>(n);
    o << "ALTER INDEX ";
    put_name(o, s->index);
    o << " ADD PARTITION ";
    put_name(o, s->partition);
    // The form changes only the words in front of the row: VALUES LESS THAN (10) for an upper
    // bound, VALUES (10) otherwise.
    o << (s->form == PARTI_LESS_THAN ? " VALUES LESS THAN " : " VALUES ");
    put_row(o, s->values);
}

void print_extend(const Node* n, SqlOut& o) {
    const ExtendStmt* s = as_a<ExtendStmt>(n);
    o << "EXTEND INDEX ";
    put_name(o, s->index);
    if (s->where) {
        o << " WHERE ";
        put_node(o, s->where);
    }
}

void print_reindex(const Node* n, SqlOut& o) {
    const ReindexStmt* s = as_a<ReindexStmt>(n);
    o << "REINDEX ";
    put_name(o, s->name);
    // The suffix alone tells the two meanings of the name apart: REINDEX t.* for the table kind,
    // REINDEX t for any other.
    if (s->kind == REINDEX_TABLE) o << ".*";
    put_flag(o, s->force, " FORCE");
    put_flag(o, s->fast, " FAST");
    put_flag(o, s->online, " ONLINE");
}

// The vocable table is written as a string literal, not as a name, here and in the other vocable
// clauses.
void print_load_vocable(const Node* n, SqlOut& o) {
    o << "LOAD VOCABLE TABLE ";
    put_string(o, as_a<LoadVocableStmt>(n)->name);
}

void print_compile_vocable(const Node* n, SqlOut& o) {
    const CompileVocableStmt* s = as_a<CompileVocableStmt>(n);
    o << "RECOMPILE VOCABLE TABLE ";
    put_string(o, s->name);
    put_flag(o, s->auto_load, " AUTO LOAD");
}

void print_get_lob(const Node* n, SqlOut& o) {
    const GetLobStmt* s = as_a<GetLobStmt>(n);
    o << "GET LOB ";
    put_string(o, s->descriptor);
    o << " OFFSET " << static_cast<int>(s->offset) << " LIMIT " << static_cast<int>(s->limit);
}

// put_create writes the opening words from the options, and VIEW follows them directly. The check
// clause comes after the query and before the comment; a check value other than the two tested
// writes nothing.
void print_view(const Node* n, SqlOut& o) {
    const ViewStmt* v = as_a<ViewStmt>(n);
    put_create(o, v->options);
    o << "VIEW ";
    put_name(o, v->name);
    if (v->columns) {
        o << " ";
        put_row(o, v->columns);
    }
    o << " AS ";
    put_node(o, reinterpret_cast<const Node*>(v->query));
    if (v->check == VIEW_READ_ONLY) o << " WITH READ ONLY";
    if (v->check == VIEW_CHECK_OPTION) o << " WITH CHECK OPTION";
    put_comment(o, v->comment);
}

void print_create_seq(const Node* n, SqlOut& o) {
    const CreateSeqStmt* s = as_a<CreateSeqStmt>(n);
    o << "CREATE SEQUENCE ";
    put_name(o, s->name);
    put_seq_options(o, s->options);
    put_comment(o, s->comment);
}

void print_alter_seq(const Node* n, SqlOut& o) {
    const AlterSeqStmt* s = as_a<AlterSeqStmt>(n);
    o << "ALTER SEQUENCE ";
    put_name(o, s->name);
    put_seq_options(o, s->options);
}

// Both dialects share the opening words; the name and everything after it are left to the writer
// of the dialect, because the order of the clauses differs.
void print_create_trigger(const Node* n, SqlOut& o) {
    const CreateTrigStmt* t = as_a<CreateTrigStmt>(n);
    put_create(o, t->options);
    o << "TRIGGER ";
    if (o.tsql()) put_tsql_trigger(o, t);
    else put_trigger(o, t);
}

void print_create_synonym(const Node* n, SqlOut& o) {
    const CreateSynonymStmt* s = as_a<CreateSynonymStmt>(n);
    o << (s->is_public ? "CREATE PUBLIC SYNONYM " : "CREATE SYNONYM ");
    put_name(o, s->name);
    o << " FOR ";
    put_name(o, s->target);
}

void print_recompile(const Node* n, SqlOut& o) {
    const RecompileStmt* s = as_a<RecompileStmt>(n);
    o << "ALTER " << recompile_words(s->kind) << " ";
    put_name(o, s->name);
    o << " RECOMPILE";
}

void print_enable(const Node* n, SqlOut& o) {
    const EnableStmt* s = as_a<EnableStmt>(n);
    o << "ALTER TRIGGER ";
    put_name(o, s->name);
    o << (s->enable ? " ENABLE" : " DISABLE");
}

// One record covers both renamings: with a column it gives ALTER TABLE t RENAME COLUMN a TO b,
// without one ALTER TABLE t RENAME TO b.
void print_rename(const Node* n, SqlOut& o) {
    const RenameStmt* s = as_a<RenameStmt>(n);
    o << "ALTER TABLE ";
    put_name(o, s->table);
    o << " RENAME ";
    if (s->column) {
        o << "COLUMN ";
        put_name(o, s->column);
        o << " ";
    }
    o << "TO ";
    put_name(o, s->new_name);
    put_flag(o, static_cast<uint8_t>(s->cascade), " CASCADE");
}

void print_cluster(const Node* n, SqlOut& o) {
    const ClusterStmt* s = as_a<ClusterStmt>(n);
    o << "ALTER TABLE ";
    put_name(o, s->table);
    o << " CLUSTER BY ";
    put_names(o, s->columns, ", ");
}

// Has three forms. Without column_stats the text ends at STATISTICS, even if columns are listed;
// with it, a null column list means all columns, and otherwise the listed ones follow in
// parentheses.
void print_analyze(const Node* n, SqlOut& o) {
    const AnalyzeStmt* s = as_a<AnalyzeStmt>(n);
    o << "ANALYZE TABLE ";
    put_name(o, s->table);
    o << " COMPUTE STATISTICS";
    if (!s->column_stats) return;
    if (!s->columns) {
        o << " FOR ALL COLUMNS";
        return;
    }
    o << " FOR COLUMNS (";
    put_names(o, s->columns, ", ");
    o << ")";
}

// A column list needs a table in front of it, so without a table the text ends after the flags and
// any columns are left out.
void print_vacuum(const Node* n, SqlOut& o) {
    const VacuumStmt* s = as_a<VacuumStmt>(n);
    o << "VACUUM";
    put_flag(o, s->verbose, " VERBOSE");
    put_flag(o, s->analyze, " ANALYZE");
    if (!s->table) return;
    o << " ";
    put_name(o, s->table);
    if (!s->columns) return;
    o << " (";
    put_names(o, s->columns, ", ");
    o << ")";
}

void print_load(const Node* n, SqlOut& o) {
    o << "LOAD ";
    put_string(o, as_a<LoadStmt>(n)->file);
}

}  // namespace zv::sql
