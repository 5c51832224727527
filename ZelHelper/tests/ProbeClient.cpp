// A client for the tests of the helper's peer check.
//
//   probe SOCKET
//       asks for a ping and says what became of it. Exit status 0 answered,
//       1 the connection ended, 2 no answer in time.
//   probe SOCKET exec|child
//       connects, makes sure it is served (a ping answered), then hands its
//       socket to another program that writes a "useTM" = true message on it
//       and waits for the helper to close the connection: `exec` replaces
//       this process's program with it, `child` runs it in a child process.
//       Prints the pid that writes, first thing. Exit status 0 the helper
//       closed the connection, 1 it did not, 3 the ping was not answered.
// Exit status 64: usage.
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <variant>

#include "Platform/IPC/FrameCodec.h"
#include "ZelHelper/testing/HelperTestClient.h"

namespace {

constexpr const char* python = "/usr/bin/python3";
// Writes the frame, then reads until the helper closes its end; an alarm
// ends it when nothing comes.
constexpr const char* writer =
    "import os, signal, sys\n"
    "signal.alarm(10)\n"
    "fd = int(sys.argv[1])\n"
    "os.write(fd, bytes.fromhex(sys.argv[2]))\n"
    "try:\n"
    "    while os.read(fd, 4096): pass\n"
    "except ConnectionResetError:\n"
    "    pass\n";

bool readAll(int fd, uint8_t* into, size_t size) {
    while (size > 0) {
        const ssize_t n = ::read(fd, into, size);
        if (n <= 0) return false;
        into += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool writeAll(int fd, const std::vector<uint8_t>& bytes) {
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

std::string hex(const std::vector<uint8_t>& bytes) {
    std::string out;
    char digits[3];
    for (uint8_t b : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", b);
        out += digits;
    }
    return out;
}

int ping(const char* socket) {
    zel::helper::testing::HelperTestClient client(socket);
    const auto result = client.request(zel::helper::testing::requests::ping());
    if (!result) {
        std::puts("no answer");
        return 2;
    }
    if (const auto* error = std::get_if<zel::ipc::ConnectionError>(&*result)) {
        std::printf("ended: %s\n", error->reason.c_str());
        return 1;
    }
    std::puts("answered");
    return 0;
}

int handOver(const char* socket, bool inChild) {
    // Not close-on-exec: the socket goes on to the writer.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket, sizeof address.sun_path - 1);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 3;

    zel::ipc::Dictionary ping;
    ping.setBool("ping", true);
    if (!writeAll(fd, zel::ipc::encodeFrame({zel::ipc::FrameKind::request, 1, ping}))) return 3;
    uint8_t prefix[zel::ipc::frameLengthBytes];
    if (!readAll(fd, prefix, sizeof prefix)) return 3;
    std::vector<uint8_t> body(zel::ipc::bodyLength(prefix));
    if (!readAll(fd, body.data(), body.size()) || !zel::ipc::decodeFrameBody(body).frame) return 3;

    zel::ipc::Dictionary testMode;
    testMode.setBool("useTM", true);
    std::string frame = hex(zel::ipc::encodeFrame({zel::ipc::FrameKind::message, 0, testMode}));
    std::string descriptor = std::to_string(fd);
    char* argv[] = {const_cast<char*>(python), const_cast<char*>("-c"), const_cast<char*>(writer),
                    descriptor.data(), frame.data(), nullptr};

    if (!inChild) {
        std::printf("%d\n", static_cast<int>(::getpid()));
        std::fflush(stdout);
        ::execv(python, argv);
        return 127;
    }
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child == 0) {
        ::execv(python, argv);
        ::_exit(127);
    }
    std::printf("%d\n", static_cast<int>(child));
    std::fflush(stdout);
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return 1;
    return WEXITSTATUS(status);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2) return ping(argv[1]);
    if (argc == 3 && (std::strcmp(argv[2], "exec") == 0 || std::strcmp(argv[2], "child") == 0))
        return handOver(argv[1], std::strcmp(argv[2], "child") == 0);
    std::fprintf(stderr, "usage: %s SOCKET [exec|child]\n", argv[0]);
    return 64;
}
