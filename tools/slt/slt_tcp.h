// The back-end over TCP: script statements run as requests of one session of
// our client library against a running server. Cells come as text (the
// session asks for text results); a BOOLEAN reads as 1 or 0.
//
// Scripts expect a fresh database each, so the back-end notes the tables
// and views a script creates (and drops) and drop_created() removes what is
// left at the script's end.
#pragma once

#include <string>
#include <vector>

#include "client/zc_client.h"
#include "slt/slt_run.h"

namespace zv::slt {

class SltTcpBackend : public SltBackend {
public:
    explicit SltTcpBackend(const zv::client::ZcConfig& cfg) : cfg_(cfg) {}
    ~SltTcpBackend() override { zc_close(&conn_); }
    SltTcpBackend(const SltTcpBackend&) = delete;
    SltTcpBackend& operator=(const SltTcpBackend&) = delete;

    // Connects and logs in (again, after a lost connection); false with
    // *error when that fails.
    bool connect(std::string* error);

    SltReply run_statement(const std::string& sql) override;
    SltReply run_query(const std::string& sql) override;

    // Drops, newest first, the tables and views the statements created and
    // did not drop; errors are ignored. The list is emptied.
    void drop_created();

private:
    SltReply run(const std::string& sql, bool rows);
    void note_ddl(const std::string& sql);

    zv::client::ZcConfig cfg_;
    zv::client::ZcConn conn_;
    std::vector<std::pair<std::string, std::string>> created_;  // kind ("TABLE"/"VIEW"), name
};

// What a statement creates or drops: "CREATE TABLE|VIEW [IF NOT EXISTS] name",
// "DROP TABLE|VIEW [IF EXISTS] name". False when it is neither.
bool slt_ddl_target(const std::string& sql, bool* create, std::string* kind, std::string* name);

}  // namespace zv::slt
