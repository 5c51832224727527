/*
 * Tests UnixListener on a socket path inside a temporary folder. It replaces a socket file that a
 * dead server left, refuses to take over one that a live listener holds, sets the requested mode
 * and removes its file on close. It also hands each accepted connection to its handler with the
 * peer's credentials, which a WriterPolicy then matches by executable.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "MachineSim/Client/SmcWireClient.h"
#include "MachineSim/Service/UnixListener.h"
#include "Platform/Testing/TempFolder.h"

using namespace zel::machine::sim;

namespace {

class UnixListenerTest : public ::testing::Test {
protected:
    const zel::testing::TempFolder folder{"zel-listener-", zel::testing::socketParent};
    const std::string path = (folder / "test.sock").string();
    asio::io_context context;
    // For tests that make no connection, or that need nothing from one.
    UnixListener::Handler ignore = [](UnixListener::Socket, const PeerCredentials&) {};
};

}  // namespace

TEST_F(UnixListenerTest, ReplacesAStaleFileButNotALiveServer) {
    // A server that died without cleaning up leaves a file nobody listens on.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    // Bound but never listening: the file stays on disk after close, and connecting to it fails.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);

    UnixListener first(context, path, 0600, ignore);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A second listener on the path while the first is alive must throw rather than unlink the
    // first one's socket.
    EXPECT_THROW(UnixListener(context, path, 0600, ignore), std::runtime_error);
    EXPECT_TRUE(std::filesystem::exists(path)) << "the live server keeps its socket";

    first.close();
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(UnixListenerTest, HandsEachConnectionOverWithItsPeer) {
    std::optional<PeerCredentials> seen;
    UnixListener listener(context, path, 0666, [&](UnixListener::Socket, const PeerCredentials& peer) {
        seen = peer;
        // Stops the loop after the first connection, so run returns.
        context.stop();
    });
    const int fd = connectUnixSocket(path);
    ASSERT_GE(fd, 0);
    context.run();
    ::close(fd);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->pid, ::getpid());
    EXPECT_EQ(seen->uid, ::geteuid());

    // A policy naming the test's own executable admits the test process; one naming another
    // program, or a default policy, refuses it.
    WriterPolicy policy{executableOf(::getpid()), std::nullopt};
    EXPECT_TRUE(policy.allows(*seen));
    EXPECT_FALSE((WriterPolicy{"/bin/true", std::nullopt}.allows(*seen)));
    EXPECT_FALSE(WriterPolicy{}.allows(*seen));
}
