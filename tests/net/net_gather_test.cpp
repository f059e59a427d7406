// Gathering a long request: a request of many parameters, all of it waiting
// on the socket, is gathered in a number of receives that grows with the
// logarithm of its length (the receive buffer grows by a share of itself,
// not by the next field), and arrives byte for byte.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "client/zc_client.h"
#include "net/net_tcp.h"
#include "txn/txn_util.h"

using namespace zv::net;

namespace {

TEST(GatherTest, ALongParameterBlockTakesFewReceives) {
    zvt::TxnThd me;
    MemCtx* ctx = as_ctx(create_link_mem(nullptr, false));
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    int room = 1 << 20;
    ASSERT_EQ(setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &room, sizeof room), 0);
    // 4,000 parameters of about 14 bytes each: some 56 KB.
    std::vector<ZcParam> params;
    for (int i = 0; i < 4000; ++i) params.push_back(zc_param_int(i));
    const std::string req = zc_request_bytes("INSERT INTO T VALUES (?)", params);
    ASSERT_EQ(write(fds[1], req.data(), req.size()), static_cast<ssize_t>(req.size()));

    auto c = std::make_unique<TcpConnect>();
    c->fd = fds[0];
    c->in_buf = c->in_small;
    c->in_cap = TCP_BUFF_SIZE;
    c->dbc.mem = ctx;
    int calls = 0;
    Gather g = Gather::NONE;
    while ((g = gather_request(c.get(), true)) == Gather::PART || g == Gather::NONE)
        if (++calls > 1000) break;
    EXPECT_EQ(g, Gather::WHOLE);
    EXPECT_LE(calls, 24);
    // The request from its '?' on, as sent.
    ASSERT_GE(c->in_fill, req.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(c->in_buf) + c->in_pos - 1, req.size()), req);
    free_input(c.get());
    close(fds[0]);
    close(fds[1]);
    destroy_mem(ctx);
}

}  // namespace
