// SQL text of the database, tablespace, directory, link, materialized-view
// and replication statements.
#include <cstring>
#include <string>

#include "runtime/error.h"
#include "sql/nodes/node_text.h"

namespace zv::sql {

namespace {

// Writes the SQL text of statements on databases, tablespaces, links, materialized views and
// replication from their nodes. The printers append to the SqlOut they are given, and the helpers
// in the unnamed namespace turn stored numbers and flags back into clauses: bytes into K or M,
// seconds into the largest fitting unit, refresh bits into words. Several fields use a special
// value such as 0, -1, "NOW" or "*" for a clause left out or written differently, so these are
// tested before the value reaches a helper. Values with no valid spelling end in rk_throw.
constexpr int64_t KILO = 1024, MEGA = 1048576;
// The largest count an integer literal holds (longer digit runs are read as
// decimal numbers).
constexpr int64_t MAX_COUNT = 999999999;

// A size in bytes as a count of M when M divides it, else of K: never more
// than the count it was written with.
void put_size(SqlOut& o, int64_t bytes) {
    // 3145728 bytes divide by MEGA and become "3 M"; 1572864 do not and become "1536 K". Zero
    // divides too and is written as "0 M".
    const bool mega = bytes % MEGA == 0;
    const int64_t count = bytes / (mega ? MEGA : KILO);
    // Rejects negative sizes, sizes that are no whole number of K, and counts over the literal
    // limit. The limit also makes the cast to int below lossless. Callers must deal with -1
    // themselves before calling.
    if (bytes < 0 || bytes % KILO != 0 || count > MAX_COUNT) rk_throw(LV_ERROR, ERR_NODE_TEXT);
    o << static_cast<int>(count) << (mega ? " M" : " K");
}

// A period in seconds as a count of the largest unit that divides it.
void put_period(SqlOut& o, uint32_t seconds) {
    // The order from large to small makes the first match the largest unit: 7200 gives 2 HOUR,
    // 5400 gives 90 MINUTE, 90 gives 90 SECOND. The last entry divides everything, so the loop
    // always ends in a match or a throw.
    static const struct {
        uint32_t seconds;
        const char* name;
    } units[] = {{86400, " DAY"}, {3600, " HOUR"}, {60, " MINUTE"}, {1, " SECOND"}};
    for (const auto& u : units) {
        if (seconds % u.seconds) continue;
        // Only the SECOND unit can exceed the limit, since a 32-bit number of seconds divided by
        // 60 stays far below it. 1000000001 is such a case: no larger unit divides it.
        if (seconds / u.seconds > MAX_COUNT) rk_throw(LV_ERROR, ERR_NODE_TEXT);
        o << " PERIOD " << static_cast<int>(seconds / u.seconds) << u.name;
        return;
    }
}

// The start time (written unless it is the "NOW" of a statement without one)
// and the period in seconds.
void put_schedule(SqlOut& o, const char* start_time, uint32_t period) {
    if (start_time && std::strcmp(start_time, "NOW") != 0) {
        o << " START WITH ";
        put_string(o, start_time);
    }
    // Zero means no period; put_period would write it as "0 DAY", because zero divides by the
    // first unit.
    if (period) put_period(o, period);
}

void put_refresh(SqlOut& o, uint32_t refresh) {
    if (!refresh) return;
    // FORCE has no bit of its own in this test: it is what remains when neither FAST nor COMPLETE
    // is set. A mask with just REFRESH_WITH_ROWID thus gives " REFRESH FORCE ON DEMAND WITH
    // ROWID".
    const bool force = !(refresh & (REFRESH_FAST | REFRESH_COMPLETE));
    // COMPLETE wins if both method bits are set.
    o << " REFRESH " << (refresh & REFRESH_COMPLETE ? "COMPLETE" : refresh & REFRESH_FAST ? "FAST" : "FORCE");
    // FORCE takes WITH ROWID only after ON DEMAND or ON COMMIT.
    if (refresh & REFRESH_ON_COMMIT) o << " ON COMMIT";
    else if (force) o << " ON DEMAND";
    if (refresh & REFRESH_WITH_ROWID) o << " WITH ROWID";
}

}  // namespace

void print_create_db(const Node* n, SqlOut& o) {
    const CreatedbStmt* s = as_a<CreatedbStmt>(n);
    o << "CREATE DATABASE ";
    put_name(o, s->name);
    if (s->charset) {
        o << " CHARACTER SET ";
        put_string(o, s->charset);
    }
    if (s->time_zone) {
        o << " TIME ZONE ";
        put_string(o, s->time_zone);
    }
    // Zero stands for no limit clause, here and in the table of limits below.
    if (s->max_size) {
        o << " MAX SIZE ";
        put_size(o, s->max_size);
    }
    // Pairs the word after MAX with its value; the order of the entries is the order of the
    // clauses in the text.
    const struct {
        const char* word;
        uint32_t value;
    } limits[] = {{"USER", s->max_users},         {"CONNECT", s->max_connections}, {"TABLE", s->max_tables},
                  {"TRIGGER", s->max_triggers},   {"VIEW", s->max_views},          {"SEQUENCE", s->max_sequences},
                  {"PROCEDURE", s->max_procedures}, {"PACKAGE", s->max_packages},  {"TYPE", s->max_types},
                  {"JOB", s->max_jobs}};
    for (const auto& l : limits)
        if (l.value) o << " MAX " << l.word << " " << static_cast<int>(l.value);
    if (s->encrypt) o << " ENABLE ENCRYPT";
    if (s->policy) o << " ENABLE POLICY";
    if (s->audit) o << " ENABLE AUDIT";
}

void print_data_file(const Node* n, SqlOut& o) {
    const DataFileSpec* f = as_a<DataFileSpec>(n);
    put_string(o, f->path);
    // A file written without sizes: zeros in the default dialect, -1 in TSQL.
    if (f->increment == -1 && (f->init_size == -1 || (f->init_size == 0 && f->max_size == 0))) return;
    // From here on the size must be a real byte count, as put_size throws on -1.
    o << " SIZE ";
    put_size(o, f->init_size);
    // "NEXT 0 ... MAXSIZE m" with m other than the size is a clause of its own.
    if (f->increment == 0 && f->max_size == f->init_size) {
        // Reached when growth is zero and the maximum equals the size: 10485760 for both gives
        // "SIZE 10 M AUTO EXTEND OFF".
        o << " AUTO EXTEND OFF";
        return;
    }
    // An increment of -1 drops just the NEXT clause; MAXSIZE is still written. An increment of
    // zero with a different maximum comes out as "NEXT 0 M".
    if (f->increment != -1) {
        o << " NEXT ";
        put_size(o, f->increment);
    }
    o << " MAXSIZE ";
    // The test for -1 has to come before put_size, which rejects negative numbers.
    if (f->max_size == -1) o << "UNLIMITED";
    else put_size(o, f->max_size);
}

void print_create_space(const Node* n, SqlOut& o) {
    const CreatespacStmt* s = as_a<CreatespacStmt>(n);
    o << "CREATE ";
    if (s->kind == SPACE_KIND_UNDO) o << "UNDO ";
    else if (s->kind == SPACE_KIND_TEMP) o << "TEMPORARY ";
    o << "TABLESPACE ";
    put_name(o, s->name);
    o << " DATAFILE ";
    put_list(o, s->files, ", ");
}

void print_create_dir(const Node* n, SqlOut& o) {
    o << "CREATE DIR ";
    put_string(o, as_a<CreateDirStmt>(n)->path);
}

void print_show_dir(const Node* n, SqlOut& o) {
    o << "SHOW DIR ";
    put_string(o, as_a<ShowDirStmt>(n)->path);
}

void print_alter_space(const Node* n, SqlOut& o) {
    const AlterspacStmt* s = as_a<AlterspacStmt>(n);
    o << "ALTER TABLESPACE ";
    put_name(o, s->name);
    switch (s->action) {
    case SPACE_DROP_FILES:
        o << " DROP DATAFILE ";
        // The entries dropped are plain path strings, not nodes, so they go through put_string,
        // with the comma handled here.
        for (const List* c = s->files; c; c = c->next) {
            if (c != s->files) o << ", ";
            put_string(o, static_cast<const char*>(lfirst(c)));
        }
        return;
    case SPACE_ADD_FILE:
        o << " ADD DATAFILE ";
        return put_node(o, reinterpret_cast<const Node*>(s->file));
    case SPACE_ALTER_FILE:
        o << " ALTER DATAFILE ";
        return put_node(o, reinterpret_cast<const Node*>(s->file));
    case SPACE_RENAME:
        o << " RENAME TO ";
        return put_name(o, s->new_name);
    case SPACE_RENAME_FILE:
        o << " RENAME DATAFILE ";
        put_string(o, s->old_file);
        o << " TO ";
        return put_string(o, s->new_file);
    default: rk_throw(LV_ERROR, ERR_NODE_TEXT);
    }
}

void print_create_link(const Node* n, SqlOut& o) {
    const CreateLinkStmt* s = as_a<CreateLinkStmt>(n);
    o << (s->is_public ? "CREATE PUBLIC DATABASE LINK " : "CREATE DATABASE LINK ");
    put_name(o, s->name);
    o << " CONNECT TO ";
    put_string(o, s->connect);
    o << " USER ";
    put_name(o, s->user);
    if (s->password) {
        o << " IDENTIFIED BY ";
        put_string(o, s->password);
    }
}

void print_create_mview(const Node* n, SqlOut& o) {
    const CreateMViewStmt* s = as_a<CreateMViewStmt>(n);
    o << "CREATE MATERIALIZED VIEW ";
    put_name(o, s->name);
    // The value 2 selects the longer wording and any other nonzero value the short one; rewrite
    // below is read the same way.
    if (s->prebuilt) o << (s->prebuilt == 2 ? " ON PREBUILT TABLE WITH REDUCED PRECISION" : " ON PREBUILT TABLE");
    if (s->columns) {
        o << " ";
        put_row(o, s->columns);
    }
    // No space is written before this clause, unlike the column row above.
    put_node(o, reinterpret_cast<const Node*>(s->physical));
    if (s->build) o << " BUILD IMMEDIATE";
    put_refresh(o, s->refresh);
    put_schedule(o, s->start_time, s->period);
    if (s->rewrite) o << (s->rewrite == 2 ? " ENABLE GLOBAL QUERY REWRITE" : " ENABLE QUERY REWRITE");
    o << " AS ";
    put_node(o, reinterpret_cast<const Node*>(s->query));
    if (s->comment) {
        o << " COMMENT ";
        put_string(o, s->comment);
    }
}

void print_create_mview_log(const Node* n, SqlOut& o) {
    o << "CREATE MATERIALIZED VIEW LOG ON ";
    put_name(o, as_a<CreateMVLogStmt>(n)->table);
}

void print_drop_mview_log(const Node* n, SqlOut& o) {
    o << "DROP MATERIALIZED VIEW LOG ON ";
    put_name(o, as_a<DropMVLogStmt>(n)->table);
}

void print_create_replication(const Node* n, SqlOut& o) {
    const CreateReplicationStmt* s = as_a<CreateReplicationStmt>(n);
    o << "CREATE REPLICATION ";
    put_name(o, s->name);
    o << " FOR ";
    // A local table of "*" means all tables. This changes how remote is read: it is then the link
    // name alone, otherwise a table and a link joined by '@'. Neither local_table nor mode may be
    // null, as strcmp reads both.
    const bool all = std::strcmp(s->local_table, "*") == 0;
    if (all) o << "ALL TABLE";
    else put_name(o, s->local_table);
    const bool immediate = std::strcmp(s->mode, "IMMEDIATE") == 0;
    // POLL is written with FROM; every other mode, IMMEDIATE included, with TO.
    o << (std::strcmp(s->mode, "POLL") == 0 ? " FROM " : " TO ");
    if (all) {
        put_name(o, s->remote);
    } else {
        // The link is the part after the last '@': a table name written
        // with '@' inside its quotes keeps it.
        const char* at = std::strrchr(s->remote, '@');
        if (!at) rk_throw(LV_ERROR, ERR_NODE_TEXT);
        // For "a@b@c" the table is "a@b" and the link "c". The part before the '@' is not
        // terminated in place, so it is copied into a temporary string that lives until put_name
        // returns.
        put_name(o, std::string(s->remote, static_cast<size_t>(at - s->remote)).c_str());
        o << "@";
        put_name(o, at + 1);
    }
    // The immediate mode takes no schedule, so start_time and period are ignored for it.
    if (immediate) o << " IMMEDIATE";
    else put_schedule(o, s->start_time, s->period);
}

void print_passive_replicate(const Node* n, SqlOut& o) {
    o << "REFRESH TABLE ";
    put_name(o, as_a<PassiveReplicateStmt>(n)->table);
}

}  // namespace zv::sql
