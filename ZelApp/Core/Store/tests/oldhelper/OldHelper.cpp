// A helper of an older protocol version, for the upgrade tests: it serves
// the helper's socket, answers a ping with version 3 and a status with every
// fan automatic, and does nothing else. A service manager stops it with
// SIGTERM like the real one.
#include <cstdlib>

#include "HelperCore/HelperRequest.h"
#include "HelperShared/HelperProtocol.h"
#include "Platform/IPC/Listener.h"
#include "Platform/Runtime/AsioLoop.h"

using namespace zel;

int main() {
    constexpr uint64_t oldVersion = 3;
    rt::AsioLoop loop;
    std::vector<ipc::ServerConnection> clients;
    ipc::Listener listener(loop, ipc::serviceSocketPath(HelperProtocol::machServiceName), [&](ipc::ServerConnection c) {
        c.setMessageHandler([c](ipc::Message message) mutable {
            auto reply = message.createReply();
            if (!reply) return;
            const auto& request = message.dictionary();
            std::optional<ipc::Dictionary> body;
            if (request.contains(HelperProtocol::Key::ping)) {
                body = HelperReply::ping(oldVersion, true).dictionary();
            } else if (request.contains(HelperProtocol::Key::controlStatus)) {
                HelperControlStatus status;
                status.version = oldVersion;
                status.fans = {{0, 0.0, {}, {}}, {1, 0.0, {}, {}}};
                body = HelperReply::status(status).dictionary();
            }
            if (!body) return;
            reply->dictionary = *body;
            c.send(*reply);
        });
        c.setErrorHandler([](const ipc::ConnectionError&) {});
        c.resume();
        clients.push_back(c);
    });
    loop.run();
    return EXIT_SUCCESS;
}
