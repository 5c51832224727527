#include "Platform/Runtime/SignalSource.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <map>
#include <optional>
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
    std::function<void(const Delivery&)> handler;
    std::mutex mutex;
    std::condition_variable finished;
    bool alive = true;
    std::optional<std::thread::id> runningOn;

    void deliver(const Delivery& delivery) {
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
        handler(delivery);
    }

    void retire() {
        std::unique_lock lock(mutex);
        alive = false;
        // From inside the handler itself there is nothing to wait for.
        finished.wait(lock, [this] { return !runningOn || *runningOn == std::this_thread::get_id(); });
    }
};

namespace {

// The classic self-pipe: the async-signal handler only writes what the
// kernel said of the signal, one record in one write (well under PIPE_BUF,
// so records never interleave); a watcher thread turns each into posts on
// the registered executors.
int pipeFds[2] = {-1, -1};

void onSignal(int signo, siginfo_t* info, void*) {
    const int saved = errno;
    SignalSource::Delivery record;
    record.signo = signo;
    if (info) {
        record.code = info->si_code;
        record.pid = info->si_pid;
        record.uid = info->si_uid;
    }
    [[maybe_unused]] ssize_t n = write(pipeFds[1], &record, sizeof record);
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
            SignalSource::Delivery record;
            const ssize_t n = read(pipeFds[0], &record, sizeof record);
            if (n < 0 && errno == EINTR) continue;
            if (n != static_cast<ssize_t>(sizeof record)) return;
            std::lock_guard lock(mutex);
            auto [begin, end] = bySignal.equal_range(record.signo);
            for (auto it = begin; it != end; ++it) {
                auto reg = it->second;
                reg->executor->post([reg, record] { reg->deliver(record); });
            }
        }
    }
};

}  // namespace

std::optional<pid_t> SignalSource::Delivery::sender() const {
    switch (code) {
    case SI_USER:
    case SI_QUEUE:
    case SI_TKILL:
    case SI_MESGQ:
        return pid;
    default:
        return std::nullopt;
    }
}

std::string SignalSource::Delivery::describe() const {
    std::string text = "signal " + std::to_string(signo);
    if (const auto from = sender()) return text + " from pid " + std::to_string(*from);
    if (code == SI_KERNEL) return text + " from the kernel";
    return text + " (code " + std::to_string(code) + ")";
}

SignalSource::SignalSource(Executor& executor, std::vector<int> signals, std::function<void(int)> handler)
    : SignalSource(executor, std::move(signals),
                   std::function<void(const Delivery&)>([handler = std::move(handler)](const Delivery& delivery) {
                       handler(delivery.signo);
                   })) {}

SignalSource::SignalSource(Executor& executor, std::vector<int> signals, std::function<void(const Delivery&)> handler)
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
            action.sa_sigaction = onSignal;
            sigemptyset(&action.sa_mask);
            action.sa_flags = SA_RESTART | SA_SIGINFO;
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
