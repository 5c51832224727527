#pragma once

#include <memory>

#include "ZelApp/Core/Remote/RemoteMQTTClient.h"

namespace zel {

// MQTT 3.1.1 over wss:// with the asynchronous Paho C client (its TLS
// build): the broker's certificate and host name are verified, the session
// is clean, keep-alive is as set, and the client never reconnects by itself.
std::unique_ptr<RemoteMQTTClient> makePahoMQTTClient(const RemoteMQTTClient::Settings& settings,
                                                     RemoteMQTTClient::Callbacks callbacks);

}  // namespace zel
