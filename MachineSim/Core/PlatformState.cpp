/*
 * Holds the operating-system facts of the simulated machine at run time, seeded from a
 * PlatformSpec. These cover kernel values kept as typed little-endian byte strings, registry
 * properties per service class, power-source descriptions, HID thermal services, a thermal state
 * and a time-sorted log. The constructor derives the kernel values and the boot time once, from
 * the spec and the wall time the simulator started at. Setters then change the state, throwing
 * std::invalid_argument on bad arguments. Thermal service readings are computed on demand from a
 * Machine's sensors, so they follow the model as it steps, and toJson renders kernel values and
 * log entries.
 */
#include "MachineSim/Core/PlatformState.h"

#include <pwd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "MachineSim/Core/ValueCodec.h"

namespace zel::machine::sim {

namespace {

// Lowest byte first: 0x01020304 with size 4 gives the bytes 04 03 02 01.
std::string littleEndian(uint64_t value, size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
    return bytes;
}

uint64_t fromLittleEndian(std::string_view bytes) {
    uint64_t value = 0;
    // Walks from the last byte down so it ends up most significant, undoing littleEndian for up to
    // 8 bytes.
    for (size_t i = bytes.size(); i-- > 0;) value = (value << 8) | static_cast<uint8_t>(bytes[i]);
    return value;
}

// Whether a JSON text can carry the bytes as they are (valid UTF-8).
bool isJsonText(const std::string& text) {
    // Serialising is the test: dump throws a Json::exception for text it cannot carry.
    try {
        (void)Json(text).dump();
        return true;
    } catch (const Json::exception&) {
        return false;
    }
}

}  // namespace

// The trailing NUL is stored as part of the value, the way a C string would be.
SysctlEntry SysctlEntry::text(std::string_view text) { return {SysctlKind::text, std::string(text) + '\0'}; }

// Negative values go through their two's-complement bit pattern, so -1 is stored as ff ff ff ff.
SysctlEntry SysctlEntry::int32(int32_t value) {
    return {SysctlKind::int32, littleEndian(static_cast<uint32_t>(value), 4)};
}

SysctlEntry SysctlEntry::int64(int64_t value) {
    return {SysctlKind::int64, littleEndian(static_cast<uint64_t>(value), 8)};
}

// Sixteen bytes: eight of seconds, then eight of microseconds.
SysctlEntry SysctlEntry::timeValue(int64_t seconds, int64_t microseconds) {
    return {SysctlKind::timeValue,
            littleEndian(static_cast<uint64_t>(seconds), 8) + littleEndian(static_cast<uint64_t>(microseconds), 8)};
}

std::string kindName(SysctlKind kind) {
    switch (kind) {
        case SysctlKind::text:
            return "text";
        case SysctlKind::int32:
            return "int32";
        case SysctlKind::int64:
            return "int64";
        case SysctlKind::timeValue:
            return "timeValue";
    }
    // Reached only for a value outside the enumerators.
    return "text";
}

PlatformState::PlatformState(const PlatformSpec& spec, double startWallTime)
    : registry_(spec.registry),
      powerSources_(spec.powerSources),
      thermalServices_(spec.thermalServices),
      thermalState_(spec.thermalState) {
    if (spec.model) sysctls_["hw.model"] = SysctlEntry::text(*spec.model);
    // Only Arm machines know the name at all; elsewhere it cannot be read.
    if (spec.appleSilicon) sysctls_["hw.optional.arm64"] = SysctlEntry::int32(1);
    // When physicalCores is also given, the assignment below overwrites the summed count.
    if (spec.performanceCores && spec.efficiencyCores) {
        sysctls_["hw.perflevel0.physicalcpu"] = SysctlEntry::int32(*spec.performanceCores);
        sysctls_["hw.perflevel1.physicalcpu"] = SysctlEntry::int32(*spec.efficiencyCores);
        sysctls_["hw.physicalcpu"] = SysctlEntry::int32(*spec.performanceCores + *spec.efficiencyCores);
    }
    if (spec.physicalCores) sysctls_["hw.physicalcpu"] = SysctlEntry::int32(*spec.physicalCores);
    if (spec.memoryBytes) sysctls_["hw.memsize"] = SysctlEntry::int64(*spec.memoryBytes);
    if (spec.cpuBrand) sysctls_["machdep.cpu.brand_string"] = SysctlEntry::text(*spec.cpuBrand);

    // Splitting with floor keeps microseconds in 0 … 999999 even for a boot before the epoch.
    // Starting at 1000.5 with 3600 seconds of uptime gives -2599.5, which splits into whole -2600
    // and micro 500000. bootTime_ is rebuilt from those parts, so log times match what
    // kern.boottime reports.
    const double boot = startWallTime - spec.bootedSecondsAgo;
    const double whole = std::floor(boot);
    const auto micro = static_cast<int64_t>(std::floor((boot - whole) * 1e6));
    bootTime_ = whole + static_cast<double>(micro) / 1e6;
    sysctls_["kern.boottime"] = SysctlEntry::timeValue(static_cast<int64_t>(whole), micro);

    // Profile log offsets become absolute times; the stable sort keeps profile order among equal
    // times.
    for (const auto& e : spec.log) log_.push_back({bootTime_ + e.secondsAfterBoot, e.record});
    std::stable_sort(log_.begin(), log_.end(), [](const LogEntry& a, const LogEntry& b) { return a.time < b.time; });
}

std::optional<SysctlEntry> PlatformState::sysctl(std::string_view name) const {
    auto it = sysctls_.find(name);
    if (it == sysctls_.end()) return std::nullopt;
    return it->second;
}

void PlatformState::setSysctl(std::string name, SysctlEntry entry) {
    if (name.empty()) throw std::invalid_argument("a kernel value needs a name");
    sysctls_[std::move(name)] = std::move(entry);
}

// Removing a name that is not there does nothing.
void PlatformState::removeSysctl(std::string_view name) {
    auto it = sysctls_.find(name);
    if (it != sysctls_.end()) sysctls_.erase(it);
}

// Only the low 32 bits are kept and then read as signed, so ff ff ff ff gives -1.
std::optional<int32_t> PlatformState::asInt32(const SysctlEntry& entry) {
    if (entry.kind != SysctlKind::int32) return std::nullopt;
    return static_cast<int32_t>(static_cast<uint32_t>(fromLittleEndian(entry.bytes)));
}

std::optional<int64_t> PlatformState::asInt64(const SysctlEntry& entry) {
    if (entry.kind != SysctlKind::int32 && entry.kind != SysctlKind::int64) return std::nullopt;
    return static_cast<int64_t>(fromLittleEndian(entry.bytes));
}

std::optional<PlatformState::Time> PlatformState::asTimeValue(const SysctlEntry& entry) {
    // Anything other than exactly 16 bytes is not read as a time value.
    if (entry.kind != SysctlKind::timeValue || entry.bytes.size() != 16) return std::nullopt;
    const std::string_view bytes(entry.bytes);
    return Time{static_cast<int64_t>(fromLittleEndian(bytes.substr(0, 8))),
                static_cast<int64_t>(fromLittleEndian(bytes.substr(8, 8)))};
}

std::optional<Json> PlatformState::registryProperty(std::string_view serviceClass, std::string_view property) const {
    auto cls = registry_.find(serviceClass);
    if (cls == registry_.end()) return std::nullopt;
    auto value = cls->find(property);
    if (value == cls->end()) return std::nullopt;
    return *value;
}

void PlatformState::setRegistryProperty(const std::string& serviceClass, const std::string& property, Json value) {
    if (serviceClass.empty() || property.empty())
        throw std::invalid_argument("a registry value needs a class and a property");
    // operator[] creates the class when it does not exist yet; a null value deletes the property
    // instead of storing null.
    Json& cls = registry_[serviceClass];
    if (value.is_null())
        cls.erase(property);
    else
        cls[property] = std::move(value);
}

void PlatformState::setPowerSources(std::optional<std::vector<Json>> sources) {
    // Every description is checked before the assignment, so a rejected list leaves the previous
    // one in place. An empty optional means no snapshot can be taken.
    if (sources)
        for (const auto& d : *sources)
            if (!d.is_object() && !d.is_null())
                throw std::invalid_argument("a power source's description is an object or null");
    powerSources_ = std::move(sources);
}

// The first description of Type "InternalBattery". The pointer points into powerSources_ and lasts
// only until that list is replaced.
Json* PlatformState::internalBattery() {
    if (!powerSources_) return nullptr;
    for (auto& d : *powerSources_)
        if (isInternalBattery(d)) return &d;
    return nullptr;
}

// Reuses the non-const search; the pointer is only tested, never written through.
bool PlatformState::hasInternalBattery() const { return const_cast<PlatformState*>(this)->internalBattery(); }

void PlatformState::updateBattery(const Json& changes) {
    if (!changes.is_object()) throw std::invalid_argument("battery changes are an object of description members");
    Json* battery = internalBattery();
    if (!battery) throw std::invalid_argument("this machine has no internal battery");
    for (auto it = changes.begin(); it != changes.end(); ++it) {
        // Locking "Type" keeps the battery findable by internalBattery after any update.
        if (it.key() == "Type") throw std::invalid_argument("the battery's \"Type\" stays \"InternalBattery\"");
        if (it->is_null())
            battery->erase(it.key());
        else
            (*battery)[it.key()] = *it;
    }
}

void PlatformState::setAdapterConnected(bool connected) {
    Json* battery = internalBattery();
    if (!battery) throw std::invalid_argument("this machine has no internal battery: it always runs on AC power");
    // A capacity that is missing or not a number counts as 100, so such a battery is taken as
    // full.
    auto number = [&](const char* key, double fallback) {
        auto it = battery->find(key);
        return it != battery->end() && it->is_number() ? it->get<double>() : fallback;
    };
    // With Current Capacity 80 and Max Capacity 100, connecting gives "AC Power", Is Charging true
    // and no "Is Charged". At 100 of 100 it gives Is Charging false and Is Charged true.
    const bool full = number("Current Capacity", 100) >= number("Max Capacity", 100);
    (*battery)["Power Source State"] = connected ? "AC Power" : "Battery Power";
    (*battery)["Is Charging"] = connected && !full;
    if (connected && full)
        (*battery)["Is Charged"] = true;
    else
        battery->erase("Is Charged");
}

std::string PlatformState::providingPowerSource() const {
    // Battery power is reported only when the internal battery says so. No sources, no battery or
    // any other state all read as AC power.
    if (powerSources_)
        for (const auto& d : *powerSources_)
            if (isInternalBattery(d) && d.value("Power Source State", std::string()) == "Battery Power")
                return "Battery Power";
    return "AC Power";
}

// Each service keeps its product. A temperature is given only when its sensor exists in the
// machine's current sensor list, as that sensor's reading plus the offset: 45.2 with offset -2
// gives 43.2.
std::vector<ThermalReading> PlatformState::thermalServices(const Machine& machine) const {
    const auto sensors = machine.sensors();
    std::vector<ThermalReading> readings;
    readings.reserve(thermalServices_.size());
    for (const auto& spec : thermalServices_) {
        ThermalReading reading{spec.product, std::nullopt};
        if (spec.sensor) {
            auto s = std::find_if(sensors.begin(), sensors.end(),
                                  [&](const SensorState& state) { return state.key == *spec.sensor; });
            if (s != sensors.end()) reading.temperature = s->reading + spec.offsetC;
        }
        readings.push_back(std::move(reading));
    }
    return readings;
}

void PlatformState::setThermalState(int state) {
    if (state < 0 || state > 3) throw std::invalid_argument("the thermal state lies in 0 (nominal) … 3 (critical)");
    thermalState_ = state;
}

void PlatformState::addLogEntry(LogEntry entry) {
    if (entry.record.process.empty()) throw std::invalid_argument("a log entry needs a process");
    // upper_bound places the entry after any with the same time, so the log stays sorted and ties
    // keep insertion order.
    auto at =
        std::upper_bound(log_.begin(), log_.end(), entry.time, [](double t, const LogEntry& e) { return t < e.time; });
    log_.insert(at, std::move(entry));
}

Json toJson(const SysctlEntry& entry) {
    // The raw bytes are always included as hex, whatever the kind.
    const std::span<const uint8_t> raw(reinterpret_cast<const uint8_t*>(entry.bytes.data()), entry.bytes.size());
    Json j{{"kind", kindName(entry.kind)}, {"bytes", codec::hex(raw)}};
    switch (entry.kind) {
        case SysctlKind::text: {
            // The text ends at the first NUL, and "value" is left out when the bytes are not valid
            // UTF-8.
            const std::string text = entry.bytes.substr(0, entry.bytes.find('\0'));
            if (isJsonText(text)) j["value"] = text;
            break;
        }
        case SysctlKind::int32:
            // The kind was just matched, so asInt32 and asInt64 here always yield a value.
            j["value"] = *PlatformState::asInt32(entry);
            break;
        case SysctlKind::int64:
            j["value"] = *PlatformState::asInt64(entry);
            break;
        case SysctlKind::timeValue:
            if (auto t = PlatformState::asTimeValue(entry)) {
                j["seconds"] = t->seconds;
                j["microseconds"] = t->microseconds;
            }
            break;
    }
    return j;
}

Json toJson(const LogEntry& entry) {
    const LogRecord& r = entry.record;
    return Json{{"time", json::number(entry.time)},
                {"process", r.process},
                {"processImagePath", r.processImagePath},
                {"pid", r.pid},
                {"subsystem", r.subsystem},
                {"category", r.category},
                {"message", r.message}};
}

std::optional<uid_t> parseConsoleUser(std::string_view text) {
    // "none" means no console user.
    if (text == "none") return std::nullopt;
    uid_t uid = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), uid);
    // Only a text that is wholly digits is taken as a uid: "501" gives 501, while "501x" is looked
    // up as a name.
    if (!text.empty() && ec == std::errc() && end == text.data() + text.size()) return uid;
    const std::string name(text);
    // The reentrant form: the simulator's threads may look names up too.
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    // getpwnam_r fills `entry` from `buffer`; an empty name skips the lookup and falls through to
    // the error.
    if (!name.empty() && ::getpwnam_r(name.c_str(), &entry, buffer, sizeof buffer, &found) == 0 && found)
        return found->pw_uid;
    throw std::invalid_argument("\"" + name + "\" is no user of this system (a name, a number or none)");
}

}  // namespace zel::machine::sim
