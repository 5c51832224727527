#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

    // A connection starts watching once it sends a request `watches` says
    // yes to; from then on it is told every line passed to tell(), in order
    // with its replies, as a system service signals a change to those that
    // subscribed. A watcher that leaves `maxUntaken` told lines unread is
    // closed: it connects again and asks afresh.
    using Watches = std::function<bool(std::string_view line)>;
    void watchWhen(Watches watches) { shared_->watches = std::move(watches); }
    void tell(const std::string& line);
    static constexpr size_t maxUntaken = 64;

    static constexpr size_t kMaxLine = 64 * 1024;

    // Peers running as the simulator's own user or as root.
    static bool ownerOrRoot(const PeerCredentials& peer);

    struct Watcher;

private:
    struct Shared {
        Answer answer;
        std::optional<Bounds> bounds;
        std::map<uid_t, size_t> open;  // connections per user, when bounded
        std::string what;
        LogLine log;
        // Users told about once since they last held fewer than the bound.
        std::map<uid_t, bool> toldFull;
        Watches watches;
        std::vector<std::weak_ptr<Watcher>> watchers;
    };
    std::shared_ptr<Shared> shared_;
    UnixListener listener_;
};

// A request line through `handle` to a reply line: a request that is not
// JSON, or that `handle` throws on, is answered {"ok": false, "error": ...}.
std::string answerJsonLine(std::string_view line, const std::function<Json(const Json&)>& handle);

}  // namespace zel::machine::sim
