// One database-link connection to a peer server: the socket, the
// enciphered login, requests and their replies. A link logs in with the
// session cipher the server already speaks ("~ssl~", the peer's RSA key,
// the session key and login text in RSA blocks, then the Turing
// keystreams); a peer that does not take it fails the login, and only the
// setting link_allow_clear lets the link log in again in clear.
//
// The login text quotes every value; a user, password or database name
// that holds a quote or a zero byte cannot be written in it and is refused
// before anything is sent.
//
// A LinkConn belongs to the thread that opened it and is used for one
// request at a time: a result set's rows are read to their end before the
// next request. Errors raise: ERR_DBLINK (with the reason) when the link
// cannot connect or log in, ERR_ABORT when the peer stops answering
// (closed, or nio_timeout passed) or breaks the protocol. The connection
// is then unusable; link_close still frees it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/link/link_reply.h"
#include "net/net_cipher.h"

namespace zv::net {

struct LinkLogin {
    std::string host;  // dotted IPv4 address or host name
    int32_t port = 0;
    std::string database;  // empty: the peer's default
    std::string user;
    std::string password;
    bool auto_commit = false;
};

struct LinkConn {
    int fd = -1;
    SessionCipher cipher{};  // keystreams when enciphered
    bool enciphered = false;
    std::string out;         // request bytes not yet written
    std::vector<uint8_t> in; // the receive buffer, sized once
    size_t in_at = 0;        // in[in_at, in_end): received and deciphered, not yet read
    size_t in_end = 0;
    LinkConn() = default;
    LinkConn(const LinkConn&) = delete;
    LinkConn& operator=(const LinkConn&) = delete;
    ~LinkConn();
};

using LinkConnPtr = std::unique_ptr<LinkConn>;

// The login text of l ("login database=... user=... password=..."), with
// its zero byte; false (and *why) when a value cannot be written in it.
bool link_login_text(const LinkLogin& l, std::string* text, std::string* why);

// Connects and logs in (up to five connection attempts, 1 ms apart; a
// refused login is not tried again). Raises ERR_DBLINK on failure.
LinkConnPtr link_open(const LinkLogin& l);
// Logs in over an open socket (taken over: closed with the connection);
// what link_open does after connecting. cipher false logs in in clear.
LinkConnPtr link_login_on(int fd, const LinkLogin& l, bool cipher);

// Sends sql as one request, with count values in params (a parameter
// block's entries, link_param.h), and reads its reply up to 'K' or up to
// the column descriptions of a result set (res->end clear: rows follow).
void link_execute(LinkConn* c, const std::string& sql, LinkResult* res, const std::string& params = {},
                  uint32_t count = 0);
// The next row of res; false at the end of the rows or at an error (then
// res->success is clear and the error kept).
bool link_next_row(LinkConn* c, LinkResult* res, std::vector<LinkValue>* row);

// The link's incoming bytes as a reply source (link_reply.h), for a
// caller that reads a stream the peer sends on its own.
LinkIn link_reader(LinkConn* c);
// Appends bytes to the link's output, and sends what it holds (raising
// ERR_ABORT when the peer is gone): for a caller that streams its own
// messages after a request.
void link_write(LinkConn* c, const void* bytes, size_t n);
void link_send(LinkConn* c);

// A name quoted for the peer's SQL: "name" with each '"' doubled. A name
// holding a zero byte is refused with ERR_DBLINK.
std::string link_quote_name(const std::string& name);

}  // namespace zv::net
