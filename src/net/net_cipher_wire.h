// The session cipher lent to the wire protocol's TCP sessions (the
// listener's key exchange, the login packet, the keystreams of reads and
// writes): the table src/server/ puts into g_net_cipher.
#pragma once

#include "net/net_tcp.h"

namespace zv::net {

NetCipherOps session_cipher_ops();

}  // namespace zv::net
