#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace asio {
class io_context;
}

namespace zel {

// Who is at the machine, as a source the helper can believe says it. ask()
// never waits: each answer comes later, on the helper's queue, through the
// handler; a source that stays silent or cannot be believed calls nothing,
// so the helper goes on with the last answer it had.
class ConsoleUserSource {
public:
    // The console user, or nobody (absent).
    using Answered = std::function<void(std::optional<uid_t>)>;
    // One line saying why the machine is not believed.
    using Distrusted = std::function<void(const std::string&)>;

    virtual ~ConsoleUserSource() = default;
    // Asks again, unless a question is still out.
    virtual void ask() = 0;
};

// The machine's platform service over one kept connection, made and used on
// `context` without blocking it. A connection is used only while the machine
// folder and the peer pass machine::machineDistrustReason(); one that stays
// silent for `patience` is dropped and made again at the next question, as is
// one the machine closed. Each question also asks the machine to tell every
// change of the user at the machine on that connection as it happens: such a
// change is answered at once, the question staying the check that the
// connection lives.
class MachineConsoleUser final : public ConsoleUserSource {
public:
    MachineConsoleUser(asio::io_context& context, std::string socketPath, Answered answered, Distrusted distrusted,
                       std::chrono::milliseconds patience = std::chrono::seconds(3));
    ~MachineConsoleUser() override;

    void ask() override;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// A source that answers at once, every time, with the same user.
class FixedConsoleUser final : public ConsoleUserSource {
public:
    FixedConsoleUser(std::optional<uid_t> user, Answered answered) : user_(user), answered_(std::move(answered)) {}
    void ask() override { answered_(user_); }

private:
    std::optional<uid_t> user_;
    Answered answered_;
};

}  // namespace zel
