#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "MachineSim/Core/MachineProfile.h"

namespace zel::machine::sim {

// Result bytes the simulated SMC answers with (0 is success).
namespace smcresult {
inline constexpr uint8_t success = 0x00;
inline constexpr uint8_t badCommand = 0x82;
inline constexpr uint8_t keyNotFound = 0x84;
// A read-only key, a writer without permission, or forced mode asked for
// while test mode is off.
inline constexpr uint8_t keyNotWritable = 0x86;
inline constexpr uint8_t keySizeMismatch = 0x87;
// A value the key does not take (a mode other than 0 or 1, a negative speed).
inline constexpr uint8_t badArgument = 0x89;
inline constexpr uint8_t keyIndexOutOfRange = 0xB8;
}  // namespace smcresult

// Four characters packed first character most significant; absent unless the
// text is exactly four bytes.
std::optional<uint32_t> keyCode(std::string_view text);
std::string keyText(uint32_t code);

// Which calls a key fault answers.
namespace keyop {
inline constexpr uint8_t read = 1;
inline constexpr uint8_t write = 2;
inline constexpr uint8_t info = 4;
}  // namespace keyop

enum class Writer {
    client,       // through the SMC service, already judged allowed to write
    operatorTool  // the control tool: may also set keys no client may write
};

struct KeyInfo {
    std::string type;
    uint32_t size = 0;
    uint8_t attributes = 0;
};

struct FanState {
    size_t index = 0;
    bool forced = false;
    double target = 0;   // what F<n>Tg reads
    double actual = 0;   // the fan's real speed
    double reading = 0;  // what F<n>Ac reads
    double minimum = 0;  // F<n>Mn
    double maximum = 0;  // F<n>Mx
    bool stuck = false;
    bool readsZero = false;
};

struct SensorState {
    std::string key;
    double temperature = 0;  // the model's value
    double reading = 0;      // what the key reads (noise or a stuck value included)
    bool stuck = false;
};

struct KeyFault {
    uint8_t result = 0;
    uint8_t ops = keyop::read | keyop::write;
};

// The simulated machine behind the SMC service: key table, fan firmware,
// thermal model and injected faults. Deterministic for a given profile and
// seed, and it only moves when step() is called. Not thread-safe: one owner
// drives it.
class Machine {
public:
    explicit Machine(MachineProfile profile, uint64_t seed = 1);

    const MachineProfile& profile() const { return profile_; }

    // --- SMC keys, in a stable order (ascending key code).
    size_t keyCount() const { return keys_.size(); }
    std::optional<uint32_t> keyAt(size_t index) const;
    struct InfoAnswer {
        uint8_t result = smcresult::success;
        KeyInfo info;
    };
    InfoAnswer keyInfo(uint32_t code) const;
    struct ReadAnswer {
        uint8_t result = smcresult::success;
        std::vector<uint8_t> bytes;
    };
    ReadAnswer read(uint32_t code) const;
    // `bytes` must be the key's size; a key longer than 32 bytes also takes
    // exactly 32, which replace its first 32 (all a call block carries).
    uint8_t write(uint32_t code, std::span<const uint8_t> bytes, Writer writer);
    // Whether the writer may write the key at all (nothing is checked or changed).
    bool writable(uint32_t code, Writer writer) const;

    // --- Model.
    // Moves the model on by `seconds` in fixed sub-steps, so the outcome does
    // not depend on how the time is sliced.
    void step(double seconds);
    double time() const { return time_; }
    double load() const { return load_; }
    double ambient() const { return ambient_; }
    // Throw std::invalid_argument outside 0…1 and -20…60 °C.
    void setLoad(double load);
    void setAmbient(double celsius);

    std::vector<FanState> fans() const;
    std::vector<SensorState> sensors() const;

    // --- Faults. Fan and sensor faults throw std::invalid_argument for a
    // fan or sensor the machine does not have.
    void setKeyFault(uint32_t code, KeyFault fault);
    void clearKeyFault(uint32_t code);
    void setFanStuck(size_t fan, bool stuck);
    void setFanReadsZero(size_t fan, bool zero);
    void setSensorStuck(std::string_view key, std::optional<double> value);
    void clearFaults();
    const std::map<uint32_t, KeyFault>& keyFaults() const { return keyFaults_; }

    static constexpr double kStepSeconds = 0.1;

private:
    enum class Role : uint8_t {
        keyCount,
        testMode,
        forcedMask,
        fanActual,
        fanTarget,
        fanMinimum,
        fanMaximum,
        fanMode,
        temperature,
        stored
    };
    struct Key {
        uint32_t code = 0;
        std::string type;
        uint32_t size = 0;
        Role role = Role::stored;
        size_t index = 0;  // fan or sensor
        bool clientWritable = false;
        bool operatorWritable = false;
        std::vector<uint8_t> stored;
    };
    struct Fan {
        FanSpec spec;
        double minimum = 0;
        double target = 0;
        double actual = 0;
        bool modeForced = false;
        bool stuck = false;
        bool readsZero = false;
    };
    struct Sensor {
        SensorSpec spec;
        double temperature = 0;
        double noise = 0;
        std::optional<double> stuckAt;
    };

    void addKey(Key key);
    const Key* find(uint32_t code) const;
    Key* find(uint32_t code);
    std::vector<uint8_t> valueOf(const Key& key) const;
    uint8_t writeLive(Key& key, double value);
    bool forced(size_t fan) const;
    double airflow() const;
    double fanDemand() const;
    double automaticTarget(const Fan& fan, double demand) const;
    void substep(double h);
    double noiseSample();

    MachineProfile profile_;
    std::vector<Key> keys_;  // sorted by code
    std::vector<Fan> fans_;
    std::vector<Sensor> sensors_;
    uint8_t testMode_ = 0;
    uint16_t forcedMask_ = 0;
    double load_;
    double ambient_;
    double time_ = 0;
    std::mt19937_64 random_;
    std::map<uint32_t, KeyFault> keyFaults_;
};

}  // namespace zel::machine::sim
