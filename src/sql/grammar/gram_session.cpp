// Builders of the session, transaction and system statement records.
#include "sql/grammar/gram_session.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

namespace zv::sql {

Node* var_set(const char* name, char* value) {
    VariableSetStmt* s = make_node<VariableSetStmt>();
    // ctext only casts away const and copies nothing, so the name must live as long as the record.
    s->name = ctext(name);
    s->value = value;
    return as_node(s);
}

Node* tsql_var_set(char* name, char* value) {
    // Only the name is translated; the value passes through unchanged. The names substituted here
    // are constants, so they satisfy var_set's need for a lasting text.
    if (strcasecmp(name, "SCHEMA") == 0) return var_set("CURRENT_SCHEMA", value);
    if (strcasecmp(name, "NAMES") == 0) return var_set("CLIENT_ENCODING", value);
    return var_set(name, value);
}

Node* var_show(const char* name) {
    VariableShowStmt* s = make_node<VariableShowStmt>();
    s->name = ctext(name);
    return as_node(s);
}

Node* var_reset(const char* name) {
    VariableResetStmt* s = make_node<VariableResetStmt>();
    s->name = ctext(name);
    return as_node(s);
}

char* int_text(int64_t v) {
    // The longest result, "-9223372036854775808", takes 20 characters and a terminator, so 24
    // bytes are enough.
    char buf[24];
    std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
    // buf ends with this call; joining it with an empty text is what copies it into the current
    // memory context.
    return concat_text(buf, "");
}

Node* make_transaction(uint32_t kind, char* savepoint) {
    TransactionStmt* s = make_node<TransactionStmt>();
    s->kind = kind;
    s->savepoint = savepoint;
    return as_node(s);
}

int32_t commit_chain(Report how, const SrcLoc& loc) {
    report(how, loc, ERR_COMMIT_CHAIN);
    // Reached only under RECORD, where parsing goes on with the chain flag set.
    return 1;
}

uint32_t trace_pos(int32_t line, int32_t col) {
    return (static_cast<uint32_t>(line) << 16) + static_cast<uint32_t>(col);
}

Node* make_trace(uint32_t command, char* procedure, uint32_t position) {
    TraceStmt* s = make_node<TraceStmt>();
    s->command = command;
    s->procedure = procedure;
    s->position = position;
    return as_node(s);
}

Node* make_alter_cluster(uint32_t action, int32_t node_id, char* description, const SrcLoc& loc) {
    AlterCluStmt* s = make_node<AlterCluStmt>();
    s->node_id = node_id;
    s->action = action;
    s->description = description;
    return stamp(as_node(s), loc);
}

// immediate matters only when drop is set; the abort record has no use for it.
Node* make_session_stmt(bool drop, int32_t session_id, int32_t immediate, const SrcLoc& loc) {
    if (!drop) {
        AbortSessionStmt* s = make_node<AbortSessionStmt>();
        s->session_id = session_id;
        return stamp(as_node(s), loc);
    }
    DropSessionStmt* s = make_node<DropSessionStmt>();
    s->session_id = session_id;
    s->immediate = static_cast<uint8_t>(immediate);
    return stamp(as_node(s), loc);
}

Node* make_login(char* database, char* user, char* password) {
    LoginStmt* s = make_node<LoginStmt>();
    s->database = database;
    s->user = user;
    s->password = password;
    return as_node(s);
}

Node* make_backup_path(int32_t append, char* path) {
    BackupStmt* s = make_node<BackupStmt>();
    s->append = static_cast<uint8_t>(append);
    s->path = path;
    return as_node(s);
}

// Completes the record from make_backup_path in place and returns it. append and path are not
// touched, so they keep what that first step stored.
Node* make_backup(Node* path, uint32_t kind, char* table, int32_t incremental, int32_t online, int32_t degree) {
    BackupStmt* s = as_a<BackupStmt>(path);
    s->kind = kind;
    s->table = table;
    s->incremental = static_cast<uint8_t>(incremental);
    s->online = static_cast<uint8_t>(online);
    s->degree = degree;
    return path;
}

// Sets only the two limits; kind and the remaining fields are filled when make_restore receives
// this record as until.
Node* make_until(char* time, int64_t transaction) {
    RestoreStmt* s = make_node<RestoreStmt>();
    s->until_time = time;
    s->until_transaction = transaction;
    return as_node(s);
}

int64_t transaction_number(const char* text, Report how, const SrcLoc& loc) {
    const char* p = text;
    while (*p == ' ' || *p == '\t') ++p;
    const bool negative = *p == '-';
    if (negative) ++p;
    int64_t v = 0;
    // Unlike snap_number, this stops at the first other character without an error: "
    // 12345678901x" gives 12345678901, and a text without digits gives 0.
    for (; *p >= '0' && *p <= '9'; ++p) {
        if (__builtin_mul_overflow(v, 10, &v) || __builtin_add_overflow(v, *p - '0', &v)) {
            report(how, loc, ERR_DATA_LEN);
            return 0;
        }
    }
    return negative ? -v : v;
}

Node* make_restore(Node* until, uint32_t kind, char* object, char* file, char* encryptor, int32_t degree) {
    // Reusing the UNTIL record carries its time and transaction limits into the statement. Without
    // one a new record is made, so the caller must use the returned pointer.
    RestoreStmt* s = until ? as_a<RestoreStmt>(until) : make_node<RestoreStmt>();
    s->kind = kind;
    s->object = object;
    s->file = file;
    s->encryptor = encryptor;
    s->degree = degree;
    return as_node(s);
}

Node* make_import_table(int32_t append_mode, char* table, char* new_name, char* file, int32_t degree) {
    // There is no UNTIL clause for a table import, so make_restore builds a new record, and the
    // fields particular to imports are added to it.
    RestoreStmt* s = as_a<RestoreStmt>(make_restore(nullptr, IMPORT_TABLE, table, file, nullptr, degree));
    s->new_name = new_name;
    s->append_mode = static_cast<uint32_t>(append_mode);
    return as_node(s);
}

Node* make_import_stream(int32_t append_mode, char* table, char* record_delimiter, char* field_terminator,
                         int32_t degree) {
    // Builds on the file import, so kind is IMPORT_TABLE here too. File and new name are passed as
    // null, and from_stream is what marks the stream as the source.
    RestoreStmt* s = as_a<RestoreStmt>(make_import_table(append_mode, table, nullptr, nullptr, degree));
    s->from_stream = 1;
    s->record_delimiter = record_delimiter;
    s->field_terminator = field_terminator;
    return as_node(s);
}

}  // namespace zv::sql
