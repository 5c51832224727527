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
//   client [--keep-group] SOCKET SERVICE_UID idle
//       connects and asks for one ping, prints "served" (else "refused",
//       exit status 1), then stays connected without a word until SIGUSR1,
//       which has it ask for a ping again on the same connection.
//   client [--keep-group] SOCKET SERVICE_UID hold COUNT PERIOD_MS
//       opens COUNT connections one after the other, each served (a ping
//       answered), as COUNT copies of the program would; prints "held COUNT"
//       (else "held N" for the N served before one was refused, exit status
//       1), then pings on every connection each PERIOD_MS (0: never) and
//       waits to be ended.
//   client [--keep-group] SOCKET SERVICE_UID send STEP...
//       sends each request (a step of requests::fromStep), then asks for a
//       ping and the status on the same connection and prints what they
//       say: "sent may-change=1|0|? lease=1|0" ("?" from a helper that does
//       not say), else "refused" (exit status 1); then waits to be ended.
//   client [--keep-group] SOCKET SERVICE_UID steps STEP...
//       sends each request, then a ping on the same connection, and prints
//       "done may-change=1|0|?" once it is answered ("ended" when not); at
//       every SIGUSR1 it does so again; SIGUSR2 sends a request to give the
//       fans back to the system, without waiting for anything.
//   client [--keep-group] SOCKET SERVICE_UID drive RPM
//       drives fan 0 as the application does in Manual (test mode, the fan
//       forced, its target) and prints "driving RPM" once a ping confirms;
//       at every SIGUSR1 it sends all three again with 100 rpm more. A
//       connection the helper ended is reported as "ended".
//   client [--keep-group] SOCKET SERVICE_UID flood COUNT
//       opens COUNT connections one after the other, each writing fan 0's
//       target (4500 rpm) and confirming with a ping, and prints "flooded N"
//       for the N answered; then waits to be ended.
// --keep-group leaves the group effective, as a client that did not set it
// aside would. Exit status 64: usage; 70: the group could not be set aside.
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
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
        std::fprintf(stderr, "usage: %s [--keep-group] SOCKET SERVICE_UID force|wait|idle|hold|send|drive|flood|spawn ...\n",
                     argv[0]);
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
    if (mode == "idle") {
        // Taken by sigwait() alone, in every thread the client starts.
        sigset_t asked;
        sigemptyset(&asked);
        sigaddset(&asked, SIGUSR1);
        ::pthread_sigmask(SIG_BLOCK, &asked, nullptr);
        HelperTestClient client(socket, serviceUid);
        for (;;) {
            const bool served = client.ping().has_value();
            std::puts(served ? "served" : "refused");
            std::fflush(stdout);
            if (!served) return 1;
            int signo = 0;
            ::sigwait(&asked, &signo);
        }
    }
    if (mode == "send") {
        HelperTestClient client(socket, serviceUid);
        for (int i = first + 3; i < argc; ++i) {
            const auto request = requests::fromStep(argv[i]);
            if (!request) {
                std::fprintf(stderr, "%s: unknown step %s\n", argv[0], argv[i]);
                return 64;
            }
            client.send(*request);
        }
        const auto pong = client.answer(requests::ping());
        const auto status = client.status();
        if (!pong || !status) {
            std::puts("refused");
            return 1;
        }
        const char* may = !pong->contains("mayChangeFans") ? "?" : pong->getBool("mayChangeFans") ? "1" : "0";
        std::printf("sent may-change=%s lease=%d\n", may, status->leaseActive ? 1 : 0);
        std::fflush(stdout);
        for (;;) ::pause();
    }
    if (mode == "steps") {
        sigset_t asked;
        sigemptyset(&asked);
        sigaddset(&asked, SIGUSR1);
        sigaddset(&asked, SIGUSR2);
        ::pthread_sigmask(SIG_BLOCK, &asked, nullptr);
        std::vector<zel::ipc::Dictionary> steps;
        for (int i = first + 3; i < argc; ++i) {
            auto request = requests::fromStep(argv[i]);
            if (!request) return 64;
            steps.push_back(std::move(*request));
        }
        HelperTestClient client(socket, serviceUid);
        for (int signo = SIGUSR1;;) {
            if (signo == SIGUSR2) {
                client.send(requests::recoverAutomatic());
            } else {
                for (const auto& step : steps) client.send(step);
                const auto pong = client.answer(requests::ping());
                if (!pong)
                    std::puts("ended");
                else
                    std::printf("done may-change=%s\n", !pong->contains("mayChangeFans") ? "?"
                                                        : pong->getBool("mayChangeFans") ? "1" : "0");
                std::fflush(stdout);
            }
            ::sigwait(&asked, &signo);
        }
    }
    if (mode == "drive" && argc - first == 4) {
        sigset_t asked;
        sigemptyset(&asked);
        sigaddset(&asked, SIGUSR1);
        ::pthread_sigmask(SIG_BLOCK, &asked, nullptr);
        uint64_t rpm = std::strtoull(argv[first + 3], nullptr, 10);
        HelperTestClient client(socket, serviceUid);
        for (;;) {
            client.send(requests::testMode(true));
            client.send(requests::fanMode(0, true));
            client.send(requests::target(0, rpm));
            if (client.ping())
                std::printf("driving %llu\n", static_cast<unsigned long long>(rpm));
            else
                std::puts("ended");
            std::fflush(stdout);
            int signo = 0;
            ::sigwait(&asked, &signo);
            rpm += 100;
        }
    }
    if (mode == "flood" && argc - first == 4) {
        const long count = std::strtol(argv[first + 3], nullptr, 10);
        long answered = 0;
        for (long i = 0; i < count; ++i) {
            HelperTestClient client(socket, serviceUid);
            client.send(requests::target(0, 4500));
            if (client.ping()) ++answered;
        }
        std::printf("flooded %ld\n", answered);
        std::fflush(stdout);
        for (;;) ::pause();
    }
    if (mode == "hold" && argc - first == 5) {
        const long count = std::strtol(argv[first + 3], nullptr, 10);
        const long period = std::strtol(argv[first + 4], nullptr, 10);
        std::vector<std::unique_ptr<HelperTestClient>> held;
        for (long i = 0; i < count; ++i) {
            auto client = std::make_unique<HelperTestClient>(socket, serviceUid);
            if (!client->ping()) break;
            held.push_back(std::move(client));
        }
        std::printf("held %zu\n", held.size());
        std::fflush(stdout);
        if (held.size() != static_cast<size_t>(count)) return 1;
        for (;;) {
            if (period <= 0) {
                ::pause();
                continue;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(period));
            for (auto& client : held) client->send(requests::ping());
        }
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
