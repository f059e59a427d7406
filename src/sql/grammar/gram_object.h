// What the grammar actions of the schema-object statements build with, in
// both dialects: CREATE INDEX from its gathered options, key elements,
// sequence options, views over a joined table, trigger events and triggers.
// Errors go through Report as in gram_support.h.
#pragma once

#include "sql/grammar/gram_support.h"

namespace zv::sql {

// One vocabulary option of CREATE INDEX (the other fields null or 0),
// gathered into an IndexStmt that carries them; merging lets each set field
// of item overwrite acc's, so a repeated option keeps its last value.
Node* index_option(char* vocable_table, char* filter, char* lexer, int32_t interval);
Node* merge_index_options(Node* acc, Node* item);
// LOCAL, GLOBAL with its clauses, or none (-1), carried the same way.
Node* index_partitioning(int32_t partitioning, Node* clause, Node* subclause);
// CREATE INDEX: options and partitioning are taken from their carriers
// (options may be null).
Node* make_index(int32_t unique, char* name, char* table, List* elements, char* kind, Node* options,
                 Node* partitioning, int32_t online);
Node* make_index_elem(char* name, List* args);
Node* make_seq_option(const char* name, Node* value);
Node* make_alter_index(char* index, char* partition, uint32_t form, List* values);
Node* make_reindex(uint32_t kind, char* name, int32_t force, int32_t fast, int32_t online);
Node* make_view(uint32_t options, char* name, List* columns, Node* query, int32_t check, char* comment,
                const SrcLoc& loc);
// The query of a view written as a joined table: SELECT * FROM it; alias,
// when given, becomes the joined table's.
Node* select_all_from(Node* joined, Node* alias);
Node* make_trigger_event(uint32_t events, List* update_columns);
// Adds the events of ev to acc; an event both hold reports
// ERR_TRIG_EVENT_DUP and the bits stay as they were joined.
Node* add_trigger_event(Node* acc, Node* ev, Report how, const SrcLoc& loc);
Node* make_trigger_alias(char* new_alias, char* old_alias);
// A trigger with its head; events is a TriggerOneEvent and alias an
// OptTrggParamAlias or null. The body is the caller's to fill.
CreateTrigStmt* make_trigger(uint32_t options, const char* language, char* name, char* table, int32_t timing,
                             Node* events, Node* alias, int32_t level);
// Marks the start of a trigger body in the thread's parse flag.
void mark_trigger_body();
Node* make_recompile(uint32_t kind, char* name);
Node* make_synonym(char* name, char* target, int32_t is_public);
Node* make_rename(char* table, char* column, char* new_name, int32_t cascade);
Node* make_vacuum(int32_t verbose, int32_t analyze, char* table, List* columns, const SrcLoc& loc);

}  // namespace zv::sql
