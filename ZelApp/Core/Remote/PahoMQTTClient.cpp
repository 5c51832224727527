/*
 * Wraps Paho's asynchronous C client behind RemoteMQTTClient. The constructor builds the URI and
 * creates a handle with no persistence, and it registers static callbacks that get the object back
 * from the context pointer. connect() only starts the handshake. Success or failure arrives later
 * on the library's thread, which updates the atomic state_ and forwards to the owner's Callbacks.
 * If the handle could not be created it stays null: every method then does nothing and connect()
 * returns false. Only makePahoMQTTClient creates the class.
 */
#include "ZelApp/Core/Remote/PahoMQTTClient.h"

#include <MQTTAsync.h>

#include <atomic>
#include <string>

namespace zel {

namespace {

class PahoMQTTClient final : public RemoteMQTTClient {
public:
    PahoMQTTClient(const Settings& settings, Callbacks callbacks)
        : settings_(settings), callbacks_(std::move(callbacks)) {
        const std::string uri = "wss://" + settings_.host + ":" + std::to_string(settings_.port) + settings_.path;
        MQTTAsync_createOptions options = MQTTAsync_createOptions_initializer;
        options.MQTTVersion = MQTTVERSION_3_1_1;
        if (MQTTAsync_createWithOptions(&handle_, uri.c_str(), settings_.clientID.c_str(), MQTTCLIENT_PERSISTENCE_NONE,
                                        nullptr, &options) != MQTTASYNC_SUCCESS) {
            // The handle is set back to null so the destructor skips MQTTAsync_destroy and every
            // later call returns early.
            handle_ = nullptr;
            return;
        }
        // The object's own address is the context for every callback, so it must not move or end
        // while the handle lives. No delivery-complete callback is set.
        MQTTAsync_setCallbacks(handle_, this, &PahoMQTTClient::connectionLost, &PahoMQTTClient::messageArrived, nullptr);
    }

    ~PahoMQTTClient() override {
        if (!handle_) return;
        if (state_ != State::disconnected) {
            MQTTAsync_disconnectOptions options = MQTTAsync_disconnectOptions_initializer;
            // A timeout of zero disconnects without waiting for messages still in flight.
            options.timeout = 0;
            MQTTAsync_disconnect(handle_, &options);
        }
        // No callback runs after this returns.
        MQTTAsync_destroy(&handle_);
    }

    bool connect() override {
        if (!handle_) return false;
        MQTTAsync_SSLOptions ssl = MQTTAsync_SSLOptions_initializer;
        ssl.enableServerCertAuth = 1;
        ssl.verify = 1;  // the certificate must name the broker's host
        const std::string anchor = settings_.extraTrustAnchor ? settings_.extraTrustAnchor->string() : std::string();
        // The trust store is set only for a non-empty anchor path and stays null otherwise.
        if (!anchor.empty()) ssl.trustStore = anchor.c_str();
        MQTTAsync_connectOptions options = MQTTAsync_connectOptions_initializer;
        options.MQTTVersion = MQTTVERSION_3_1_1;
        options.keepAliveInterval = settings_.keepAliveSeconds;
        options.cleansession = settings_.cleanSession ? 1 : 0;
        // Reconnecting is left to the owner, which calls connect on a fresh client after the
        // disconnected callback.
        options.automaticReconnect = 0;
        options.username = settings_.username.c_str();
        options.password = settings_.password.c_str();
        options.ssl = &ssl;
        options.onSuccess = &PahoMQTTClient::connected;
        options.onFailure = &PahoMQTTClient::connectFailed;
        options.context = this;
        // The state is set before the call because the library thread may report success as soon
        // as the connect is issued; setting it afterwards could overwrite connected.
        state_ = State::connecting;
        if (MQTTAsync_connect(handle_, &options) != MQTTASYNC_SUCCESS) {
            state_ = State::disconnected;
            return false;
        }
        return true;
    }

    State state() const override { return state_; }

    void subscribe(const std::string& topic, int qos) override {
        if (!handle_) return;
        MQTTAsync_responseOptions options = MQTTAsync_responseOptions_initializer;
        // No success or failure handler is set, so the result of the subscription is not reported.
        MQTTAsync_subscribe(handle_, topic.c_str(), qos, &options);
    }

    void publish(const std::string& topic, const std::string& text, int qos, bool retained) override {
        if (!handle_) return;
        MQTTAsync_responseOptions options = MQTTAsync_responseOptions_initializer;
        // The text is sent as a length and bytes, so it needs no terminating NUL.
        MQTTAsync_send(handle_, topic.c_str(), static_cast<int>(text.size()), text.data(), qos, retained ? 1 : 0,
                       &options);
    }

    void disconnect() override {
        if (!handle_ || state_ == State::disconnected) return;
        // The state is marked first, so a second disconnect() or the destructor does not
        // disconnect again.
        state_ = State::disconnected;
        MQTTAsync_disconnectOptions options = MQTTAsync_disconnectOptions_initializer;
        options.timeout = 0;
        MQTTAsync_disconnect(handle_, &options);
    }

private:
    // The callbacks below run on the client library's thread.
    static void connected(void* context, MQTTAsync_successData*) {
        auto* self = static_cast<PahoMQTTClient*>(context);
        self->state_ = State::connected;
        if (self->callbacks_.connectAcknowledged) self->callbacks_.connectAcknowledged(0);
    }

    static void connectFailed(void* context, MQTTAsync_failureData* response) {
        auto* self = static_cast<PahoMQTTClient*>(context);
        self->state_ = State::disconnected;
        // If the library gives no response, the code is MQTTASYNC_FAILURE, a negative value, so
        // the owner gets disconnected with "connect failed" and no acknowledgment.
        const int code = response ? response->code : MQTTASYNC_FAILURE;
        // 1 to 5: the broker answered and refused; anything else never reached
        // an answer (network, TLS, certificate or host name).
        if (code >= 1 && code <= 5) {
            if (self->callbacks_.connectAcknowledged) self->callbacks_.connectAcknowledged(code);
            return;
        }
        if (self->callbacks_.disconnected)
            self->callbacks_.disconnected(response && response->message ? std::optional<std::string>(response->message)
                                                                        : std::optional<std::string>("connect failed"));
    }

    static void connectionLost(void* context, char* cause) {
        auto* self = static_cast<PahoMQTTClient*>(context);
        self->state_ = State::disconnected;
        if (self->callbacks_.disconnected)
            self->callbacks_.disconnected(cause ? std::optional<std::string>(cause) : std::nullopt);
    }

    static int messageArrived(void* context, char* topicName, int topicLength, MQTTAsync_message* message) {
        auto* self = static_cast<PahoMQTTClient*>(context);
        Message received;
        // Paho passes a length of zero when the topic is a plain NUL-terminated string.
        received.topic = topicLength > 0 ? std::string(topicName, static_cast<size_t>(topicLength)) : std::string(topicName);
        received.payload.assign(static_cast<const char*>(message->payload), static_cast<size_t>(message->payloadlen));
        received.retained = message->retained != 0;
        // The message and topic belong to the library and are freed here, once their contents are
        // copied and before the callback runs.
        MQTTAsync_freeMessage(&message);
        MQTTAsync_free(topicName);
        if (self->callbacks_.received) self->callbacks_.received(std::move(received));
        // Returning 1 tells Paho the message was taken; 0 would make it deliver the message again.
        return 1;
    }

    Settings settings_;
    Callbacks callbacks_;
    MQTTAsync handle_ = nullptr;
    // It is atomic because the library thread writes it while the owner's thread reads it.
    std::atomic<State> state_{State::disconnected};
};

}  // namespace

std::unique_ptr<RemoteMQTTClient> makePahoMQTTClient(const RemoteMQTTClient::Settings& settings,
                                                     RemoteMQTTClient::Callbacks callbacks) {
    return std::make_unique<PahoMQTTClient>(settings, std::move(callbacks));
}

}  // namespace zel
