// The helper's allowed client in the tests of client admission: installed
// set-group-ID to the client group, it starts as the application does, by
// moving that group out of its effective set.
//
//   client [--keep-group] SOCKET SERVICE_UID force
//       takes both fans out of automatic control and confirms with a ping:
//       prints "forced" and waits to be ended (the helper hands the fans
//       back then), else prints "refused" (exit status 1).
//   client [--keep-group] SOCKET SERVICE_UID wait
//       never touches the helper: prints "ready" and waits to be ended.
//   client [--keep-group] SOCKET SERVICE_UID spawn PROGRAM [ARG...]
//       runs PROGRAM as the application runs the programs it starts (its
//       sound player, its log tool) and exits with its status; ended with
//       SIGTERM, it ends PROGRAM first, so that nothing outlives the test.
// --keep-group leaves the group effective, as a client that did not set it
// aside would. Exit status 64: usage; 70: the group could not be set aside.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Platform/IPC/ClientConnection.h"
#include "ZelHelper/testing/HelperTestClient.h"

extern char** environ;

namespace {

volatile sig_atomic_t spawned = -1;

void endSpawned(int) {
    if (spawned > 0) ::kill(spawned, SIGTERM);
    ::_exit(128 + SIGTERM);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace zel::helper::testing;
    int first = 1;
    const bool keepGroup = argc > 1 && std::strcmp(argv[1], "--keep-group") == 0;
    if (keepGroup) ++first;
    if (!keepGroup && !zel::ipc::confineInstalledGroup()) return 70;
    if (argc - first < 3) {
        std::fprintf(stderr, "usage: %s [--keep-group] SOCKET SERVICE_UID force|wait|spawn ...\n", argv[0]);
        return 64;
    }
    const std::string socket = argv[first];
    const auto serviceUid = static_cast<uid_t>(std::strtoul(argv[first + 1], nullptr, 10));
    const std::string mode = argv[first + 2];

    if (mode == "force") {
        HelperTestClient client(socket, serviceUid);
        client.send(requests::testMode(true));
        client.send(requests::fanMode(0, true));
        client.send(requests::fanMode(1, true));
        if (!client.ping()) {
            std::puts("refused");
            return 1;
        }
        std::puts("forced");
        std::fflush(stdout);
        for (;;) ::pause();
    }
    if (mode == "wait") {
        std::puts("ready");
        std::fflush(stdout);
        for (;;) ::pause();
    }
    if (mode == "spawn" && argc - first > 3) {
        // SIGTERM waits until the child's id is known; the child starts
        // with it unblocked.
        sigset_t term, none;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        sigemptyset(&none);
        ::sigprocmask(SIG_BLOCK, &term, nullptr);
        struct sigaction action{};
        action.sa_handler = endSpawned;
        ::sigaction(SIGTERM, &action, nullptr);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
        pid_t child = -1;
        const int rc = ::posix_spawn(&child, argv[first + 3], nullptr, &attributes, argv + first + 3, environ);
        posix_spawnattr_destroy(&attributes);
        if (rc != 0) return 127;
        spawned = child;
        ::sigprocmask(SIG_UNBLOCK, &term, nullptr);
        int status = 0;
        while (::waitpid(child, &status, 0) < 0) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::fprintf(stderr, "%s: unknown mode %s\n", argv[0], mode.c_str());
    return 64;
}
