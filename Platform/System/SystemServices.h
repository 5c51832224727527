#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Foundation/JsonFwd.h"

namespace zel::platform {

// One thermal sensor service of the HID event system, as the system lists it.
struct ThermalService {
    std::optional<std::string> product;   // the "Product" property, when it is a text
    std::optional<double> temperature;    // the current temperature event's level, when there is an event
    bool operator==(const ThermalService&) const = default;
};

// A time value as the kernel reports it (seconds and microseconds since 1970).
struct TimeValue {
    int64_t seconds = 0;
    int64_t microseconds = 0;
    bool operator==(const TimeValue&) const = default;
};

// The machine's facts and services that the application reads and Linux does
// not have: kernel values by name, the hardware registry, the power sources,
// the HID thermal sensors and the thermal state. Every operation may be
// called from any thread; an absent result means the source could not be read.
class SystemServices {
public:
    virtual ~SystemServices() = default;

    // Kernel values by name. Text values are the raw bytes the kernel hands
    // out (they may hold a terminating zero byte, or not).
    virtual std::optional<std::string> sysctlBytes(std::string_view name) = 0;
    virtual std::optional<int32_t> sysctlInt32(std::string_view name) = 0;
    virtual std::optional<int64_t> sysctlInt64(std::string_view name) = 0;
    virtual std::optional<TimeValue> sysctlTimeValue(std::string_view name) = 0;

    // A property of the first registry service of the class; absent when
    // there is no such service or it has no such property.
    virtual std::optional<Json> registryProperty(std::string_view serviceClass, std::string_view property) = 0;

    // The power-source list: absent when no snapshot can be taken; each
    // element is a source's description (a JSON object), or null for a source
    // without one.
    virtual std::optional<std::vector<Json>> powerSources() = 0;

    // The thermal sensor services; absent when the system refuses a client.
    virtual std::optional<std::vector<ThermalService>> thermalServices() = 0;

    // The operating system's thermal pressure: 0 nominal, 1 fair, 2 serious, 3 critical.
    virtual int thermalState() = 0;

    // The type of the power source that powers the machine now: "Battery
    // Power" while an internal battery reports that it provides the power,
    // otherwise "AC Power"; absent when no power-source snapshot can be taken.
    virtual std::optional<std::string> providingPowerSourceType();

    // Questions that got no answer at all (nobody there, no reply in time),
    // as opposed to an answer that the value is absent. A caller compares
    // two counts to tell which it had. Sources that always answer: 0.
    virtual uint64_t unansweredQuestions() const { return 0; }
    // Ends a question under way at once and answers every later one as
    // absent, from any thread: for an owner going away while another
    // thread may be waiting on the machine. Nothing to end by default.
    virtual void close() {}

    // The services of the machine the process runs on (the simulated
    // machine's platform service under $ZEL_MACHINE_DIR), shared by the whole
    // process. A machine that does not answer reads as absent values.
    static std::shared_ptr<SystemServices> machine();
};

}  // namespace zel::platform
