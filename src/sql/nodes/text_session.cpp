// SQL text of the session, transaction and system statements. The fixed
// forms of SET, SHOW and RESET come back as their generic forms with the
// variable's own name, which parse to the same record.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "runtime/error.h"
#include "sql/nodes/node_text.h"

namespace zv::sql {

namespace {

// A degree of parallelism: nothing for 1, the default.
void put_degree(SqlOut& o, int32_t degree) {
    // A degree of -1 stands for the bare word, with no number after it. Each value but -1 and 1 is
    // written out, so 4 gives " PARALLEL 4" and 0 gives " PARALLEL 0".
    if (degree == -1) o << " PARALLEL";
    else if (degree != 1) o << " PARALLEL " << degree;
}

// The debugger's position: line, and ":n" when the number after ':' is not
// 0 (the TSQL form has the line only).
void put_position(SqlOut& o, uint32_t position) {
    // The line sits in the high 16 bits and the number after ':' in the low 16. A position of
    // 0x000C0003 gives "12:3", or "12" in TSQL. Each half is at most 65535, so five digits and a
    // colon fit the buffer easily.
    char buf[24];
    std::snprintf(buf, sizeof buf, "%u", position >> 16);
    o << buf;
    if ((position & 0xFFFF) != 0 && !o.tsql()) {
        std::snprintf(buf, sizeof buf, ":%u", position & 0xFFFF);
        o << buf;
    }
}

// Delimiter bytes as an X'...' literal, which gives back every byte.
void put_bytes(SqlOut& o, const char* bytes) {
    // Without this test an empty string would come out as X'' instead of the plain empty literal.
    // print_restore depends on it, as it passes "" for a delimiter that is not set.
    if (!*bytes) {
        o << "''";
        return;
    }
    o << "X'";
    char buf[3];
    // The bytes are read as unsigned, since a plain char above 0x7F may be negative and would then
    // print as more than two digits. Carriage return and line feed give X'0D0A'. The loop ends at
    // the first zero byte, so the literal holds only what comes before it.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes); *p; ++p) {
        std::snprintf(buf, sizeof buf, "%02X", *p);
        o << buf;
    }
    o << "'";
}

// A word that ends in a space is one that print_trace follows with an operand, and the others
// stand alone. A new command needs an entry here, and a case in print_trace as well if it takes an
// operand.
const char* trace_words(uint32_t command) {
    switch (command) {
    case TRACE_SESSION: return "SESSION ";
    case TRACE_STEP: return "STEP";
    case TRACE_NEXT: return "NEXT";
    case TRACE_OUT: return "OUT";
    case TRACE_OUT_BREAK: return "OUT BREAK";
    case TRACE_RUN: return "RUN";
    case TRACE_RUN_BREAK: return "RUN BREAK";
    case TRACE_RUN_TO: return "RUN TO ";
    case TRACE_BREAK: return "BREAK";
    case TRACE_CONTINUE: return "CONTINUE";
    case TRACE_STOP: return "STOP";
    case TRACE_ADD_BREAK: return "ADD BREAK ";
    case TRACE_DROP_BREAK: return "DROP BREAK ";
    case TRACE_SET: return "SET ";
    case TRACE_GET: return "GET ";
    // No value is returned on this path, so the function counts on rk_throw not coming back.
    default: rk_throw(LV_ERROR, ERR_NODE_TEXT);
    }
}

}  // namespace

void print_alter_cluster(const Node* n, SqlOut& o) {
    const AlterCluStmt* s = as_a<AlterCluStmt>(n);
    o << (o.tsql() ? "ALTER SYSTEM " : "ALTER CLUSTER ");
    switch (s->action) {
    case CLU_ADD_NODE:
        o << "ADD NODE " << s->node_id << " DESCRIBE ";
        put_string(o, s->description);
        break;
    case CLU_NODE_OFFLINE: o << "SET NODE " << s->node_id << " OFFLINE"; break;
    case CLU_DROP_NODE: o << "DROP NODE " << s->node_id; break;
    // The opening words are already in the output when an unknown action throws, so the caller is
    // left with a partial text. The other printers here that throw from a default case after
    // writing behave alike.
    default: rk_throw(LV_ERROR, ERR_NODE_TEXT);
    }
}

void print_shutdown(const Node* n, SqlOut& o) {
    const ShutdownStmt* s = as_a<ShutdownStmt>(n);
    o << "SHUTDOWN";
    if (s->restart) o << " RESTART";
    if (s->immediate) o << " IMMEDIATE";
}

void print_notify(const Node* n, SqlOut& o) {
    const NotifyStmt* s = as_a<NotifyStmt>(n);
    o << "NOTIFY ";
    put_name(o, s->channel);
    if (s->message) {
        o << " ";
        put_string(o, s->message);
    }
}

void print_listen(const Node* n, SqlOut& o) {
    o << "LISTEN ";
    put_name(o, as_a<ListenStmt>(n)->channel);
}

void print_unlisten(const Node* n, SqlOut& o) {
    o << "UNLISTEN ";
    put_name(o, as_a<UnlistenStmt>(n)->channel);
}

void print_transaction(const Node* n, SqlOut& o) {
    const TransactionStmt* s = as_a<TransactionStmt>(n);
    switch (s->kind) {
    // BEGIN and COMMIT return at once, so a savepoint name in the record is not written for them.
    // ROLLBACK and SAVEPOINT leave the switch to share the name written at the end.
    case TRANS_BEGIN: o << (o.tsql() ? "BEGIN TRANSACTION" : "BEGIN"); return;
    case TRANS_COMMIT: o << "COMMIT"; return;
    // The savepoint decides between two statements: without one the whole transaction is rolled
    // back, with one the text ends in a space and the name follows after the switch.
    case TRANS_ROLLBACK: o << (s->savepoint ? "ROLLBACK TO SAVEPOINT " : "ROLLBACK"); break;
    case TRANS_SAVEPOINT: o << "SAVEPOINT "; break;
    default: rk_throw(LV_ERROR, ERR_NODE_TEXT);
    }
    if (s->savepoint) put_name(o, s->savepoint);
}

void print_login(const Node* n, SqlOut& o) {
    const LoginStmt* s = as_a<LoginStmt>(n);
    o << "USE ";
    put_name(o, s->database);
    if (s->user) {
        o << " USER = ";
        put_name(o, s->user);
    }
    if (s->password) {
        o << " PASSWORD = ";
        put_string(o, s->password);
    }
}

void print_logout(const Node*, SqlOut& o) { o << "LOGOUT"; }

// A null value is the default of the two variables whose fixed forms give
// one: the time zone and the client's character set.
void print_variable_set(const Node* n, SqlOut& o) {
    const VariableSetStmt* s = as_a<VariableSetStmt>(n);
    if (!s->value) {
        // This comparison is exact, so the name has to be in upper case here, while the SCHEMA and
        // NAMES test further down accepts either case. SET NAMES DEFAULT is not written for TSQL;
        // there a null CLIENT_ENCODING ends in the error.
        if (std::strcmp(s->name, "TIMEZONE") == 0) o << "SET TIME ZONE DEFAULT";
        else if (std::strcmp(s->name, "CLIENT_ENCODING") == 0 && !o.tsql()) o << "SET NAMES DEFAULT";
        else rk_throw(LV_ERROR, ERR_NODE_TEXT);
        return;
    }
    o << "SET ";
    put_name(o, s->name);
    o << " TO ";
    // In TSQL a string value would make SCHEMA and NAMES the variables they
    // stand for; only a name value keeps them.
    if (o.tsql() && (strcasecmp(s->name, "SCHEMA") == 0 || strcasecmp(s->name, "NAMES") == 0))
        put_name(o, s->value);
    else
        put_string(o, s->value);
}

void print_variable_show(const Node* n, SqlOut& o) {
    o << "SHOW ";
    put_name(o, as_a<VariableShowStmt>(n)->name);
}

void print_variable_reset(const Node* n, SqlOut& o) {
    o << "RESET ";
    put_name(o, as_a<VariableResetStmt>(n)->name);
}

void print_constraints_set(const Node* n, SqlOut& o) {
    const ConstraintsSetStmt* s = as_a<ConstraintsSetStmt>(n);
    o << "SET CONSTRAINTS ";
    // A null list means all constraints, not none.
    if (s->names) put_names(o, s->names, ", ");
    else o << "ALL";
    o << (s->deferred ? " DEFERRED" : " IMMEDIATE");
}

void print_checkpoint(const Node*, SqlOut& o) { o << "CHECKPOINT"; }

void print_drop_session(const Node* n, SqlOut& o) {
    const DropSessionStmt* s = as_a<DropSessionStmt>(n);
    o << (o.tsql() ? "DELETE SESSION " : "DROP SESSION ") << s->session_id;
    if (s->immediate) o << " IMMEDIATE";
}

void print_abort_session(const Node* n, SqlOut& o) {
    o << "ABORT SESSION " << as_a<AbortSessionStmt>(n)->session_id;
}

void print_disassemble(const Node* n, SqlOut& o) {
    o << "DISASSEMBLE ";
    put_name(o, as_a<DisassembleStmt>(n)->procedure);
}

void print_trace(const Node* n, SqlOut& o) {
    const TraceStmt* s = as_a<TraceStmt>(n);
    // trace_words throws for a command it does not know, so the switch below sees only known ones.
    // Its default case is for commands such as STEP and STOP, whose text is complete after the
    // word.
    o << "TRACE " << trace_words(s->command);
    switch (s->command) {
    case TRACE_SESSION: o << s->session_id; break;
    case TRACE_RUN_TO:
    case TRACE_ADD_BREAK:
    case TRACE_DROP_BREAK:
        // For an added breakpoint at position 0x000C0003 this gives "TRACE ADD BREAK 12:3 OF " and
        // then the procedure's name.
        put_position(o, s->position);
        o << " OF ";
        put_name(o, s->procedure);
        break;
    case TRACE_SET:
        put_node(o, s->variable);
        o << " TO ";
        put_node(o, s->value);
        break;
    case TRACE_GET: put_list(o, s->watch, ", "); break;
    default: break;
    }
}

void print_backup(const Node* n, SqlOut& o) {
    const BackupStmt* s = as_a<BackupStmt>(n);
    switch (s->kind) {
    // The incremental flag is looked at for a system backup only; the exports ignore it.
    case BACKUP_SYSTEM: o << (s->incremental ? "BACKUP SYSTEM INCREMENT" : "BACKUP SYSTEM"); break;
    case EXPORT_SYSTEM: o << "EXPORT SYSTEM"; break;
    case EXPORT_DATABASE: o << "EXPORT DATABASE"; break;
    case EXPORT_TABLE:
        o << "EXPORT TABLE ";
        put_name(o, s->table);
        break;
    default: rk_throw(LV_ERROR, ERR_NODE_TEXT);
    }
    o << (s->append ? " APPEND TO " : " TO ");
    put_string(o, s->path);
    if (s->online) o << " ONLINE";
    // The degree is left out for a single table, even when the record holds one other than 1.
    if (s->kind != EXPORT_TABLE) put_degree(o, s->degree);
}

void print_restore(const Node* n, SqlOut& o) {
    const RestoreStmt* s = as_a<RestoreStmt>(n);
    switch (s->kind) {
    case RESTORE_SYSTEM:
        o << "RESTORE SYSTEM FROM ";
        put_string(o, s->file);
        if (s->encryptor) {
            o << " ENCRYPTOR IS ";
            put_string(o, s->encryptor);
        }
        // The two limits exclude each other in the text. A time wins over a transaction number,
        // and a number of 0 means that no transaction limit was given.
        if (s->until_time) {
            o << " UNTIL TIME ";
            put_string(o, s->until_time);
        } else if (s->until_transaction != 0) {
            // The fixed words take 19 characters and a 64-bit number at most 20 with its sign, so
            // with the final zero 40 of the 48 bytes are used.
            char buf[48];
            std::snprintf(buf, sizeof buf, " UNTIL TRANSACTION %" PRId64, s->until_transaction);
            o << buf;
        }
        break;
    case IMPORT_SYSTEM:
        o << "IMPORT SYSTEM FROM ";
        put_string(o, s->file);
        break;
    case IMPORT_DATABASE:
        o << "IMPORT DATABASE ";
        // The name brings its own space after it, so FROM is preceded by exactly one space whether
        // or not there is a name.
        if (s->object) {
            put_name(o, s->object);
            o << " ";
        }
        o << "FROM ";
        put_string(o, s->file);
        break;
    case IMPORT_TABLE:
        // Any mode other than append and replace is written as the plain form, without an error.
        o << (s->append_mode == APPEND_APPEND ? "IMPORT APPEND TABLE "
              : s->append_mode == APPEND_REPLACE ? "IMPORT REPLACE TABLE "
                                                 : "IMPORT TABLE ");
        if (s->object) {
            put_name(o, s->object);
            o << " ";
        }
        if (s->new_name) {
            o << "RENAME TO ";
            put_name(o, s->new_name);
            o << " ";
        }
        o << "FROM ";
        // This break leaves the outer switch, not the function, so the degree is still written
        // after the file name.
        if (!s->from_stream) {
            put_string(o, s->file);
            break;
        }
        o << "STREAM";
        // The two clauses are written as a pair as soon as one delimiter is set, with '' for the
        // other. A line feed as record delimiter and no field terminator give " RECORDS DELIMITED
        // BY X'0A' FIELDS TERMINATED BY ''".
        if (s->record_delimiter || s->field_terminator) {
            o << " RECORDS DELIMITED BY ";
            put_bytes(o, s->record_delimiter ? s->record_delimiter : "");
            o << " FIELDS TERMINATED BY ";
            put_bytes(o, s->field_terminator ? s->field_terminator : "");
        }
        break;
    default: rk_throw(LV_ERROR, ERR_NODE_TEXT);
    }
    // Each kind that did not throw gets here, so a table import does carry its degree, unlike the
    // table export in print_backup.
    put_degree(o, s->degree);
}

void print_describe_dump(const Node* n, SqlOut& o) {
    o << "DESCRIBE ";
    put_string(o, as_a<DescriDumpFile>(n)->file);
}

}  // namespace zv::sql
