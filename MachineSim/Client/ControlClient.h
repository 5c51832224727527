#pragma once

#include <stdexcept>
#include <string>

#include "Platform/Foundation/Json.h"

namespace zel::machine::sim {

// The simulator could not be reached or broke off the conversation.
class ConnectionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The operator's side of the control socket: one request, one reply, in order.
class ControlClient {
public:
    // Throws ConnectionError when nobody answers at the path.
    explicit ControlClient(const std::string& socketPath);
    ~ControlClient();
    ControlClient(const ControlClient&) = delete;
    ControlClient& operator=(const ControlClient&) = delete;

    // The reply as sent, {"ok": false, ...} included; throws ConnectionError.
    Json request(const Json& command);

    // `<directory>/machine-control.sock`.
    static std::string socketPath(const std::string& machineDirectory);

private:
    int fd_ = -1;
    std::string buffer_;
};

}  // namespace zel::machine::sim
