#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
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
    // Who sent a signal, as the kernel tells the receiver.
    struct Delivery {
        int signo = 0;
        int code = 0;  // si_code: SI_USER, SI_QUEUE, SI_KERNEL...
        pid_t pid = 0;  // the sender's process, where `code` says a process sent it
        uid_t uid = 0;
        // The process that sent it (kill, sigqueue, tgkill, or a parent's
        // death signal, which names the parent); nothing when the kernel
        // raised it itself (a terminal hang-up, an orphaned stopped group).
        std::optional<pid_t> sender() const;
        // "signal 15 from pid 1234", "signal 1 from the kernel", or the
        // kernel's code where it names neither.
        std::string describe() const;
    };

    SignalSource(Executor& executor, std::vector<int> signals, std::function<void(int)> handler);
    SignalSource(Executor& executor, std::vector<int> signals, std::function<void(const Delivery&)> handler);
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
