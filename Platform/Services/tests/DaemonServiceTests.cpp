#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <future>
#include <thread>

#include "Platform/Foundation/FileDescriptor.h"
#include "Platform/Services/MachineDaemonService.h"

using namespace zel::platform;
using namespace std::chrono_literals;

namespace {

// A service manager's socket that takes connections into its queue and
// never reads them, as a stopped machine's does.
zel::FileDescriptor listening(const std::string& path) {
    zel::FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    std::filesystem::remove(path);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd.get(), 8) != 0)
        ADD_FAILURE() << "cannot listen on " << path;
    return fd;
}

}  // namespace

TEST(MachineDaemonService, WithoutAServiceManagerTheDaemonIsNotFoundAndCannotBeRegistered) {
    MachineDaemonService daemon("com.brennick.Zel.Helper.plist", "/tmp/zel-no-such-machine/service-manager.sock");
    EXPECT_EQ(daemon.status(), DaemonStatus::notFound);
    for (auto call : {&MachineDaemonService::registerService, &MachineDaemonService::unregister}) {
        try {
            (daemon.*call)();
            ADD_FAILURE() << "succeeded without a service manager";
        } catch (const DaemonServiceError& e) {
            EXPECT_EQ(e.code(), MachineDaemonService::unavailableCode);
            EXPECT_EQ(std::string(e.what()), MachineDaemonService::unavailableDescription);
        }
    }
}

// Silence says nothing of the daemon (no answer), where a manager that knows
// no such daemon answers notFound; status() reads both as notFound, as before.
TEST(MachineDaemonService, SilenceIsNoAnswerWhereAnAnswerOfNotFoundIsOne) {
    const auto path = (std::filesystem::temp_directory_path() / ("zel-sm-" + std::to_string(::getpid()) + ".sock")).string();
    const auto server = listening(path);
    MachineDaemonService daemon("com.brennick.Zel.Helper.plist", path, 200ms);
    EXPECT_EQ(daemon.answeredStatus(), std::nullopt);
    EXPECT_EQ(daemon.status(), DaemonStatus::notFound);
    MachineDaemonService absent("com.brennick.Zel.Helper.plist", "/tmp/zel-no-such-machine/service-manager.sock");
    EXPECT_EQ(absent.answeredStatus(), std::nullopt);

    const auto answeringPath = path + ".answering";
    const auto answeringServer = listening(answeringPath);
    struct Answer {
        std::string reply;
        DaemonStatus expected;
        std::optional<bool> mayChange;  // what it says of this account's right to register
    };
    for (const auto& [reply, expected, mayChange] : std::vector<Answer>{
             {R"({"ok":true,"status":3})", DaemonStatus::notFound, std::nullopt},
             {R"({"ok":false,"error":"unknown"})", DaemonStatus::notFound, std::nullopt},
             {R"({"ok":true,"status":1})", DaemonStatus::enabled, std::nullopt},
             {R"({"ok":true,"status":0,"mayChange":false})", DaemonStatus::notRegistered, false},
             {R"({"ok":true,"status":0,"mayChange":true})", DaemonStatus::notRegistered, true},
             {R"({"ok":true,"status":0,"mayChange":"no"})", DaemonStatus::notRegistered, std::nullopt}}) {
        std::thread answering([&, reply = reply] {
            zel::FileDescriptor peer(::accept(answeringServer.get(), nullptr, nullptr));
            char request[512];
            (void)!::recv(peer.get(), request, sizeof request, 0);
            const std::string line = reply + "\n";
            (void)!::send(peer.get(), line.data(), line.size(), MSG_NOSIGNAL);
        });
        MachineDaemonService answered("com.brennick.Zel.Helper.plist", answeringPath, 10s);
        EXPECT_EQ(answered.mayChangeRegistration(), std::nullopt) << "not asked yet";
        EXPECT_EQ(answered.answeredStatus(), expected) << reply;
        EXPECT_EQ(answered.mayChangeRegistration(), mayChange) << reply;
        answering.join();
    }
    std::filesystem::remove(path);
    std::filesystem::remove(answeringPath);
}

// An owner going away ends a question left unanswered at once, from another
// thread, and nothing is asked after it.
TEST(MachineDaemonService, CloseEndsTheQuestionUnderWay) {
    const auto path = (std::filesystem::temp_directory_path() / ("zel-sm-close-" + std::to_string(::getpid()) + ".sock")).string();
    const auto server = listening(path);
    MachineDaemonService daemon("com.brennick.Zel.Helper.plist", path, std::chrono::minutes(2));
    auto question = std::async(std::launch::async, [&] { return daemon.answeredStatus(); });
    // The question is under way once its connection is there to take.
    zel::FileDescriptor peer(::accept(server.get(), nullptr, nullptr));
    char request[512];
    ASSERT_GT(::recv(peer.get(), request, sizeof request, 0), 0);
    daemon.close();
    // Only a hang fails this: the question's own time limit is four times as long.
    ASSERT_EQ(question.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(question.get(), std::nullopt);
    EXPECT_THROW(daemon.registerService(), DaemonServiceError);
    std::filesystem::remove(path);
}
