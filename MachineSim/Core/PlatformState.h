#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "MachineSim/Core/Machine.h"
#include "MachineSim/Core/MachineProfile.h"
#include "Platform/Foundation/Json.h"

namespace zel::machine::sim {

// How a kernel value is laid out; a caller asking for another layout gets
// what the kernel would give it (see PlatformState::sysctl).
enum class SysctlKind {
    text,       // bytes ending in a zero byte
    int32,      // 4 bytes, little-endian
    int64,      // 8 bytes, little-endian
    timeValue,  // 16 bytes: seconds and microseconds, each 8 bytes little-endian
};

struct SysctlEntry {
    SysctlKind kind = SysctlKind::text;
    std::string bytes;  // as the kernel hands them out

    static SysctlEntry text(std::string_view text);
    static SysctlEntry int32(int32_t value);
    static SysctlEntry int64(int64_t value);
    static SysctlEntry timeValue(int64_t seconds, int64_t microseconds);
};

// One HID thermal sensor service as the event system lists it.
struct ThermalReading {
    std::optional<std::string> product;
    std::optional<double> temperature;  // absent: the service has no temperature event
};

// One system-log entry with its wall-clock time (seconds since 1970).
struct LogEntry {
    double time = 0;
    LogRecord record;
};

// The machine's facts as the operating system reports them, taken from the
// profile when the simulator starts and changed by the operator while it
// runs. Not thread-safe: the simulator's loop owns it.
class PlatformState {
public:
    // `startWallTime`: seconds since 1970 when the simulator starts; the boot
    // time and the log's entries are laid out from it.
    PlatformState(const PlatformSpec& spec, double startWallTime);

    // --- Kernel values by name.
    const std::map<std::string, SysctlEntry, std::less<>>& sysctls() const { return sysctls_; }
    std::optional<SysctlEntry> sysctl(std::string_view name) const;
    void setSysctl(std::string name, SysctlEntry entry);
    void removeSysctl(std::string_view name);

    // What a caller reading the value into a buffer of that layout gets:
    // a 4-byte read of a 64-bit value fails, an 8-byte read of a 32-bit value
    // gets it zero-extended, a text is readable only as bytes.
    static std::optional<int32_t> asInt32(const SysctlEntry& entry);
    static std::optional<int64_t> asInt64(const SysctlEntry& entry);
    struct Time {
        int64_t seconds = 0;
        int64_t microseconds = 0;
    };
    static std::optional<Time> asTimeValue(const SysctlEntry& entry);

    // --- Registry: the properties of the first service of each class.
    const Json& registry() const { return registry_; }
    std::optional<Json> registryProperty(std::string_view serviceClass, std::string_view property) const;
    // A null value removes the property; the class's service stays.
    void setRegistryProperty(const std::string& serviceClass, const std::string& property, Json value);

    // --- Power sources.
    const std::optional<std::vector<Json>>& powerSources() const { return powerSources_; }
    void setPowerSources(std::optional<std::vector<Json>> sources);
    bool hasInternalBattery() const;
    // Merges `changes` into the first internal battery's description (a null
    // member removes it). Throws std::invalid_argument without a battery.
    void updateBattery(const Json& changes);
    // Plugs or unplugs the power adapter of a machine with a battery. Throws
    // std::invalid_argument without a battery.
    void setAdapterConnected(bool connected);
    // "Battery Power" when an internal battery provides the power, else "AC Power".
    std::string providingPowerSource() const;

    // --- HID thermal services, with the thermal model's current readings.
    std::vector<ThermalReading> thermalServices(const Machine& machine) const;
    const std::vector<ThermalServiceSpec>& thermalServiceSpecs() const { return thermalServices_; }

    // --- The process thermal state: 0 nominal, 1 fair, 2 serious, 3 critical.
    int thermalState() const { return thermalState_; }
    // Throws std::invalid_argument outside 0 … 3.
    void setThermalState(int state);

    // --- The console user: the user of the session at the machine's own
    // screen and keyboard; absent while nobody is logged in there.
    const std::optional<uid_t>& consoleUser() const { return consoleUser_; }
    void setConsoleUser(std::optional<uid_t> uid) { consoleUser_ = uid; }

    // --- Boot time and the system log.
    double bootTime() const { return bootTime_; }
    const std::vector<LogEntry>& log() const { return log_; }
    void addLogEntry(LogEntry entry);
    void clearLog() { log_.clear(); }

private:
    Json* internalBattery();

    std::map<std::string, SysctlEntry, std::less<>> sysctls_;
    Json registry_;
    std::optional<std::vector<Json>> powerSources_;
    std::vector<ThermalServiceSpec> thermalServices_;
    int thermalState_ = 0;
    std::optional<uid_t> consoleUser_;
    double bootTime_ = 0;
    std::vector<LogEntry> log_;
};

// A console user as an operator names it: a user name, a user number, or
// "none" (nobody at the machine, absent). Throws std::invalid_argument for a
// name this system does not know.
std::optional<uid_t> parseConsoleUser(std::string_view text);

// The JSON forms the platform socket and the control tool use.
Json toJson(const SysctlEntry& entry);
Json toJson(const LogEntry& entry);
std::string kindName(SysctlKind kind);

}  // namespace zel::machine::sim
