#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "Platform/Runtime/Executor.h"
#include "Platform/Runtime/SerialQueue.h"
#include "ZelCore/Hardware/HardwareInfo.h"
#include "ZelCore/Sensors/SensorCatalog.h"
#include "ZelCore/Sensors/SensorReader.h"

namespace zel {

// Reads every sensor of the catalogue on its own queue and hands the result
// to the main loop. At most one read is in flight: a sample asked for while
// one runs does nothing. Used from the main loop only.
class SensorSampler {
public:
    struct Snapshot {
        SensorCatalog catalog;  // the one read: as given, or merged after a rebuild
        std::map<std::string, double, std::less<>> temperatures;  // valid readings only, °C

        bool operator==(const Snapshot&) const = default;
    };

    // Called on the sampler's queue with the catalogue and the rebuild flag.
    using ReadFunction = std::function<Snapshot(SensorCatalog catalog, bool rebuildCatalog)>;
    using Completion = std::function<void(Snapshot)>;

    static constexpr const char* queueLabel = "com.brennick.Zel.sensors";

    SensorSampler(rt::Executor& mainLoop, ReadFunction read);
    // The standard read over `reader`, with a copy of `hardware` for rebuilds.
    SensorSampler(rt::Executor& mainLoop, std::shared_ptr<SensorReader> reader, HardwareInfo hardware);
    // Waits for a read in flight to finish; its result is not delivered.
    ~SensorSampler();

    SensorSampler(const SensorSampler&) = delete;
    SensorSampler& operator=(const SensorSampler&) = delete;

    // True when a read was started; false when one was already running (then
    // `completion` is never called for this request). `completion` runs on
    // the main loop. `alsoRead`, when given, runs on the sampler's queue
    // right after the temperatures, so whatever else a sample reads of the
    // machine shares its one-at-a-time discipline and never waits on the
    // main loop; it hands its results over through what it captures.
    bool sample(SensorCatalog catalog, bool rebuildCatalog, Completion completion,
                std::function<void()> alsoRead = {});
    bool isReading() const { return state_->isReading; }
    // Runs `work` on the sampler's queue ahead of any read asked for later,
    // so that what a read needs of the machine is asked on the same queue,
    // one thing at a time; `work` hands its results over itself.
    void prepare(std::function<void()> work) { queue_.async(std::move(work)); }

    // One read: a fresh HID snapshot; a rebuild (merged into `catalog`) when
    // asked or when the catalogue is empty; then every sensor of the
    // catalogue once, in order, keeping the valid readings.
    static Snapshot standardRead(SensorReader& reader, const HardwareInfo& hardware, SensorCatalog catalog,
                                 bool rebuildCatalog);

private:
    // The hand-back on the main loop holds this weakly: once the sampler is
    // gone, a read that was still running delivers nothing.
    struct State {
        bool isReading = false;
    };

    rt::Executor& mainLoop_;
    const std::shared_ptr<const ReadFunction> read_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
    rt::SerialQueue queue_{queueLabel};  // last: joined before the rest goes
};

}  // namespace zel
