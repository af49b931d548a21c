// What the server relies on when libwebsockets fails to adopt a descriptor
// (ws_server.cc, connection_gate.cc): it closes a socket it was handed as
// such, and leaves a plain descriptor open, for its caller to close.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libwebsockets.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace {

int Ignore(struct lws*, enum lws_callback_reasons, void*, void*, size_t) { return 0; }

const struct lws_protocols kProtocols[] = {
    {"http-only", Ignore, 0, 0, 0, nullptr, 0},
    {"plain", Ignore, 0, 0, 0, nullptr, 0},
    {nullptr, nullptr, 0, 0, 0, nullptr, 0},
};

bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

TEST(LibraryAdoptionTest, AFailedAdoptionClosesSocketsOnly) {
  for (bool as_socket : {false, true}) {
    SCOPED_TRACE(as_socket ? "socket" : "plain descriptor");
    struct lws_context_creation_info info;
    memset(&info, 0, sizeof(info));
    info.port = CONTEXT_PORT_NO_LISTEN_SERVER;
    info.protocols = kProtocols;
    info.gid = -1;
    info.uid = -1;
    // Room for a few descriptors only, so that adoptions soon fail.
    info.fd_limit_per_thread = 8;
    struct lws_context* context = lws_create_context(&info);
    ASSERT_NE(context, nullptr);
    struct lws_vhost* vhost = lws_get_vhost_by_name(context, "default");
    ASSERT_NE(vhost, nullptr);
    std::vector<int> ours;
    int refused = -1;
    for (int i = 0; i < 16 && refused < 0; ++i) {
      int pair[2];
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair), 0);
      ours.push_back(pair[1]);
      struct lws* adopted;
      if (as_socket) {
        adopted = lws_adopt_socket_vhost(vhost, pair[0]);
      } else {
        lws_sock_file_fd_type descriptor;
        descriptor.filefd = pair[0];
        adopted = lws_adopt_descriptor_vhost(vhost, LWS_ADOPT_RAW_FILE_DESC, descriptor, "plain",
                                             nullptr);
      }
      if (!adopted) refused = pair[0];
    }
    ASSERT_GE(refused, 0) << "every adoption succeeded";
    EXPECT_EQ(IsOpen(refused), !as_socket);
    lws_context_destroy(context);
    // Not closed with the context either.
    EXPECT_EQ(IsOpen(refused), !as_socket);
    if (!as_socket) close(refused);
    for (int fd : ours) close(fd);
  }
}

}  // namespace
