#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Foundation/Json.h"
#include "SMCKit/FanKey.h"

namespace zel::machine::sim {

// A profile that cannot be used; the text names the offending member.
class ProfileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// How a fan is put under the caller's control.
enum class ForcedModeControl {
    modeKey,  // per-fan mode key F<n>Md (and F<n>md) set to 1
    mask,     // bit n of the 2-byte "FS! " mask
};

struct FanSpec {
    double minimum = 0;          // F<n>Mn as the firmware starts
    double maximum = 0;          // F<n>Mx
    bool stopsWhenIdle = false;  // automatic mode lets the fan stand at low temperatures
};

// The simulated firmware's automatic fan policy: each fan runs between its
// minimum and maximum in proportion to the hottest fan-driving sensor's
// position between `coolC` and `hotC`.
struct FirmwareSpec {
    double coolC = 60;
    double hotC = 95;
    double rampRPMPerSecond = 1000;  // how fast the actual speed follows the target
};

struct StaticKeySpec {
    std::string key;
    std::string type;
    std::vector<uint8_t> bytes;
    bool writable = false;
};

struct SmcSpec {
    std::string fanValueType = "flt ";  // Ac, Tg, Mn and Mx
    ForcedModeControl forcedMode = ForcedModeControl::modeKey;
    std::vector<std::string> modeKeys{std::string(FanKey::mode)};  // per-fan mode key suffixes present ("Md", "md")
    bool testModeKey = true;                  // "Ftst" exists; forced mode needs it set
    std::vector<FanSpec> fans;
    FirmwareSpec firmware;
    std::vector<StaticKeySpec> keys;
};

// One temperature sensor: a first-order response toward
//   ambient + (idleRise + load × loadRise) / (1 + fanCooling × airflow)
// with the given time constant; airflow is the fans' summed actual speed
// over their summed maximum (0 without fans).
struct SensorSpec {
    std::string key;  // SMC key
    std::string type;
    double idleRiseC = 10;
    double loadRiseC = 40;
    double fanCooling = 1;
    double timeConstantS = 10;
    bool drivesFans = false;  // takes part in the automatic fan policy
};

struct ThermalSpec {
    double ambientC = 22;
    double load = 0.1;    // 0 idle … 1 full
    double noiseC = 0.2;  // readings stray at most this far from the model
    std::vector<SensorSpec> sensors;
};

// One thermal sensor service of the HID event system.
struct ThermalServiceSpec {
    std::optional<std::string> product;  // the "Product" text; absent: the service has none
    std::optional<std::string> sensor;   // the thermal-model sensor it reports; absent: no temperature event
    double offsetC = 0;                  // added to that sensor's reading
};

// What a system-log entry says, and who said it.
struct LogRecord {
    std::string process;
    std::string processImagePath;
    int64_t pid = 1;
    std::string subsystem;
    std::string category;
    std::string message;
};

// One entry of the system log, timed from the current boot.
struct LogEntrySpec {
    double secondsAfterBoot = 0;  // negative: logged during an earlier boot
    LogRecord record;
};

// The machine's facts as the operating system reports them: kernel values,
// registry, power sources, HID thermal services, thermal pressure and the
// system log. Every member is optional; a machine without the section has
// no facts at all.
struct PlatformSpec {
    std::optional<std::string> model;  // "hw.model"
    bool appleSilicon = false;         // "hw.optional.arm64" = 1; absent otherwise
    bool internalBattery = false;      // must agree with the power sources
    std::optional<std::string> cpuBrand;
    // Two performance levels give "hw.perflevel0/1.physicalcpu" and their sum
    // as "hw.physicalcpu"; a machine with one level gives only "hw.physicalcpu".
    std::optional<int32_t> performanceCores;
    std::optional<int32_t> efficiencyCores;
    std::optional<int32_t> physicalCores;
    std::optional<int64_t> memoryBytes;
    double bootedSecondsAgo = 3600;  // "kern.boottime" is this long before the simulator starts
    int thermalState = 0;            // 0 nominal … 3 critical
    Json registry = Json::object();  // class → properties of its first service
    // Each source's description; absent: no power-source snapshot can be taken.
    std::optional<std::vector<Json>> powerSources = std::vector<Json>{};
    std::vector<ThermalServiceSpec> thermalServices;
    std::vector<LogEntrySpec> log;
};

// A machine as the simulator serves it. The document has one section per
// service ("smc", "thermal", "platform"); unknown sections are kept as read.
struct MachineProfile {
    std::string name;
    std::string description;
    SmcSpec smc;
    ThermalSpec thermal;
    PlatformSpec platform;
    Json document;

    // The named top-level section, or null when the profile has none.
    const Json& section(std::string_view name) const;

    static MachineProfile parse(const Json& document);
    static MachineProfile load(const std::string& path);
};

// The folder of the profiles that come with the simulator.
std::string builtInProfileDirectory();
// A path as given when it names a file (contains '/' or ends in ".json"),
// otherwise the built-in profile of that name.
std::string resolveProfile(std::string_view nameOrPath);
// The names of the built-in profiles, sorted.
std::vector<std::string> builtInProfileNames();
// Whether a power source's description (a profile's or one set at run time)
// is the machine's own battery.
bool isInternalBattery(const Json& description);

constexpr std::string_view kDefaultProfile = "apple-silicon-laptop";

}  // namespace zel::machine::sim
