#include "Platform/Runtime/SignalSource.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <optional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace zel::rt {

// What a delivery needs. `alive` and `runningOn` are guarded by `mutex`: a
// delivery starts the handler only while the source is alive, and the
// source's destructor waits for a handler that is running on another thread,
// so once it returns the handler is neither running nor ever called again.
struct SignalSource::Registration {
    Executor* executor;
    std::function<void(int)> handler;
    std::mutex mutex;
    std::condition_variable finished;
    bool alive = true;
    std::optional<std::thread::id> runningOn;

    void deliver(int signo) {
        {
            std::lock_guard lock(mutex);
            if (!alive) return;
            runningOn = std::this_thread::get_id();
        }
        struct Finish {
            Registration& r;
            ~Finish() {
                {
                    std::lock_guard lock(r.mutex);
                    r.runningOn.reset();
                }
                r.finished.notify_all();
            }
        } finish{*this};
        handler(signo);
    }

    void retire() {
        std::unique_lock lock(mutex);
        alive = false;
        // From inside the handler itself there is nothing to wait for.
        finished.wait(lock, [this] { return !runningOn || *runningOn == std::this_thread::get_id(); });
    }
};

namespace {

// The classic self-pipe: the async-signal handler only writes the signal
// number; a watcher thread turns it into posts on the registered executors.
int pipeFds[2] = {-1, -1};

void onSignal(int signo) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signo);
    [[maybe_unused]] ssize_t n = write(pipeFds[1], &byte, 1);
    errno = saved;
}

struct Registry {
    std::mutex mutex;
    std::multimap<int, std::shared_ptr<SignalSource::Registration>> bySignal;
    std::map<int, struct sigaction> previous;
    std::once_flag started;

    static Registry& instance() {
        static Registry* registry = new Registry;  // the watcher outlives static destruction
        return *registry;
    }

    void start() {
        std::call_once(started, [this] {
            if (pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("signal pipe could not be created");
            std::thread([this] { watch(); }).detach();
        });
    }

    void watch() {
        for (;;) {
            unsigned char byte = 0;
            const ssize_t n = read(pipeFds[0], &byte, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            const int signo = byte;
            std::lock_guard lock(mutex);
            auto [begin, end] = bySignal.equal_range(signo);
            for (auto it = begin; it != end; ++it) {
                auto reg = it->second;
                reg->executor->post([reg, signo] { reg->deliver(signo); });
            }
        }
    }
};

}  // namespace

SignalSource::SignalSource(Executor& executor, std::vector<int> signals, std::function<void(int)> handler)
    : signals_(std::move(signals)) {
    auto& registry = Registry::instance();
    registry.start();
    registration_ = std::make_shared<Registration>();
    registration_->executor = &executor;
    registration_->handler = std::move(handler);
    std::lock_guard lock(registry.mutex);
    for (int signo : signals_) {
        if (!registry.previous.count(signo)) {
            struct sigaction action {};
            action.sa_handler = onSignal;
            sigemptyset(&action.sa_mask);
            action.sa_flags = SA_RESTART;
            struct sigaction old {};
            if (sigaction(signo, &action, &old) != 0) throw std::invalid_argument("signal cannot be watched");
            registry.previous[signo] = old;
        }
        registry.bySignal.emplace(signo, registration_);
    }
}

SignalSource::~SignalSource() {
    registration_->retire();
    auto& registry = Registry::instance();
    std::lock_guard lock(registry.mutex);
    for (int signo : signals_) {
        auto [begin, end] = registry.bySignal.equal_range(signo);
        for (auto it = begin; it != end; ++it) {
            if (it->second == registration_) {
                registry.bySignal.erase(it);
                break;
            }
        }
        if (!registry.bySignal.count(signo)) {
            auto prev = registry.previous.find(signo);
            if (prev != registry.previous.end()) {
                sigaction(signo, &prev->second, nullptr);
                registry.previous.erase(prev);
            }
        }
    }
}

}  // namespace zel::rt
