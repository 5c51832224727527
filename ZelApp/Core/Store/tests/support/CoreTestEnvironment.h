#pragma once

// Shared by the application-core tests: a model over doubles (an SMC in
// memory with two fans, scripted sensor reads, a recording helper, fake
// system services) on the virtual-time loop, and a store around it.

#include <atomic>
#include <condition_variable>
#include <thread>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <algorithm>
#include <vector>

#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Runtime/VirtualLoop.h"
#include "Platform/System/FakeSystemServices.h"
#include "Platform/Testing/TempFolder.h"
#include "ZelApp/Core/Store/AppModel.h"
#include "ZelApp/Core/Store/Store.h"
#include "ZelCore/Fans/tests/FanTestMachine.h"

namespace zel::testing {

// The helper as the application sees it: every request recorded, pings
// answered with `version` (none: no answer).
class FakeAppHelper final : public AppHelper {
public:
    struct Shared {
        std::mutex mutex;
        std::vector<std::string> calls;
        std::optional<uint64_t> version = 4;
        // What the pings say of this user's right to change the fans, and
        // whether the helper knows the machine yet.
        bool mayChangeFans = true;
        bool machineKnown = true;
        std::function<void()> onInterrupted;
        // Status requests: answered on `loop` after `statusDelay` seconds by
        // `status` (given the lease asked for), or not at all (none, or a
        // delay past the request's time-out) when it then times out.
        rt::Executor* loop = nullptr;
        double statusDelay = 0;
        std::function<std::optional<HelperControlStatus>(std::optional<int64_t> lease)> status;
    };
    explicit FakeAppHelper(std::shared_ptr<Shared> shared) : s_(std::move(shared)) {}

    void setFanRPM(int64_t rpm, int64_t fan, bool target) override {
        record("F" + std::to_string(fan) + (target ? "Tg " : "Mn ") + std::to_string(rpm));
    }
    void setT2Mode(bool on, int64_t fan, bool) override { record("mode " + std::to_string(fan) + (on ? " on" : " off")); }
    void setTestMode(bool on) override { record(on ? "test on" : "test off"); }
    void setForcedModes(std::vector<bool> flags) override {
        std::string bits;
        for (bool on : flags) bits += on ? '1' : '0';
        record("forced " + bits);
    }
    void releaseRemoteLease() override { record("release"); }
    void recoverAutomatic() override { record("recover"); }
    std::optional<HelperControlStatus> controlStatusNow(double) override { return std::nullopt; }
    std::optional<uint64_t> ping(double) override {
        record("ping");
        std::lock_guard lock(s_->mutex);
        return s_->version;
    }
    HelperFanAccess fanAccess() const override {
        std::lock_guard lock(s_->mutex);
        return {s_->mayChangeFans, s_->machineKnown};
    }
    void disconnect() override { record("disconnect"); }
    void setDebugOutput(bool on) override { record(on ? "debug on" : "debug off"); }
    void setOnInterrupted(std::function<void()> callback) override {
        std::lock_guard lock(s_->mutex);
        s_->onInterrupted = std::move(callback);
    }
    rt::Task<std::optional<HelperControlStatus>> controlStatus(std::optional<int64_t> lease, double timeout) override {
        // Only the shared state is touched after the wait: the fake may be
        // gone by then.
        auto shared = s_;
        record(lease ? "status lease " + std::to_string(*lease) : "status");
        const double delay = shared->statusDelay;
        if (!shared->loop) co_return std::nullopt;
        co_await rt::pause(*shared->loop, rt::fromSeconds(std::min(delay, timeout)));
        if (delay > timeout || !shared->status) {
            co_return std::nullopt;
        }
        co_return shared->status(lease);
    }

private:
    void record(std::string call) {
        std::lock_guard lock(s_->mutex);
        s_->calls.push_back(std::move(call));
    }
    std::shared_ptr<Shared> s_;
};

// Counts the calls into the machine (SMC calls, system-service requests)
// by the thread that made them: the main loop's thread must make none.
struct MachineCallWatch {
    std::atomic<std::thread::id> watched{std::this_thread::get_id()};
    std::atomic<int> onWatched{0};
    std::atomic<int> elsewhere{0};

    void note() { ++(std::this_thread::get_id() == watched.load() ? onWatched : elsewhere); }
    // From now on, on this thread.
    void restart() {
        watched = std::this_thread::get_id();
        onWatched = 0;
        elsewhere = 0;
    }
};

class WatchedSMCTransport final : public SMCTransport {
public:
    WatchedSMCTransport(std::unique_ptr<SMCTransport> inner, std::shared_ptr<MachineCallWatch> watch)
        : inner_(std::move(inner)), watch_(std::move(watch)) {}
    int32_t call(const SMCBlock& input, SMCBlock& output) override {
        watch_->note();
        return inner_->call(input, output);
    }
    void close() override { inner_->close(); }

private:
    std::unique_ptr<SMCTransport> inner_;
    std::shared_ptr<MachineCallWatch> watch_;
};

class WatchedSystemServices final : public platform::SystemServices {
public:
    WatchedSystemServices(std::shared_ptr<platform::SystemServices> inner, std::shared_ptr<MachineCallWatch> watch)
        : inner_(std::move(inner)), watch_(std::move(watch)) {}
    std::optional<std::string> sysctlBytes(std::string_view name) override { return (note(), inner_->sysctlBytes(name)); }
    std::optional<int32_t> sysctlInt32(std::string_view name) override { return (note(), inner_->sysctlInt32(name)); }
    std::optional<int64_t> sysctlInt64(std::string_view name) override { return (note(), inner_->sysctlInt64(name)); }
    std::optional<platform::TimeValue> sysctlTimeValue(std::string_view name) override {
        return (note(), inner_->sysctlTimeValue(name));
    }
    std::optional<Json> registryProperty(std::string_view serviceClass, std::string_view property) override {
        return (note(), inner_->registryProperty(serviceClass, property));
    }
    std::optional<std::vector<Json>> powerSources() override { return (note(), inner_->powerSources()); }
    std::optional<std::vector<platform::ThermalService>> thermalServices() override {
        return (note(), inner_->thermalServices());
    }
    int thermalState() override { return (note(), inner_->thermalState()); }
    uint64_t unansweredQuestions() const override { return inner_->unansweredQuestions(); }
    void close() override { inner_->close(); }

private:
    void note() { watch_->note(); }
    std::shared_ptr<platform::SystemServices> inner_;
    std::shared_ptr<MachineCallWatch> watch_;
};

// Sensor reads the test scripts: each read returns the catalogue and the
// temperatures set now; a held read waits until released.
class ScriptedSensors {
public:
    SensorCatalog catalog;
    std::map<std::string, double, std::less<>> temps;

    SensorSampler::ReadFunction function() {
        return [this](SensorCatalog, bool rebuild) {
            std::unique_lock lock(mutex_);
            ++reads_;
            rebuilds_.push_back(rebuild);
            cv_.wait(lock, [this] { return !held_; });
            return SensorSampler::Snapshot{catalog, temps};
        };
    }
    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        cv_.notify_all();
    }
    int reads() {
        std::lock_guard lock(mutex_);
        return reads_;
    }
    std::vector<bool> rebuilds() {
        std::lock_guard lock(mutex_);
        return rebuilds_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool held_ = false;
    int reads_ = 0;
    std::vector<bool> rebuilds_;
};

inline Sensor sensor(std::string key, std::string name, SensorCategory category) {
    return Sensor{std::move(key), std::move(name), category};
}

// An SMC that gives no answer at all while `answering` is off, as a stopped
// machine does.
class SilentWhileStopped final : public SMCTransport {
public:
    SilentWhileStopped(std::unique_ptr<SMCTransport> inner, std::shared_ptr<std::atomic<bool>> answering)
        : inner_(std::move(inner)), answering_(std::move(answering)) {}
    int32_t call(const SMCBlock& input, SMCBlock& output) override {
        return *answering_ ? inner_->call(input, output) : SMCStatus::timeout;
    }

private:
    std::unique_ptr<SMCTransport> inner_;
    std::shared_ptr<std::atomic<bool>> answering_;
};

struct CoreTestEnvironment {
    rt::VirtualLoop loop;
    TempFolder folder{"zel-app-core-"};
    std::shared_ptr<UserDefaults> defaults =
        std::make_shared<UserDefaults>("com.brennick.Zel", folder.path(), [](std::string_view) {});
    std::unique_ptr<AppSettings> settings;
    std::shared_ptr<platform::FakeSystemServices> system = std::make_shared<platform::FakeSystemServices>();
    FanMachine fans;
    std::shared_ptr<FakeAppHelper::Shared> helper = std::make_shared<FakeAppHelper::Shared>();
    ScriptedSensors sensors;
    HardwareInfo hardware;
    // Where the model's alerts go; absent: nowhere (the shared manager is
    // never configured in these tests).
    NotificationManager* notifications = nullptr;
    // Where the model logs; absent: the shared log.
    DiagnosticLog* log = nullptr;
    // Every call the model makes into the SMC and the system services.
    std::shared_ptr<MachineCallWatch> machineCalls = std::make_shared<MachineCallWatch>();

    // floatKeys: fans that take a float target, as on the newer machines.
    explicit CoreTestEnvironment(bool floatKeys = true)
        : fans(floatKeys, false, {{1200, 6000, 1500}, {1300, 6500, 1700}}) {
        helper->loop = &loop;
        hardware.modelIdentifier = "Mac14,2";
        hardware.isAppleSilicon = true;
        hardware.hasInternalBattery = true;
    }

    // Settings are made before the model, so tests can store values first.
    AppSettings& appSettings() {
        if (!settings) settings = std::make_unique<AppSettings>(defaults);
        return *settings;
    }

    // On the virtual-time loop, unless a test runs on another (Qt's).
    std::unique_ptr<AppModel> makeModel(rt::Executor* mainLoop = nullptr) {
        return std::make_unique<AppModel>(environment(mainLoop));
    }
    AppModelEnvironment environment(rt::Executor* mainLoop = nullptr) {
        AppModelEnvironment env;
        env.mainLoop = mainLoop ? mainLoop : &loop;
        env.settings = &appSettings();
        env.hardware = hardware;
        env.system = std::make_shared<WatchedSystemServices>(system, machineCalls);
        env.smc = std::make_shared<SMC>(std::make_unique<WatchedSMCTransport>(fans.fake().transport(), machineCalls));
        env.helper = std::make_unique<FakeAppHelper>(helper);
        env.read = sensors.function();
        env.logTool.path = (folder.path() / "no-log-tool").string();
        env.notifications = notifications;
        env.log = log;
        return env;
    }

    std::vector<std::string> helperCalls() {
        std::lock_guard lock(helper->mutex);
        return helper->calls;
    }
    void clearHelperCalls() {
        std::lock_guard lock(helper->mutex);
        helper->calls.clear();
    }
    void interruptHelper() {
        std::function<void()> callback;
        {
            std::lock_guard lock(helper->mutex);
            callback = helper->onInterrupted;
        }
        if (callback) callback();
    }
};

}  // namespace zel::testing
