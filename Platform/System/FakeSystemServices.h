/*
 * Implements SystemServices from in-memory tables that tests fill through the set methods; each
 * read looks its key up and returns a copy, or absent when the key was never set. One mutex guards
 * every table and the read counter, so a test thread may set values while code under test reads
 * them from other threads. The power and thermal lists are stored whole as optionals, so a test
 * can choose between absent (no snapshot) and an empty list. providingPowerSourceType is
 * inherited, so it works from whatever setPowerSources stored.
 */
#pragma once

#include <map>
#include <mutex>

#include "Platform/Foundation/Json.h"
#include "Platform/System/SystemServices.h"

namespace zel::platform {

// System services from tables a test fills in. Anything not set reads as absent.
class FakeSystemServices final : public SystemServices {
public:
    void setSysctl(std::string name, std::string bytes) { lock([&] { strings_[std::move(name)] = std::move(bytes); }); }
    void setSysctl(std::string name, int32_t v) { lock([&] { int32s_[std::move(name)] = v; }); }
    void setSysctl64(std::string name, int64_t v) { lock([&] { int64s_[std::move(name)] = v; }); }
    void setSysctl(std::string name, TimeValue v) { lock([&] { times_[std::move(name)] = v; }); }
    // Keyed by the (class, property) pair, so the same property name under two classes gives two
    // entries; setting a pair again replaces its value.
    void setRegistry(std::string serviceClass, std::string property, Json value) {
        lock([&] { registry_[{std::move(serviceClass), std::move(property)}] = std::move(value); });
    }
    void setPowerSources(std::optional<std::vector<Json>> sources) { lock([&] { power_ = std::move(sources); }); }
    void setThermalServices(std::optional<std::vector<ThermalService>> services) {
        lock([&] { thermal_ = std::move(services); });
    }
    void setThermalState(int state) { lock([&] { thermalState_ = state; }); }
    // Counts thermalServices calls, so a test can check how often the code under test read the
    // sensor list.
    int thermalServiceReads() const {
        std::lock_guard l(mutex_);
        return thermalReads_;
    }

    std::optional<std::string> sysctlBytes(std::string_view name) override { return find(strings_, name); }
    std::optional<int32_t> sysctlInt32(std::string_view name) override { return find(int32s_, name); }
    std::optional<int64_t> sysctlInt64(std::string_view name) override { return find(int64s_, name); }
    std::optional<TimeValue> sysctlTimeValue(std::string_view name) override { return find(times_, name); }
    std::optional<Json> registryProperty(std::string_view serviceClass, std::string_view property) override {
        std::lock_guard l(mutex_);
        auto it = registry_.find({std::string(serviceClass), std::string(property)});
        if (it == registry_.end()) return std::nullopt;
        return it->second;
    }
    std::optional<std::vector<Json>> powerSources() override {
        std::lock_guard l(mutex_);
        return power_;
    }
    std::optional<std::vector<ThermalService>> thermalServices() override {
        std::lock_guard l(mutex_);
        ++thermalReads_;
        return thermal_;
    }
    int thermalState() override {
        std::lock_guard l(mutex_);
        return thermalState_;
    }

private:
    // Runs f with the mutex held and is used by every setter; f must not call another locking
    // member, because the mutex is not recursive.
    template <class F>
    void lock(F&& f) {
        std::lock_guard l(mutex_);
        f();
    }
    // Shared lookup for the four sysctl tables; it builds a std::string key from the view because
    // these maps have no transparent comparator and only find by std::string.
    template <class M>
    auto find(const M& m, std::string_view name) -> std::optional<typename M::mapped_type> {
        std::lock_guard l(mutex_);
        auto it = m.find(std::string(name));
        if (it == m.end()) return std::nullopt;
        return it->second;
    }

    // Mutable so that the const thermalServiceReads can lock it.
    mutable std::mutex mutex_;
    std::map<std::string, std::string> strings_;
    std::map<std::string, int32_t> int32s_;
    std::map<std::string, int64_t> int64s_;
    std::map<std::string, TimeValue> times_;
    std::map<std::pair<std::string, std::string>, Json> registry_;
    std::optional<std::vector<Json>> power_;
    std::optional<std::vector<ThermalService>> thermal_;
    int thermalState_ = 0;
    int thermalReads_ = 0;
};

}  // namespace zel::platform
