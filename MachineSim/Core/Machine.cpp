/*
 * Simulates an SMC key store on top of a thermal model of sensors and fans. The constructor builds
 * fans and sensors from the profile and registers every key in keys_, sorted by four-character
 * code, so lookup and enumeration by index follow code order. It then settles the model with a 600
 * s warm-up and resets the clock to zero. A read, write or info request checks injected key faults
 * first, then the key itself. Stored keys hand back raw bytes, while live keys are computed from
 * or written into fan and sensor state. step advances time in substeps that move temperatures
 * toward equilibrium and ramp fans toward a forced or firmware-chosen goal.
 */
#include "MachineSim/Core/Machine.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "MachineSim/Core/ValueCodec.h"
#include "SMCKit/FanKey.h"
#include "SMCKit/SMCKeys.h"

namespace zel::machine::sim {

namespace {

constexpr double kWarmUpSeconds = 600;
// These two bits make up the attribute byte that keyInfo reports: every key is readable, and the
// writable bit is added only for keys a client may write.
constexpr uint8_t kReadable = 0x80;
constexpr uint8_t kWritable = 0x40;

}  // namespace

// Packs four characters big-endian, so "ABCD" becomes 0x41424344. Any other length gives nullopt.
std::optional<uint32_t> keyCode(std::string_view text) {
    if (text.size() != 4) return std::nullopt;
    uint32_t code = 0;
    for (char c : text) code = (code << 8) | static_cast<uint8_t>(c);
    return code;
}

// Inverse of keyCode: the top byte becomes the first character.
std::string keyText(uint32_t code) {
    std::string text(4, '\0');
    for (int i = 0; i < 4; ++i) text[i] = static_cast<char>(code >> (24 - 8 * i));
    return text;
}

// random_ is seeded from the caller, so the noise sequence, and with it every reading, repeats for
// the same seed.
Machine::Machine(MachineProfile profile, uint64_t seed)
    : profile_(std::move(profile)), load_(profile_.thermal.load), ambient_(profile_.thermal.ambientC), random_(seed) {
    const SmcSpec& smc = profile_.smc;
    const std::string& fanType = smc.fanValueType;

    for (const auto& spec : smc.fans) {
        Fan fan;
        fan.spec = spec;
        fan.minimum = spec.minimum;
        fans_.push_back(fan);
    }
    for (const auto& spec : profile_.thermal.sensors) {
        Sensor sensor;
        sensor.spec = spec;
        sensors_.push_back(sensor);
    }

    // The name must be four characters and the type one that codec::sizeOf knows, since both
    // optionals are dereferenced unchecked.
    auto live = [&](std::string_view name, std::string type, Role role, size_t index, bool clientWritable,
                    bool operatorWritable) {
        Key key;
        key.code = *keyCode(name);
        key.size = *codec::sizeOf(type);
        key.type = std::move(type);
        key.role = role;
        key.index = index;
        key.clientWritable = clientWritable;
        key.operatorWritable = operatorWritable;
        addKey(std::move(key));
    };
    // Keys that hold what was last written; an operator may set any of them.
    auto stored = [&](std::string_view name, std::string type, std::vector<uint8_t> bytes, bool clientWritable) {
        Key key;
        key.code = *keyCode(name);
        key.type = std::move(type);
        key.size = static_cast<uint32_t>(bytes.size());
        key.stored = std::move(bytes);
        key.clientWritable = clientWritable;
        key.operatorWritable = true;
        addKey(std::move(key));
    };
    live(SMCKey::keyCount, "ui32", Role::keyCount, 0, false, false);
    // The fan count is a one-byte stored key taken from the profile's fan list. A client cannot
    // write it, but an operator can.
    stored(SMCKey::fanCount, "ui8 ", {static_cast<uint8_t>(fans_.size())}, false);
    if (smc.testModeKey) live(SMCKey::fanTestMode, "ui8 ", Role::testMode, 0, true, true);
    if (smc.forcedMode == ForcedModeControl::mask) live(SMCKey::forcedFanMask, "ui16", Role::forcedMask, 0, true, true);
    for (size_t i = 0; i < fans_.size(); ++i) {
        live(fanKey(i, FanKey::actual), fanType, Role::fanActual, i, false, false);
        live(fanKey(i, FanKey::target), fanType, Role::fanTarget, i, true, true);
        live(fanKey(i, FanKey::minimum), fanType, Role::fanMinimum, i, true, true);
        // Only an operator changes a fan's limit, e.g. to try out limits a
        // real machine could report.
        live(fanKey(i, FanKey::maximum), fanType, Role::fanMaximum, i, false, true);
        // One mode key per suffix the profile lists, for each fan, all mapped to the same per-fan
        // forced flag.
        for (const auto& suffix : smc.modeKeys) live(fanKey(i, suffix), "ui8 ", Role::fanMode, i, true, true);
    }
    for (size_t i = 0; i < sensors_.size(); ++i)
        live(sensors_[i].spec.key, sensors_[i].spec.type, Role::temperature, i, false, false);
    // Extra keys from the profile. One that reuses a code already registered makes addKey throw
    // ProfileError.
    for (const auto& spec : smc.keys) stored(spec.key, spec.type, spec.bytes, spec.writable);

    // Start from a settled machine: the model at rest for the profile's
    // load and ambient, fans where the firmware puts them.
    for (auto& s : sensors_) s.temperature = ambient_ + s.spec.idleRiseC + load_ * s.spec.loadRiseC;
    // Demand is taken from the settled temperatures just set, so the fans start at the speed the
    // firmware would choose for them.
    const double demand = fanDemand();
    for (auto& f : fans_) f.actual = f.target = automaticTarget(f, demand);
    // The warm-up lets noise and fan ramping settle. Resetting time_ afterwards makes the
    // simulated clock start at zero once it is done.
    step(kWarmUpSeconds);
    time_ = 0;
}

// Inserts at the lower_bound position, which keeps keys_ sorted by code for find's binary search.
// An equal code already present is a profile error.
void Machine::addKey(Key key) {
    auto it = std::lower_bound(keys_.begin(), keys_.end(), key.code,
                               [](const Key& k, uint32_t code) { return k.code < code; });
    if (it != keys_.end() && it->code == key.code)
        throw ProfileError("key \"" + keyText(key.code) + "\" is defined twice");
    keys_.insert(it, std::move(key));
}

const Machine::Key* Machine::find(uint32_t code) const {
    auto it = std::lower_bound(keys_.begin(), keys_.end(), code, [](const Key& k, uint32_t c) { return k.code < c; });
    return it != keys_.end() && it->code == code ? &*it : nullptr;
}

// The non-const overload reuses the const lookup and only casts the result back.
Machine::Key* Machine::find(uint32_t code) { return const_cast<Key*>(static_cast<const Machine*>(this)->find(code)); }

// Keys are indexed in ascending code order, so enumerating 0 … count-1 lists the codes sorted.
std::optional<uint32_t> Machine::keyAt(size_t index) const {
    if (index >= keys_.size()) return std::nullopt;
    return keys_[index].code;
}

// A fault covering info wins even for a code with no key. The attribute byte is 0x80 for read-only
// keys and 0xC0 for client-writable ones.
Machine::InfoAnswer Machine::keyInfo(uint32_t code) const {
    if (auto f = keyFaults_.find(code); f != keyFaults_.end() && (f->second.ops & keyop::info))
        return {f->second.result, {}};
    const Key* key = find(code);
    if (!key) return {smcresult::keyNotFound, {}};
    return {smcresult::success,
            {key->type, key->size, static_cast<uint8_t>(kReadable | (key->clientWritable ? kWritable : 0))}};
}

Machine::ReadAnswer Machine::read(uint32_t code) const {
    if (auto f = keyFaults_.find(code); f != keyFaults_.end() && (f->second.ops & keyop::read))
        return {f->second.result, {}};
    const Key* key = find(code);
    if (!key) return {smcresult::keyNotFound, {}};
    return {smcresult::success, valueOf(*key)};
}

// Live roles encode current model state in the key's type. A fan set to read zero reports 0, and a
// stuck sensor reports its fixed value instead of temperature plus noise.
std::vector<uint8_t> Machine::valueOf(const Key& key) const {
    auto encoded = [&](double v) { return *codec::encode(key.type, v); };
    switch (key.role) {
        case Role::keyCount:
            return encoded(static_cast<double>(keys_.size()));
        case Role::testMode:
            return {testMode_};
        case Role::forcedMask:
            return encoded(forcedMask_);
        case Role::fanActual: {
            const Fan& f = fans_[key.index];
            return encoded(f.readsZero ? 0 : f.actual);
        }
        case Role::fanTarget:
            return encoded(fans_[key.index].target);
        case Role::fanMinimum:
            return encoded(fans_[key.index].minimum);
        case Role::fanMaximum:
            return encoded(fans_[key.index].spec.maximum);
        case Role::fanMode:
            return {static_cast<uint8_t>(fans_[key.index].modeForced ? 1 : 0)};
        case Role::temperature: {
            const Sensor& s = sensors_[key.index];
            return encoded(s.stuckAt ? *s.stuckAt : s.temperature + s.noise);
        }
        case Role::stored:
            return key.stored;
    }
    return {};
}

bool Machine::writable(uint32_t code, Writer writer) const {
    const Key* key = find(code);
    return key && (writer == Writer::client ? key->clientWritable : key->operatorWritable);
}

uint8_t Machine::write(uint32_t code, std::span<const uint8_t> bytes, Writer writer) {
    if (auto f = keyFaults_.find(code); f != keyFaults_.end() && (f->second.ops & keyop::write))
        return f->second.result;
    Key* key = find(code);
    if (!key) return smcresult::keyNotFound;
    if (!writable(code, writer)) return smcresult::keyNotWritable;
    // A key longer than 32 bytes also accepts a 32-byte write, which fills only its first 32
    // bytes. For example, 32 bytes written to a 48-byte key leave bytes 32 … 47 unchanged.
    const bool partial = key->size > 32 && bytes.size() == 32;
    if (bytes.size() != key->size && !partial) return smcresult::keySizeMismatch;
    if (key->role == Role::stored) {
        std::copy(bytes.begin(), bytes.end(), key->stored.begin());
        return smcresult::success;
    }
    // The bytes must decode to a finite number in the key's type, or the write is refused as a bad
    // argument.
    const auto value = codec::decode(key->type, bytes);
    if (!value || !std::isfinite(*value)) return smcresult::badArgument;
    return writeLive(*key, *value);
}

// Each live role checks its own range before changing state. Roles with no case return
// keyNotWritable.
uint8_t Machine::writeLive(Key& key, double value) {
    auto isSwitch = [](double v) { return v == 0 || v == 1; };
    switch (key.role) {
        case Role::testMode:
            if (!isSwitch(value)) return smcresult::badArgument;
            testMode_ = static_cast<uint8_t>(value);
            // Leaving test mode hands every fan back to the firmware.
            if (!testMode_)
                for (auto& f : fans_) f.modeForced = false;
            return smcresult::success;
        case Role::forcedMask:
            // Bit i of the mask forces fan i whenever the profile uses mask control (see forced).
            forcedMask_ = static_cast<uint16_t>(value);
            return smcresult::success;
        case Role::fanMode: {
            if (!isSwitch(value)) return smcresult::badArgument;
            // On profiles with a test-mode key, a fan can be forced only while test mode is on.
            // Releasing a fan is always allowed.
            if (value == 1 && profile_.smc.testModeKey && !testMode_) return smcresult::keyNotWritable;
            fans_[key.index].modeForced = value == 1;
            return smcresult::success;
        }
        case Role::fanTarget:
            // The target is not limited here. substep clamps it between the fan's floor and
            // maximum when it steers a forced fan.
            if (value < 0) return smcresult::badArgument;
            fans_[key.index].target = value;
            return smcresult::success;
        case Role::fanMinimum:
            if (value < 0) return smcresult::badArgument;
            fans_[key.index].minimum = value;
            return smcresult::success;
        case Role::fanMaximum:
            if (value <= 0) return smcresult::badArgument;
            fans_[key.index].spec.maximum = value;
            return smcresult::success;
        case Role::keyCount:
        case Role::fanActual:
        case Role::temperature:
        case Role::stored:
            break;
    }
    return smcresult::keyNotWritable;
}

// In mask mode only fans 0 … 15 can be forced, one bit each. Otherwise the per-fan mode flag
// decides.
bool Machine::forced(size_t fan) const {
    if (profile_.smc.forcedMode == ForcedModeControl::mask) return fan < 16 && ((forcedMask_ >> fan) & 1);
    return fans_[fan].modeForced;
}

// The ratio of total actual speed to total maximum. For example, fans at 1200 and 1800 with a
// maximum of 3000 each give 3000/6000 = 0.5.
double Machine::airflow() const {
    double actual = 0, maximum = 0;
    for (const auto& f : fans_) {
        actual += f.actual;
        maximum += f.spec.maximum;
    }
    return maximum > 0 ? std::clamp(actual / maximum, 0.0, 1.0) : 0.0;
}

double Machine::fanDemand() const {
    // The firmware steers by the hottest sensor that drives the fans (by all
    // of them when the profile marks none), ignoring faulty readings: its own
    // sensing is not what an injected fault corrupts.
    const bool anyMarked =
        std::any_of(sensors_.begin(), sensors_.end(), [](const Sensor& s) { return s.spec.drivesFans; });
    // Starting at -infinity means that with no counted sensors hottest stays non-finite and demand
    // is 0.
    double hottest = -INFINITY;
    for (const auto& s : sensors_)
        if (s.spec.drivesFans || !anyMarked) hottest = std::max(hottest, s.temperature);
    if (!std::isfinite(hottest)) return 0;
    const auto& fw = profile_.smc.firmware;
    // Demand rises linearly from coolC to hotC. With cool 50 °C, hot 90 °C and a hottest sensor at
    // 70 °C, demand is 0.5.
    return std::clamp((hottest - fw.coolC) / (fw.hotC - fw.coolC), 0.0, 1.0);
}

double Machine::automaticTarget(const Fan& fan, double demand) const {
    // A fan that stops when idle sits at 0 only at zero demand. Any positive demand starts it from
    // its floor.
    if (fan.spec.stopsWhenIdle && demand <= 0) return 0;
    // The floor is the minimum capped at the maximum. With minimum 1200, maximum 3000 and demand
    // 0.5, the target is 1200 + 0.5 × 1800 = 2100.
    const double floor = std::min(fan.minimum, fan.spec.maximum);
    return floor + demand * (fan.spec.maximum - floor);
}

double Machine::noiseSample() {
    // Triangular on [-1, 1]: the sum of two uniforms, reproducible on any
    // standard library (unlike the library's distributions).
    auto uniform = [this] { return static_cast<double>(random_() >> 11) * 0x1p-53; };
    return uniform() + uniform() - 1;
}

// Temperatures move first, using the airflow from before this substep. Demand is then taken from
// the new temperatures, and fans ramp last.
void Machine::substep(double h) {
    const double flow = airflow();
    for (auto& s : sensors_) {
        // More airflow divides the rise above ambient. With fanCooling 1 at full airflow, the rise
        // is halved.
        const double rise = (s.spec.idleRiseC + load_ * s.spec.loadRiseC) / (1 + s.spec.fanCooling * flow);
        const double settled = ambient_ + rise;
        // Exponential approach to the settled value: a step equal to the time constant closes
        // about 63 % of the gap, and any step size stays stable.
        s.temperature += (settled - s.temperature) * (1 - std::exp(-h / s.spec.timeConstantS));
        // Noise is drawn fresh every substep, so readings jitter even at steady state.
        s.noise = profile_.thermal.noiseC * noiseSample();
    }
    const double demand = fanDemand();
    const double maxChange = profile_.smc.firmware.rampRPMPerSecond * h;
    for (size_t i = 0; i < fans_.size(); ++i) {
        Fan& f = fans_[i];
        double goal;
        if (forced(i)) {
            const double floor = std::min(f.minimum, f.spec.maximum);
            // A forced fan chases its written target, held between its floor and its maximum.
            goal = std::clamp(f.target, floor, f.spec.maximum);
        } else {
            goal = automaticTarget(f, demand);
            // When the fan is not forced, the firmware's choice is written back to target, so
            // reading the target key shows it.
            f.target = goal;
        }
        // A stuck fan keeps its actual speed while its target still changes. Movement per substep
        // is capped by the ramp rate.
        if (!f.stuck) f.actual += std::clamp(goal - f.actual, -maxChange, maxChange);
    }
}

void Machine::step(double seconds) {
    // The negated comparison also rejects NaN, and the isfinite check rejects infinity.
    if (!(seconds >= 0) || !std::isfinite(seconds)) throw std::invalid_argument("time only moves forward");
    // Whole sub-steps, then the remainder as one short step, so ten calls
    // of 0.1 s equal one of 1 s.
    const auto whole = static_cast<uint64_t>(std::floor(seconds / kStepSeconds + 1e-9));
    // The 1e-9 allowance counts a quotient that division puts just below a whole number, such as
    // 2.9999999999999996, as 3.
    for (uint64_t i = 0; i < whole; ++i) substep(kStepSeconds);
    const double rest = seconds - static_cast<double>(whole) * kStepSeconds;
    // A remainder of 1e-9 s or less is not simulated, though time_ still advances by the full
    // amount.
    if (rest > 1e-9) substep(rest);
    time_ += seconds;
}

void Machine::setLoad(double load) {
    // Written as a negated range test, so NaN is refused too.
    if (!(load >= 0 && load <= 1)) throw std::invalid_argument("load must lie in 0 … 1");
    load_ = load;
}

void Machine::setAmbient(double celsius) {
    if (!(celsius >= -20 && celsius <= 60)) throw std::invalid_argument("ambient must lie in -20 … 60 °C");
    ambient_ = celsius;
}

std::vector<FanState> Machine::fans() const {
    std::vector<FanState> out;
    for (size_t i = 0; i < fans_.size(); ++i) {
        const Fan& f = fans_[i];
        // The reading is 0 under a reads-zero fault, while the true actual speed is still reported
        // beside it.
        out.push_back({i, forced(i), f.target, f.actual, f.readsZero ? 0 : f.actual, f.minimum, f.spec.maximum, f.stuck,
                       f.readsZero});
    }
    return out;
}

std::vector<SensorState> Machine::sensors() const {
    std::vector<SensorState> out;
    for (const auto& s : sensors_) {
        const double reading = s.stuckAt ? *s.stuckAt : s.temperature + s.noise;
        out.push_back({s.spec.key, s.temperature, reading, s.stuckAt.has_value()});
    }
    return out;
}

// Replaces any earlier fault for the code. The fault's ops bits choose which of info, read and
// write it affects.
void Machine::setKeyFault(uint32_t code, KeyFault fault) { keyFaults_[code] = fault; }

void Machine::clearKeyFault(uint32_t code) { keyFaults_.erase(code); }

void Machine::setFanStuck(size_t fan, bool stuck) {
    if (fan >= fans_.size()) throw std::invalid_argument("no fan " + std::to_string(fan));
    fans_[fan].stuck = stuck;
}

void Machine::setFanReadsZero(size_t fan, bool zero) {
    if (fan >= fans_.size()) throw std::invalid_argument("no fan " + std::to_string(fan));
    fans_[fan].readsZero = zero;
}

// Passing nullopt clears the stuck value. Only the first sensor with a matching key is changed.
void Machine::setSensorStuck(std::string_view key, std::optional<double> value) {
    if (value && !std::isfinite(*value)) throw std::invalid_argument("a stuck sensor needs a finite value");
    for (auto& s : sensors_) {
        if (s.spec.key == key) {
            s.stuckAt = value;
            return;
        }
    }
    throw std::invalid_argument("no sensor \"" + std::string(key) + "\"");
}

// Clears injected faults only. Forced modes, targets, load and ambient keep their values.
void Machine::clearFaults() {
    keyFaults_.clear();
    for (auto& f : fans_) f.stuck = f.readsZero = false;
    for (auto& s : sensors_) s.stuckAt.reset();
}

}  // namespace zel::machine::sim
