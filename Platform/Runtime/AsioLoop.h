#pragma once

#include <atomic>
#include <memory>
#include <thread>

#include "Platform/Runtime/MainLoop.h"

namespace asio {
class io_context;
}

namespace zel::rt {

// The main loop of the helper and the headless tools: an Asio io_context run
// on one thread. Other Asio objects (sockets, signal sets) may share context().
class AsioLoop final : public MainLoop {
public:
    explicit AsioLoop(const Clocks& clocks = Clocks::system());
    ~AsioLoop() override;

    void post(Closure fn) override;
    TimerHandle postAt(Duration deadline, Closure fn) override;
    bool isCurrent() const override;
    const Clocks& clocks() const override { return clocks_; }

    void run() override;
    void stop() override;

    asio::io_context& context();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    const Clocks& clocks_;
};

}  // namespace zel::rt
