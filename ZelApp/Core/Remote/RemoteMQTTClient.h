#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zel {

// The agent's MQTT 3.1.1 connection to the broker the service names, over
// a secure WebSocket. Callbacks come on the client's own thread; the agent
// moves them to the main loop.
class RemoteMQTTClient {
public:
    enum class State { disconnected, connecting, connected };

    struct Settings {
        std::string host{};
        uint16_t port = 443;
        std::string path{};  // the WebSocket request path
        std::string clientID{};
        std::string username{};
        std::string password{};
        int keepAliveSeconds = 20;
        bool cleanSession = true;
        // One more authority trusted beside the system's (ZEL_SERVICE_CA_FILE).
        std::optional<std::filesystem::path> extraTrustAnchor{};
    };

    struct Message {
        std::string topic{};
        std::string payload{};  // bytes
        bool retained = false;
    };

    struct Callbacks {
        // The broker's answer to the connect: 0 accepted, else its refusal code.
        std::function<void(int returnCode)> connectAcknowledged;
        std::function<void(std::optional<std::string> error)> disconnected;
        std::function<void(Message message)> received;
    };

    virtual ~RemoteMQTTClient() = default;
    // Whether the connection attempt could be started.
    virtual bool connect() = 0;
    virtual State state() const = 0;
    virtual void subscribe(const std::string& topic, int qos) = 0;
    virtual void publish(const std::string& topic, const std::string& text, int qos, bool retained) = 0;
    virtual void disconnect() = 0;
};

using RemoteMQTTClientFactory =
    std::function<std::unique_ptr<RemoteMQTTClient>(const RemoteMQTTClient::Settings&, RemoteMQTTClient::Callbacks)>;

}  // namespace zel
