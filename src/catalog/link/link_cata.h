// Database links: rows of SYS_DBLINKS, one per name and database, not
// registered in SYS_OBJECTS, not cached, not locked. The password column
// holds the sealed password (link_secret.h): the clear password exists only
// while a link logs in.
#pragma once

#include <cstdint>
#include <string>

#include "catalog/ns.h"

namespace zv::catalog {

// The privilege kind of database links (sys_check_auth's type).
constexpr int8_t DBLINK_AUTH_KIND = 12;
// The longest link, host, database or user name, in bytes.
constexpr int DBLINK_NAME_MAX = 128;

// A link's target, read from its row, with the clear password.
struct DbLinkDef {
    std::string name;
    std::string host;      // as written: dotted address or host name
    int32_t port = 0;
    std::string database;  // on the peer
    std::string user;
    std::string password;
};

// The parts of a target text "database@host:port": false when it has no
// "@", no ":" after it, or a port that is not a decimal number of 1 to
// 65535.
bool split_link_target(const char* target, std::string* database, std::string* host, int32_t* port);

// Registers a link of db in the calling transaction; the caller has
// checked the right. Raises ERR_TAB_NO_EXIST (SYS_DBLINKS not open),
// NAME_TOO_LONG (a name over 128 bytes, a password over 128),
// ERR_SYNC_LINK_EXIST (a link of that name), URL_FMT_ERR (a target not
// of the form above, or a host name that does not resolve),
// ERR_HOST_ADDR_BAD (a host that resolves to 255.255.255.255),
// ERR_LINK_TO_SELF (this server: 127.0.0.1 or an address of this host, and
// its own port), ERR_LINK_KEY (the password cannot be sealed).
void reg_db_link(int32_t db, const char* name, const char* target, const char* user, const char* password,
                 const char* connect);
// Whether db has a link of that name (ERR_TAB_NO_EXIST as above).
bool check_db_link(int32_t db, const char* name);
// Deletes the link of that name; nothing when there is none. The caller
// has checked the right.
void drop_db_link(int32_t db, const char* name);
// The link of that name with its password opened; false when there is
// none. ERR_LINK_KEY when the password does not open.
bool get_db_link(int32_t db, const char* name, DbLinkDef* out);

}  // namespace zv::catalog
