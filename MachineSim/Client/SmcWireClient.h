#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace zel::machine::sim {

// A bare SMC-service connection: sends one 80-byte block and reads one back.
// For tests and benchmarks of the service itself; the programs use SMCKit.
class SmcWireClient {
public:
    using Block = std::array<uint8_t, 80>;

    // Throws ConnectionError (ControlClient.h) when nobody answers at the path.
    explicit SmcWireClient(const std::string& socketPath);
    ~SmcWireClient();
    SmcWireClient(const SmcWireClient&) = delete;
    SmcWireClient& operator=(const SmcWireClient&) = delete;

    // Throws ConnectionError when the service breaks off.
    Block call(const Block& in);

private:
    int fd_ = -1;
};

// Connected Unix stream socket, or -1 with errno set.
int connectUnixSocket(const std::string& path);
// Sends every byte; throws ConnectionError naming `what` when the peer is gone.
void sendAll(int fd, const void* data, size_t size, const char* what);

}  // namespace zel::machine::sim
