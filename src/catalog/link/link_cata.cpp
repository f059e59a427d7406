// SYS_DBLINKS rows: the target's parts and the self test, then the row
// writer, the look-up, the drop and the reader.
#include "catalog/link/link_cata.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <cstring>

#include "catalog/dict/cata_sys_open.h"
#include "catalog/ids/cata_ids.h"
#include "catalog/link/link_secret.h"
#include "catalog/scan/cata_scan.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "runtime/setup.h"
#include "types/charset/cs_convert.h"

namespace zv::catalog {

namespace {

// Keeps database links as rows of one system table, found by link name within a database.
// Registration runs its checks first (lengths, duplicate name, target syntax, address, self test)
// and only then seals the password and builds the row, so a refused link writes nothing. The
// existence test, the drop and the reader share one name-keyed scan and act on the first row it
// yields. The password is sealed on the way in and opened again when the reader fills a
// definition.
const CataTable* dblinks_table() {
    const Table* t = get_sys_table(0, "SYS_DBLINKS");
    if (!t) rk_throw(LV_ERROR, ERR_TAB_NO_EXIST, "SYS_DBLINKS");
    return cata_table(t);
}

// The name goes through utf2dbs before it becomes the key, with its byte length given explicitly.
// The drop passes update as true because it removes the row it finds; the two readers pass false.
CScanPtr links_named(int32_t db, const char* name, bool update) {
    const ConvText n = utf2dbs(name, nullptr, 0);
    ZVVar key{};
    SetStrVar(&key, n.text, static_cast<uint32_t>(n.len));
    return CScanPtr(new CScan(db, dblinks_table(), "DBLK_NAME", &key, update));
}

// The IPv4 address of host in network order: a dotted address as it is,
// else the first address of a look-up.
in_addr_t resolve_link_host(const std::string& host) {
    in_addr a{};
    if (::inet_pton(AF_INET, host.c_str(), &a) == 1) return a.s_addr;
    addrinfo hints{};
    // Restricting the answers to IPv4 is what makes the cast of ai_addr to sockaddr_in valid.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) rk_throw(LV_ERROR, URL_FMT_ERR);
    const in_addr_t got = reinterpret_cast<const sockaddr_in*>(res->ai_addr)->sin_addr.s_addr;
    ::freeaddrinfo(res);
    return got;
}

// Whether addr is 127.0.0.1 or an address of this machine's host name.
bool is_own_address(in_addr_t addr) {
    if (addr == htonl(INADDR_LOOPBACK)) return true;
    char name[256] = {};
    // The buffer is zeroed and offered one byte short, so the name stays terminated even if it is
    // cut.
    if (::gethostname(name, sizeof name - 1) != 0) return false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* res = nullptr;
    // A host name that does not resolve counts as "not own", so it does not block the registration
    // of a link.
    if (::getaddrinfo(name, nullptr, &hints, &res) != 0) return false;
    bool own = false;
    for (const addrinfo* r = res; r && !own; r = r->ai_next)
        own = reinterpret_cast<const sockaddr_in*>(r->ai_addr)->sin_addr.s_addr == addr;
    ::freeaddrinfo(res);
    return own;
}

// A null text passes, which lets a link have no user. The limit is inclusive: 128 bytes pass, 129
// raise.
void check_name_length(const char* text) {
    if (text && std::strlen(text) > static_cast<size_t>(DBLINK_NAME_MAX))
        rk_throw(LV_ERROR, NAME_TOO_LONG, DBLINK_NAME_MAX);
}

}  // namespace

// Splits at the first "@" and the first ":" after it: "sales@db1:7000" gives "sales", "db1" and
// 7000. "@db1:7000" is accepted with an empty database, while "sales@:7000" is refused for its
// empty host, though the outputs are already set by then.
bool split_link_target(const char* target, std::string* database, std::string* host, int32_t* port) {
    const std::string t = target ? target : "";
    const size_t at = t.find('@');
    if (at == std::string::npos) return false;
    const size_t colon = t.find(':', at + 1);
    if (colon == std::string::npos) return false;
    const std::string digits = t.substr(colon + 1);
    // Five digits at most keep atoi within range: "99999" still converts and is then refused by
    // the range test. A second ":" in the target fails here too, as it is not a digit.
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const int32_t p = std::atoi(digits.c_str());
    if (p < 1 || p > 65535) return false;
    *database = t.substr(0, at);
    *host = t.substr(at + 1, colon - at - 1);
    *port = p;
    return !host->empty();
}

void reg_db_link(int32_t db, const char* name, const char* target, const char* user, const char* password,
                 const char* connect) {
    const CataTable* t = dblinks_table();
    for (const char* text : {name, user}) check_name_length(text);
    if (password && std::strlen(password) > LINK_PASSWORD_MAX) rk_throw(LV_ERROR, NAME_TOO_LONG, DBLINK_NAME_MAX);
    if (check_db_link(db, name)) rk_throw(LV_ERROR, ERR_SYNC_LINK_EXIST);
    std::string database, host;
    int32_t port = 0;
    if (!split_link_target(target, &database, &host, &port)) rk_throw(LV_ERROR, URL_FMT_ERR);
    // The limit holds for each part, so the parts are measured after the split and not the target
    // as a whole.
    check_name_length(database.c_str());
    check_name_length(host.c_str());
    const in_addr_t addr = resolve_link_host(host);
    if (addr == INADDR_NONE) {
        char text[INET_ADDRSTRLEN] = {};
        in_addr a{addr};
        ::inet_ntop(AF_INET, &a, text, sizeof text);
        rk_throw(LV_ERROR, ERR_HOST_ADDR_BAD, host.c_str(), text);
    }
    // Both must match, so another server on this machine with its own port can still be linked.
    // Comparing the port first also spares the host name look-up in most cases.
    if (port == g_port && is_own_address(addr)) rk_throw(LV_ERROR, ERR_LINK_TO_SELF);
    // A null password is sealed as an empty one, so the column still gets the 32 bytes of nonce
    // and tag, which the reader needs to open it.
    const std::string sealed = seal_link_password(password ? password : "");
    Record* row = new_cata_row(t);
    set_field_i4(row, t, "DB_ID", db);
    set_field_i4(row, t, "DBLK_ID", alloc_oid(db));
    set_field_dbstr(row, t, "DBLK_NAME", name);
    set_field_dbstr(row, t, "IP", host.c_str());
    set_field_i4(row, t, "PORT", port);
    if (!database.empty()) set_field_dbstr(row, t, "RDB_NAME", database.c_str());
    set_field_dbstr(row, t, "USER", user);
    // The sealed bytes go into the row itself; the copy lives in the
    // statement's memory while it is written.
    char* bytes = static_cast<char*>(mc_alloc(curr_mem(), sealed.size()));
    std::memcpy(bytes, sealed.data(), sealed.size());
    // The length is passed along because sealed bytes may contain zeros and cannot be measured as
    // a string.
    set_field_data(row, t, "PASSWORD", bytes, static_cast<int32_t>(sealed.size()));
    if (connect) set_field_dbstr(row, t, "CONNECT_STR", connect);
    insert_table_row(&t->tab, row);
}

bool check_db_link(int32_t db, const char* name) {
    CScanPtr c = links_named(db, name, false);
    return c->begin() && c->next();
}

void drop_db_link(int32_t db, const char* name) {
    CScanPtr c = links_named(db, name, true);
    if (c->begin() && c->next()) c->remove();
}

bool get_db_link(int32_t db, const char* name, DbLinkDef* out) {
    CScanPtr c = links_named(db, name, false);
    if (!c->begin() || !c->next()) return false;
    // A null column becomes an empty string, since a std::string must not be built from a null
    // pointer. RDB_NAME is such a case when the target named no database.
    const auto text = [&](const char* col) {
        const char* s = get_field_str(c.get(), col);
        return std::string(s ? s : "");
    };
    out->name = text("DBLK_NAME");
    out->host = text("IP");
    out->port = get_field_i4(c.get(), "PORT");
    out->database = text("RDB_NAME");
    out->user = text("USER");
    const char* sealed = get_field_bin(c.get(), "PASSWORD");
    // A missing value ends up as an empty string, which is shorter than nonce and tag, so
    // open_link_password raises instead of returning an empty password.
    const int32_t n = sealed ? get_field_len(c.get(), "PASSWORD") : 0;
    out->password = open_link_password(std::string(sealed ? sealed : "", static_cast<size_t>(n > 0 ? n : 0)));
    return true;
}

}  // namespace zv::catalog
