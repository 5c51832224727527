#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/io_context.hpp>

#include "MachineSim/Service/PeerCredentials.h"
#include "MachineSim/Service/UnixListener.h"
#include "Platform/Foundation/Json.h"

namespace zel::machine::sim {

using LogLine = std::function<void(const std::string&)>;

// A socket served one request line in, one reply line out, in order, any
// number per connection. `admit` judges each peer once at connect (a refused
// peer is logged and its connection closed); `answer` turns a request line
// (without its newline) into a reply line and must not throw.
class JsonLineService {
public:
    using Admit = std::function<bool(const PeerCredentials&)>;
    using Answer = std::function<std::string(std::string_view line, const PeerCredentials& peer)>;

    // What a socket every account may reach lets each account hold, so that
    // none can use up the machine's descriptors and keep others unanswered.
    struct Bounds {
        // Connections open at once per peer user; one more is closed unread.
        size_t perUser = 16;
        // A connection with no request for this long is closed; the clients
        // that keep one open connect again when they next ask.
        std::chrono::milliseconds idle{10000};
    };

    JsonLineService(asio::io_context& context, ListenPath path, mode_t mode, std::string what, Admit admit,
                    Answer answer, LogLine log, std::optional<Bounds> bounds = std::nullopt);

    const std::string& path() const { return listener_.path(); }

    static constexpr size_t kMaxLine = 64 * 1024;

    // Peers running as the simulator's own user or as root.
    static bool ownerOrRoot(const PeerCredentials& peer);

private:
    struct Shared {
        Answer answer;
        std::optional<Bounds> bounds;
        std::map<uid_t, size_t> open;  // connections per user, when bounded
        std::string what;
        LogLine log;
        // Users told about once since they last held fewer than the bound.
        std::map<uid_t, bool> toldFull;
    };
    std::shared_ptr<Shared> shared_;
    UnixListener listener_;
};

// A request line through `handle` to a reply line: a request that is not
// JSON, or that `handle` throws on, is answered {"ok": false, "error": ...}.
std::string answerJsonLine(std::string_view line, const std::function<Json(const Json&)>& handle);

}  // namespace zel::machine::sim
