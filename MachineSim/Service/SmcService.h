#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <asio/io_context.hpp>

#include "MachineSim/Core/Machine.h"
#include "MachineSim/Service/PeerCredentials.h"
#include "MachineSim/Service/UnixListener.h"

namespace zel::machine::sim {

using LogLine = std::function<void(const std::string&)>;

// The SMC service: per call a client writes one 80-byte block and reads one
// back, any number of calls per connection. Reads are open to everyone;
// writes only to connections whose peer the writer policy allows.
class SmcService {
public:
    SmcService(asio::io_context& context, Machine& machine, ListenPath path, WriterPolicy writers, LogLine log);
    ~SmcService();

    // Starts listening (throws when the path cannot be bound); no-op when running.
    void start();
    // Closes the listener and every open connection and removes the socket:
    // to clients the service is gone.
    void stop();
    bool running() const { return listener_ != nullptr; }
    // An SMC that stops answering: every call that comes in waits,
    // connections are still taken, and once it answers again the calls are
    // carried out in the order they came (a write even for a caller that
    // has gone meanwhile, as a call the system had begun is completed).
    void setStalled(bool stalled);
    bool stalled() const;

    // An allowed writer's write as it came in: the key, when (CLOCK_MONOTONIC
    // seconds) and whether the SMC was not answering then.
    struct WriteArrival {
        std::string key;
        double at = 0;
        bool stalled = false;
    };
    // The last writes that came in, oldest first.
    std::vector<WriteArrival> writes() const;
    const std::string& path() const { return path_.shown; }

    // Connections open at once per peer user; one more is closed unread.
    static constexpr size_t kConnectionsPerUser = 16;
    // Refused writes logged one by one in each window; the rest are counted.
    static constexpr int kRefusalsLogged = 10;
    static constexpr double kRefusalWindowSeconds = 10;
    // Writes remembered, and calls one connection may have waiting while
    // the SMC does not answer (the rest wait unread in its socket).
    static constexpr size_t kWritesTraced = 256;
    static constexpr size_t kCallsHeldPerSession = 64;

    struct Session;
    struct Refusals;
    struct Stall;
    struct WriteTrace;

private:
    asio::io_context& context_;
    Machine& machine_;
    ListenPath path_;
    WriterPolicy writers_;
    std::shared_ptr<Refusals> refusals_;
    std::shared_ptr<Stall> stall_;
    std::shared_ptr<WriteTrace> trace_;
    std::unique_ptr<UnixListener> listener_;
    std::vector<std::weak_ptr<Session>> sessions_;
};

}  // namespace zel::machine::sim
