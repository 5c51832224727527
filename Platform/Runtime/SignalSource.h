#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "Platform/Runtime/Executor.h"

namespace zel::rt {

// Delivers POSIX signals as ordinary closures on an executor. While a source
// exists for a signal, the signal no longer takes its default action; the
// previous disposition comes back when the last source for it goes away.
// The executor must outlive the source. Once the destructor has returned the
// handler is not running and is never called again; destroyed on another
// thread while the handler runs, the destructor waits for it to return.
class SignalSource {
public:
    SignalSource(Executor& executor, std::vector<int> signals, std::function<void(int)> handler);
    ~SignalSource();

    SignalSource(const SignalSource&) = delete;
    SignalSource& operator=(const SignalSource&) = delete;

    const std::vector<int>& signals() const { return signals_; }

    struct Registration;

private:
    std::vector<int> signals_;
    std::shared_ptr<Registration> registration_;
};

}  // namespace zel::rt
