#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Runtime/Clock.h"
#include "ZelCore/Sensors/SensorCategory.h"

// The store's values as the views hold them (rows, samples, the property
// observed, a subscription), apart from the store itself, so that a view's
// header names the store by a declaration alone. The store calls them
// Store::SensorRow, Store::Sample and so on.
namespace zel {

class Store;

struct StoreSensorRow {
    std::string id;
    std::string name;
    SensorCategory::Group group;
    double temp = 0;
    double max = 0;
    bool operator==(const StoreSensorRow&) const = default;
};
struct StoreGroupSummary {
    SensorCategory::Group group;
    double hottest = 0;
    int64_t count = 0;
    bool operator==(const StoreGroupSummary&) const = default;
};
struct StoreSample {
    int64_t id = 0;
    rt::WallTime date;
    double cpu = 0;
    double hottest = 0;
    std::vector<int64_t> fanRPM;
    bool operator==(const StoreSample&) const = default;
};
struct StoreDiagnosticRow {
    std::string title;
    std::string text;
    bool good = false;
    std::string symbol;
    // Drawn from the live readings (not a fact the machine told once), so
    // no verdict while the machine does not answer.
    bool ofLiveReadings = false;
    bool operator==(const StoreDiagnosticRow&) const = default;
};

enum class StoreProperty {
    settingsRevision,
    revision,
    history,
    coolingDraft,
    coolingBaseline,
    coolingDraftRevision,
    coolingDraftName,
    showSetup,
    helperOperations,
    lastSampleNumber,
    helperUpgradePending,
    sensors,
    groups,
};
using StoreObserver = std::function<void(StoreProperty)>;

// Unsubscribes when destroyed.
class StoreSubscription {
public:
    StoreSubscription() = default;
    StoreSubscription(StoreSubscription&&) noexcept = default;
    StoreSubscription& operator=(StoreSubscription&&) noexcept = default;
    ~StoreSubscription();
    void cancel();

private:
    friend class Store;
    StoreSubscription(std::weak_ptr<std::vector<std::pair<uint64_t, StoreObserver>>> list, uint64_t id)
        : list_(std::move(list)), id_(id) {}
    std::weak_ptr<std::vector<std::pair<uint64_t, StoreObserver>>> list_;
    uint64_t id_ = 0;
};

}  // namespace zel
