// SQL text of CREATE TABLE with its clauses, ALTER TABLE, TRUNCATE and CHECK
// TABLE. Options that the grammar folds or drops are written in one form
// that builds the same record.
#include "runtime/error.h"
#include "sql/nodes/node_text.h"
#include "sql/nodes/text_ddl.h"

namespace zv::sql {

namespace {

void put_names_in_parens(SqlOut& o, const List* names) {
    o << "(";
    put_names(o, names, ", ");
    o << ")";
}

void put_external(SqlOut& o, const PhysProp* p) {
    o << " ORGANIZATION EXTERNAL (";
    // Each optional part ends with its own space, so LOCATION can follow directly, whichever of
    // them are present.
    if (p->file_type) {
        o << "TYPE ";
        put_name(o, p->file_type);
        o << " ";
    }
    if (p->default_dir) {
        o << "DEFAULT DIR ";
        put_string(o, p->default_dir);
        o << " ";
    }
    // The file names and the missing-value clause belong inside ACCESS PARAMETERS, so they are
    // written only when at least one of the delimiters is set.
    if (p->record_delimiter || p->field_terminator) {
        o << "ACCESS PARAMETERS (RECORDS DELIMITED BY ";
        put_string(o, p->record_delimiter);
        o << " FIELDS TERMINATED BY ";
        put_string(o, p->field_terminator);
        const char* const words[] = {" BADFILE ", " DISCORDFILE ", " LOGFILE "};
        const char* const files[] = {p->bad_file, p->discard_file, p->log_file};
        // The words and the files are matched by index and must stay in the same order. A null
        // file is skipped together with its word.
        for (int i = 0; i < 3; ++i) {
            if (!files[i]) continue;
            o << words[i];
            put_string(o, files[i]);
        }
        if (p->missing_value) {
            o << " MISSING FIELD VALUES ARE ";
            put_node(o, p->missing_value);
        }
        o << ") ";
    }
    o << "LOCATION ";
    put_string(o, p->location);
    o << ")";
}

void put_parti_items(SqlOut& o, const PartiProp* p) {
    o << "(";
    for (const List* c = p->items; c; c = c->next) {
        if (c != p->items) o << ", ";
        const PartiItem* i = as_a<PartiItem>(static_cast<const Node*>(lfirst(c)));
        // An item without a name is only its row of values, with no VALUES keyword in front.
        if (i->name) {
            put_name(o, i->name);
            // The dialects differ in one keyword, THEN in TSQL and THAN otherwise.
            // print_alter_table makes the same choice for an added partition, so the two places
            // have to change together.
            if (p->kind == PARTI_RANGE) o << (o.tsql() ? " VALUES LESS THEN " : " VALUES LESS THAN ");
            else o << " VALUES ";
        }
        // No values means the catch-all partition. For a named range item this gives the name and
        // then " VALUES LESS THAN (MAXVALUES)", and for a list item " VALUES (OTHERVALUES)".
        if (i->values) put_row(o, i->values);
        else o << (p->kind == PARTI_RANGE ? "(MAXVALUES)" : "(OTHERVALUES)");
    }
    o << ")";
}

// A record that holds nothing came from an option setting zero.
void put_storage(SqlOut& o, const StoreProp* s) {
    if (!s) return;
    if (s->pct_free) o << " PCTFREE " << s->pct_free;
    // The size is held in bytes and written in units of 1024, so 8192 becomes " CHUNK SIZE 8 K".
    // The division drops any remainder.
    if (s->chunk_size) o << " CHUNK SIZE " << s->chunk_size / 1024 << " K";
    // A zero copy number is written only when the record holds nothing else. " COPY NUMBER 0" then
    // keeps the clause in the text, where writing nothing would lose the record. Beside another
    // option, zero is left out.
    if (s->copy_number || (!s->pct_free && !s->chunk_size && !s->flags)) o << " COPY NUMBER " << s->copy_number;
    // The flags are separate bits, each tested for itself, so several of these words can follow
    // one another.
    if (s->flags & STORE_CACHE) o << " CACHE";
    if (s->flags & STORE_NOCACHE) o << " NOCACHE";
    if (s->flags & STORE_CACHE_READS) o << " CACHE READS";
    if (s->flags & STORE_LOGGING) o << " LOGGING";
    if (s->flags & STORE_NOLOGGING) o << " NOLOGGING";
}

void put_cascade(SqlOut& o, int32_t cascade) {
    if (cascade) o << " CASCADE";
}

void put_partition(SqlOut& o, const char* word, const AlterTableStmt* a) {
    o << word;
    put_name(o, a->partition);
}

}  // namespace

// Serves both partitions and subpartitions: the caller passes the words that differ, with the
// spaces around them. A null clause writes nothing, which lets print_create_table call this
// without a test.
void put_parti(SqlOut& o, const PartiProp* p, const char* by, const char* count) {
    if (!p) return;
    static const char* const kinds[] = {"", "RANGE", "LIST", "HASH"};
    // The kind is the index into the table of words, so it has to be checked before that table is
    // read.
    if (p->kind < 1 || p->kind > 3) rk_throw(LV_ERROR, ERR_NODE_TEXT);
    o << by << kinds[p->kind] << " ";
    put_names_in_parens(o, p->key_columns);
    if (p->interval) {
        // The count and its unit share one number, with INTERVAL_YEAR_BIT as the unit. The bit is
        // cleared before printing, so 2 with the bit set gives " INTERVAL 2 YEAR" and a plain 2
        // gives " INTERVAL 2 MONTH". The casts keep the masking in unsigned arithmetic.
        o << " INTERVAL " << static_cast<int>(static_cast<uint32_t>(p->interval) & ~static_cast<uint32_t>(INTERVAL_YEAR_BIT));
        o << ((p->interval & INTERVAL_YEAR_BIT) ? " YEAR" : " MONTH");
    }
    o << count;
    // Range and list partitions need their values and go through put_parti_items. Hash partitions
    // have none, so they are given by their names or, without names, by their number alone.
    if (p->kind != PARTI_HASH) put_parti_items(o, p);
    else if (p->hash_names) put_names_in_parens(o, p->hash_names);
    else o << p->count;
}

void print_create_table(const Node* n, SqlOut& o) {
    const CreateTabStmt* t = as_a<CreateTabStmt>(n);
    // A table variable has only its name and its elements; the return skips the clauses of a real
    // table. The name goes directly after the @, without put_name.
    if (t->table_var) {
        o << "DECLARE @" << t->name << " TABLE ";
        put_row(o, t->elements);
        return;
    }
    o << "CREATE ";
    if (t->temp == TEMP_LOCAL) o << "TEMPORARY ";
    else if (t->temp == TEMP_GLOBAL) o << "GLOBAL TEMPORARY ";
    o << "TABLE ";
    put_name(o, t->name);
    o << " ";
    put_row(o, t->elements);
    if (t->on_commit_delete) o << " ON COMMIT DELETE ROWS";
    // No space is written here because print_phys_prop begins its own text with one, and writes
    // nothing for a table that is neither external nor index organised.
    put_node(o, reinterpret_cast<const Node*>(t->physical));
    put_parti(o, t->partitioning, " PARTITION BY ", " PARTITIONS ");
    put_parti(o, t->subpartitioning, " SUBPARTITION BY ", " SUBPARTITIONS ");
    for (const List* c = t->constraint_props; c; c = c->next) {
        o << " ";
        put_node(o, static_cast<const Node*>(lfirst(c)));
    }
    put_storage(o, t->storage);
    if (t->comment) {
        o << " COMMENT ";
        put_string(o, t->comment);
    }
}

void print_phys_prop(const Node* n, SqlOut& o) {
    const PhysProp* p = as_a<PhysProp>(n);
    // External is tested first, so it wins if the record is marked as index organised too.
    if (p->external) return put_external(o, p);
    if (!p->index_organised) return;
    o << " ORGANIZATION INDEX";
    if (!p->key_columns) return;
    o << " ";
    put_names_in_parens(o, p->key_columns);
}

void print_alter_table(const Node* n, SqlOut& o) {
    const AlterTableStmt* a = as_a<AlterTableStmt>(n);
    o << "ALTER TABLE ";
    put_name(o, a->table);
    // The cases end in a return, several of them by returning the call to a void helper, so
    // nothing may be added after the switch for a clause common to all actions. Each action that
    // takes CASCADE writes it itself.
    switch (a->action) {
    case AT_ADD:
        o << " ADD ";
        put_row(o, a->elements);
        return put_cascade(o, a->cascade);
    case AT_ALTER:
        o << " ALTER ";
        put_row(o, a->column_changes);
        return put_cascade(o, a->cascade);
    case AT_DROP:
        o << " DROP COLUMN ";
        put_names(o, a->columns, ", ");
        return put_cascade(o, a->cascade);
    // The constraint name C is fixed text; of the record, only the table's name and the action
    // play a part.
    case AT_MODIFY_CONSTRAINT: o << " MODIFY CONSTRAINT C"; return;
    case AT_DROP_CONSTRAINT:
        o << " DROP CONSTRAINT ";
        put_names(o, a->constraints, ", ");
        if (a->keep_index) o << " KEEP INDEX";
        return put_cascade(o, a->cascade);
    case AT_ENABLE_CONSTRAINT:
    case AT_DISABLE_CONSTRAINT:
        o << (a->action == AT_ENABLE_CONSTRAINT ? " ENABLE CONSTRAINT " : " DISABLE CONSTRAINT ");
        return put_names(o, a->constraints, ", ");
    case AT_OWNER:
        o << " OWNER TO ";
        return put_name(o, a->owner);
    case AT_ADD_PARTITION:
        put_partition(o, " ADD PARTITION ", a);
        // Kind 1 is the range kind, as in the table of words in put_parti.
        if (a->parti_kind == 1) o << (o.tsql() ? " VALUES LESS THEN " : " VALUES LESS THAN ");
        else o << " VALUES ";
        return put_row(o, a->parti_values);
    case AT_DROP_PARTITION:
        put_partition(o, " DROP PARTITION ", a);
        if (a->rebuild_index) o << " REBUILD GLOBAL INDEX";
        return;
    case AT_TRUNCATE_PARTITION: return put_partition(o, " TRUNCATE PARTITION ", a);
    case AT_ENABLE:
    case AT_DISABLE:
        o << (a->action == AT_ENABLE ? " ENABLE " : " DISABLE ");
        return put_privileges(o, a->privileges);
    case AT_ONLINE: o << " SET ONLINE"; return;
    case AT_OFFLINE: o << " SET OFFLINE"; return;
    case AT_PARTITION_ONLINE:
    case AT_PARTITION_OFFLINE:
        // The partition's name stands between the words, so the state has to be written after it
        // in a second step.
        put_partition(o, " SET PARTITION ", a);
        o << (a->action == AT_PARTITION_ONLINE ? " ONLINE" : " OFFLINE");
        return;
    default: rk_throw(LV_ERROR, ERR_NODE_TEXT);
    }
}

// DROP NOT NULL allows nulls in both dialects; a missing default is NULL.
void print_alter_col(const Node* n, SqlOut& o) {
    const AlterColItem* i = as_a<AlterColItem>(n);
    put_name(o, i->column);
    switch (i->action) {
    case AC_SET_DEFAULT:
        o << " SET DEFAULT ";
        if (i->dflt) put_node(o, i->dflt);
        else o << "NULL";
        return;
    case AC_DROP_DEFAULT: o << " DROP DEFAULT"; return;
    case AC_SET_NOT_NULL: o << " SET NOT NULL"; return;
    case AC_ALLOW_NULL: o << " DROP NOT NULL"; return;
    default: rk_throw(LV_ERROR, ERR_NODE_TEXT);
    }
}

void print_truncate(const Node* n, SqlOut& o) {
    o << "TRUNCATE TABLE ";
    put_name(o, as_a<TruncateStmt>(n)->table);
}

void print_check_table(const Node* n, SqlOut& o) {
    o << "CHECK TABLE ";
    put_names(o, as_a<CheckTabStmt>(n)->tables, ", ");
}

}  // namespace zv::sql
