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
//   probe SOCKET write-then-exec PROGRAM [ARG...]
//       connects, writes messages that take both fans out of automatic
//       control without waiting for the helper, then becomes PROGRAM, which
//       inherits the socket. Exit status 3: it could not connect.
//   probe SOCKET knock COUNT
//       connects and hangs up COUNT times, as fast as it can; prints how many
//       connects succeeded.
//   probe SOCKET hold-lines MAX
//       opens connections to a line service (the machine's platform socket)
//       one after the other, each keeping one question answered, until one
//       is no longer answered or MAX are held; prints "held N" and keeps them
//       open until ended.
//   probe SOCKET hold-smc MAX
//       the same with the machine's SMC service, each connection keeping one
//       call (an 80-byte block) answered.
//   probe ptrace PROGRAM [ARG...]
//       starts PROGRAM, waits for it to print a line, then tries to attach to
//       it as a debugger would. Prints "attached" (exit status 0) or
//       "refused: <reason>" (1); 2 when PROGRAM never got that far.
//   probe claim GID PROGRAM [ARG...]
//       tries to make GID its real, effective and saved group (saying on
//       standard error whether it could), then becomes PROGRAM with the
//       library named by ZEL_TEST_PRELOAD_LIBRARY preloaded (the loader drops
//       its own preload variable on the way through a set-group-ID program).
// Exit status 64: usage; 127: PROGRAM could not be run.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <variant>

#include "Platform/IPC/FrameCodec.h"
#include "ZelHelper/testing/HelperTestClient.h"

extern char** environ;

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

bool writeAll(int fd, const std::vector<uint8_t>& bytes) {
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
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
    using namespace zel::helper::testing;
    // Not close-on-exec: the socket goes on to the writer.
    const int fd = connectRaw(socket, true, false);
    if (fd < 0) return 3;
    if (!writeAll(fd, zel::ipc::encodeFrame({zel::ipc::FrameKind::request, 1, requests::ping()}))) return 3;
    const auto reply = readFrame(fd);
    if (!reply || reply->kind != zel::ipc::FrameKind::reply) return 3;

    zel::ipc::Dictionary testMode;
    testMode.setBool("useTM", true);
    std::string frame = zel::helper::testing::hexText(zel::ipc::encodeFrame({zel::ipc::FrameKind::message, 0, testMode}));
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

int writeThenExec(const char* socket, char** program) {
    using namespace zel::helper::testing;
    const int fd = connectRaw(socket, false, false);
    if (fd < 0) return 3;
    for (const auto& message : {requests::testMode(true), requests::fanMode(0, true), requests::fanMode(1, true)})
        if (!writeAll(fd, zel::ipc::encodeFrame({zel::ipc::FrameKind::message, 0, message}))) return 3;
    ::execv(program[0], program);
    return 127;
}

int knock(const char* socket, const char* count) {
    const long times = std::strtol(count, nullptr, 10);
    long connected = 0;
    for (long i = 0; i < times; ++i) {
        const int fd = zel::helper::testing::connectRaw(socket, false);
        if (fd >= 0) {
            ++connected;
            ::close(fd);
        }
    }
    std::printf("%ld\n", connected);
    return 0;
}

int attach(char** program) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return 127;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    pid_t target = -1;
    const int spawned = ::posix_spawn(&target, program[0], &actions, nullptr, program, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) return 127;
    // Its first line says it is up and running its own code.
    pollfd ready{out[0], POLLIN, 0};
    char line[64];
    int status = 2;
    if (::poll(&ready, 1, 10000) == 1 && ::read(out[0], line, sizeof line) > 0) {
        if (::ptrace(PTRACE_SEIZE, target, nullptr, nullptr) == 0) {
            std::puts("attached");
            ::ptrace(PTRACE_DETACH, target, nullptr, nullptr);
            status = 0;
        } else {
            std::printf("refused: %s\n", std::strerror(errno));
            status = 1;
        }
    }
    ::kill(target, SIGKILL);
    ::waitpid(target, nullptr, 0);
    return status;
}

int claim(const char* group, char** program) {
    const auto gid = static_cast<gid_t>(std::strtoul(group, nullptr, 10));
    if (::setresgid(gid, gid, gid) == 0)
        std::fprintf(stderr, "claimed group %u\n", gid);
    else
        std::fprintf(stderr, "group %u not claimed: %s\n", gid, std::strerror(errno));
    if (const char* library = std::getenv("ZEL_TEST_PRELOAD_LIBRARY")) ::setenv("LD_PRELOAD", library, 1);
    ::execv(program[0], program);
    return 127;
}

}  // namespace

// Opens connections one after the other, each kept once `request` has had
// its answer on it (`replySize` bytes, or with 0 a line), until one is not
// answered or MAX are held; prints "held N" and keeps them open until ended.
int holdConnections(const char* socketPath, const char* maxText, std::string_view request, size_t replySize) {
    const long max = std::strtol(maxText, nullptr, 10);
    long held = 0;
    for (; held < max; ++held) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socketPath, sizeof address.sun_path - 1);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) break;
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) break;
        size_t got = 0;
        bool answered = false;
        char reply[256];
        for (pollfd p{fd, POLLIN, 0}; !answered && ::poll(&p, 1, 2000) == 1;) {
            const ssize_t n = ::recv(fd, reply, sizeof reply, 0);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
            answered = replySize > 0 ? got >= replySize : std::memchr(reply, '\n', static_cast<size_t>(n)) != nullptr;
        }
        if (!answered) break;
        // Kept open and idle from here on: the descriptor is never closed.
    }
    std::printf("held %ld\n", held);
    std::fflush(stdout);
    for (;;) ::pause();
}

int main(int argc, char** argv) {
    if (argc == 2) return ping(argv[1]);
    if (argc == 3 && (std::strcmp(argv[2], "exec") == 0 || std::strcmp(argv[2], "child") == 0))
        return handOver(argv[1], std::strcmp(argv[2], "child") == 0);
    if (argc >= 4 && std::strcmp(argv[2], "write-then-exec") == 0) return writeThenExec(argv[1], argv + 3);
    if (argc == 4 && std::strcmp(argv[2], "knock") == 0) return knock(argv[1], argv[3]);
    if (argc == 4 && std::strcmp(argv[2], "hold-lines") == 0)
        return holdConnections(argv[1], argv[3], "{\"op\":\"consoleUser\"}\n", 0);
    if (argc == 4 && std::strcmp(argv[2], "hold-smc") == 0)
        return holdConnections(argv[1], argv[3], std::string(80, '\0'), 80);
    if (argc >= 3 && std::strcmp(argv[1], "ptrace") == 0) return attach(argv + 2);
    if (argc >= 4 && std::strcmp(argv[1], "claim") == 0) return claim(argv[2], argv + 3);
    std::fprintf(stderr, "usage: %s SOCKET [exec|child|write-then-exec PROGRAM...] | ptrace PROGRAM... | claim GID PROGRAM...\n",
                 argv[0]);
    return 64;
}
