// Builders of the database, tablespace, directory, link, materialized-view
// and replication records.
#include "sql/grammar/gram_database.h"

#include <cstring>
#include <strings.h>

namespace zv::sql {

namespace {

// What one unit of PERIOD counts in seconds; any other unit (SECOND) is 1.
int64_t unit_seconds(const char* unit) {
    // The match ignores case, and constants are multiplied out in seconds: a YEAR is 365 * 86400 =
    // 31536000.
    static const struct {
        const char* name;
        int64_t seconds;
    } units[] = {{"YEAR", 365 * 86400}, {"MONTH", 30 * 86400}, {"DAY", 86400}, {"HOUR", 3600}, {"MINUTE", 60}};
    for (const auto& u : units)
        if (strcasecmp(unit, u.name) == 0) return u.seconds;
    return 1;
}

}  // namespace

// Starts the record that set_db_limit and set_db_flag go on to fill.
Node* make_createdb(char* name) {
    CreatedbStmt* s = make_node<CreatedbStmt>();
    s->name = name;
    return as_node(s);
}

// The pointer to member picks the field, so one function serves the uint32_t limits without a
// switch. The record is changed in place and handed back, which lets clauses chain.
Node* set_db_limit(Node* db, uint32_t CreatedbStmt::*limit, uint32_t value) {
    as_a<CreatedbStmt>(db)->*limit = value;
    return db;
}

Node* set_db_flag(Node* db, uint8_t CreatedbStmt::*flag, uint8_t value) {
    as_a<CreatedbStmt>(db)->*flag = value;
    return db;
}

// The product is taken in 64 bits before the range test. With a unit of 1073741824 bytes, 3 gives
// 3221225472 and fits, while 4 gives 4294967296, one more than UINT32_MAX, and is reported. The 0
// returned after a report is a filler, not a size.
uint32_t db_max_size(int32_t n, int32_t unit, Report how, const SrcLoc& loc) {
    const int64_t bytes = size_bytes(n, unit);
    if (bytes > UINT32_MAX) {
        report(how, loc, ERR_DATA_LEN);
        return 0;
    }
    return static_cast<uint32_t>(bytes);
}

Node* make_data_file(char* path, int64_t max_size, int64_t init_size, int64_t increment) {
    DataFileSpec* f = make_node<DataFileSpec>();
    f->path = path;
    f->max_size = max_size;
    f->init_size = init_size;
    f->increment = increment;
    return as_node(f);
}

// Changes the record it was given and returns that same node, so the sizes already stored in it
// stay as they were.
Node* with_path(Node* file, char* path) {
    as_a<DataFileSpec>(file)->path = path;
    return file;
}

Node* make_create_space(uint32_t kind, char* name, List* files) {
    CreatespacStmt* s = make_node<CreatespacStmt>();
    s->kind = kind;
    s->name = name;
    s->files = files;
    return as_node(s);
}

// One record covers the different ALTER forms: action tells them apart, and the arguments are
// stored side by side without a check that they suit the action.
Node* make_alter_space(uint8_t action, char* name, char* new_name, char* old_file, char* new_file, Node* file,
                       List* files) {
    AlterspacStmt* s = make_node<AlterspacStmt>();
    s->action = action;
    s->name = name;
    s->new_name = new_name;
    s->old_file = old_file;
    s->new_file = new_file;
    s->file = as_a<DataFileSpec>(file);
    s->files = files;
    return as_node(s);
}

// The flag decides the node type, not a field: later code tells SHOW from CREATE by the tag of the
// record.
Node* make_dir_stmt(bool show, char* path) {
    if (show) {
        ShowDirStmt* s = make_node<ShowDirStmt>();
        s->path = path;
        return as_node(s);
    }
    CreateDirStmt* s = make_node<CreateDirStmt>();
    s->path = path;
    return as_node(s);
}

Node* make_link(bool is_public, char* name, char* connect, char* user, char* password) {
    CreateLinkStmt* s = make_node<CreateLinkStmt>();
    s->is_public = is_public;
    s->name = name;
    s->connect = connect;
    s->user = user;
    s->password = password;
    return as_node(s);
}

// Makes the CreateMViewStmt early, with the option clauses alone. Name, columns, query and source
// position are still to come from make_mview, so the node is not a usable statement before that
// call.
Node* make_mview_options(Node* physical, int32_t build, int32_t refresh, char* start_time, int32_t period,
                         int32_t rewrite) {
    CreateMViewStmt* s = make_node<CreateMViewStmt>();
    s->physical = as_a<PhysProp>(physical);
    s->build = static_cast<uint32_t>(build);
    s->refresh = static_cast<uint32_t>(refresh);
    s->start_time = start_time;
    s->period = static_cast<uint32_t>(period);
    s->rewrite = static_cast<uint32_t>(rewrite);
    return as_node(s);
}

// Completes the record of make_mview_options in place instead of making a second one, so options
// must be such a node and serves for one view. The position is stamped here because the statement
// is first whole at this point.
Node* make_mview(Node* options, char* name, int32_t prebuilt, List* columns, Node* query, char* comment,
                 const SrcLoc& loc) {
    CreateMViewStmt* s = as_a<CreateMViewStmt>(options);
    s->name = name;
    s->prebuilt = static_cast<uint32_t>(prebuilt);
    s->columns = columns;
    s->query = as_a<SelectStmt>(query);
    s->comment = comment;
    return stamp(options, loc);
}

Node* make_mview_log(bool drop, char* table, const SrcLoc& loc) {
    if (drop) {
        DropMVLogStmt* s = make_node<DropMVLogStmt>();
        s->table = table;
        return stamp(as_node(s), loc);
    }
    CreateMVLogStmt* s = make_node<CreateMVLogStmt>();
    s->table = table;
    return stamp(as_node(s), loc);
}

// Widening n first keeps the product from overflowing 32 bits. 68 YEAR is 2144448000 seconds and
// fits under 2147483647; 69 YEAR is 2175984000 and is reported, with 0 as the filler result.
int32_t period_seconds(int32_t n, const char* unit, Report how, const SrcLoc& loc) {
    const int64_t seconds = int64_t{n} * unit_seconds(unit);
    if (seconds > INT32_MAX) {
        report(how, loc, ERR_DATA_LEN);
        return 0;
    }
    return static_cast<int32_t>(seconds);
}

// Joins in two steps, so "emp" and "hq" become "emp@" and then "emp@hq".
char* remote_table(const char* table, const char* link) {
    return concat_text(concat_text(table, "@"), link);
}

// The remote table arrives as one text, in the form that remote_table builds, and is stored
// without being split again.
Node* make_replication(char* name, char* local_table, char* remote, const char* mode, char* start_time,
                       int32_t period) {
    CreateReplicationStmt* s = make_node<CreateReplicationStmt>();
    s->name = name;
    s->local_table = local_table;
    s->remote = remote;
    s->mode = ctext(mode);
    s->start_time = start_time;
    s->period = static_cast<uint32_t>(period);
    return as_node(s);
}

Node* make_passive_replicate(char* table) {
    PassiveReplicateStmt* s = make_node<PassiveReplicateStmt>();
    s->table = table;
    return as_node(s);
}

}  // namespace zv::sql
