/*
 * Runs a read function on a serial queue and posts the resulting snapshot to the main loop. A
 * State flag, set when a sample starts and cleared in the posted hand-back, keeps one read in
 * flight. The hand-back holds State weakly, so a read that finishes after the sampler is destroyed
 * delivers nothing.
 */
#include "ZelCore/Sensors/SensorSampler.h"

namespace zel {

SensorSampler::SensorSampler(rt::Executor& mainLoop, ReadFunction read)
    : mainLoop_(mainLoop), read_(std::make_shared<const ReadFunction>(std::move(read))) {}

// The lambda owns a share of the reader and its own copy of the hardware, which rebuilds on the
// queue use.
SensorSampler::SensorSampler(rt::Executor& mainLoop, std::shared_ptr<SensorReader> reader, HardwareInfo hardware)
    : SensorSampler(mainLoop, [reader = std::move(reader), hardware = std::move(hardware)](SensorCatalog catalog,
                                                                                           bool rebuild) {
          return standardRead(*reader, hardware, std::move(catalog), rebuild);
      }) {}

SensorSampler::~SensorSampler() = default;

bool SensorSampler::sample(SensorCatalog catalog, bool rebuildCatalog, Completion completion,
                           std::function<void()> alsoRead) {
    // isReading is touched only on the main loop, here and in the hand-back, so it needs no lock.
    if (state_->isReading) return false;
    state_->isReading = true;
    // read_ is captured as a shared pointer, so the queued task keeps the read function alive on
    // its own.
    queue_.async([read = read_, weak = std::weak_ptr(state_), &mainLoop = mainLoop_, catalog = std::move(catalog),
                  rebuildCatalog, completion = std::move(completion), alsoRead = std::move(alsoRead)]() mutable {
        Snapshot snapshot = (*read)(std::move(catalog), rebuildCatalog);
        if (alsoRead) alsoRead();
        mainLoop.post([weak, snapshot = std::move(snapshot), completion = std::move(completion)]() mutable {
            const auto state = weak.lock();
            if (!state) return;
            // The flag is cleared before the completion runs, so the completion may call sample
            // again and start the next read.
            state->isReading = false;
            completion(std::move(snapshot));
        });
    });
    return true;
}

SensorSampler::Snapshot SensorSampler::standardRead(SensorReader& reader, const HardwareInfo& hardware,
                                                    SensorCatalog catalog, bool rebuildCatalog) {
    reader.refreshHID();
    Snapshot snapshot;
    // A rebuild merges into the given catalogue, keeping its order and appending new sensors,
    // rather than replacing it.
    snapshot.catalog = catalog.sensors.empty() || rebuildCatalog
                           ? SensorCatalog::merged(catalog, SensorCatalog::build(hardware, reader))
                           : std::move(catalog);
    for (const auto& sensor : snapshot.catalog.sensors) {
        const auto reading = reader.temperature(sensor.key);
        // Absent, non-finite or out-of-range readings leave no entry. A key listed twice writes
        // the same map entry twice.
        if (SensorReader::isValid(reading)) snapshot.temperatures[sensor.key] = *reading;
    }
    return snapshot;
}

}  // namespace zel
