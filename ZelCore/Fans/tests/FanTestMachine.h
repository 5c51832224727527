#pragma once

// Shared by the fan-control unit tests: a helper double that records every
// request in a compact text form, and an SMC in memory laid out like a
// machine's fan keys.

#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "SMCKit/SMC.h"
#include "SMCKit/testing/FakeSMC.h"
#include "ZelCore/Helper/FanHardwareClient.h"

namespace zel::testing {

// "F0Tg 3000" / "F1Mn 1200" speed writes, "mode 0 on" (with " lc" for the
// lower-case key), "test on", "forced 10" (one digit per fan), "release".
class RecordingHelper final : public FanHardwareClient {
public:
    std::vector<std::string> calls;

    void setFanRPM(int64_t rpm, int64_t fanNumber, bool target) override {
        calls.push_back("F" + std::to_string(fanNumber) + (target ? "Tg " : "Mn ") + std::to_string(rpm));
    }
    void setT2Mode(bool on, int64_t fanNumber, bool useLCMode) override {
        calls.push_back("mode " + std::to_string(fanNumber) + (on ? " on" : " off") + (useLCMode ? " lc" : ""));
    }
    void setTestMode(bool on) override { calls.push_back(on ? "test on" : "test off"); }
    void setForcedModes(std::vector<bool> flags) override {
        std::string bits;
        for (bool on : flags) bits += on ? '1' : '0';
        calls.push_back("forced " + bits);
    }
    void releaseRemoteLease() override { calls.push_back("release"); }

    std::vector<std::string> take() { return std::exchange(calls, {}); }
};

struct FanLimits {
    double minimum;
    double maximum;
    double actual = 0;
};

// A machine's fan keys in a FakeSMC: "FNum", per fan Mn, Mx, Ac and Tg in
// the float or the fixed-point form, and with test-mode support "Ftst" and
// the per-fan mode keys.
class FanMachine {
public:
    FanMachine(bool floatKeys, bool testMode, const std::vector<FanLimits>& fans)
        : floatKeys_(floatKeys) {
        smc_.addKey("FNum", "ui8 ", {static_cast<uint8_t>(fans.size())});
        for (size_t n = 0; n < fans.size(); ++n) {
            setSpeed(fanKey(n, "Mn"), fans[n].minimum);
            setSpeed(fanKey(n, "Mx"), fans[n].maximum);
            setSpeed(fanKey(n, "Ac"), fans[n].actual);
            setSpeed(fanKey(n, "Tg"), fans[n].minimum);
            if (testMode) setByte(fanKey(n, "Md"), 0);
        }
        if (testMode) setByte("Ftst", 0);
    }

    static std::string fanKey(size_t n, std::string_view suffix) { return "F" + std::to_string(n) + std::string(suffix); }

    // A speed key in the machine's fan type (fractions kept for floats).
    void setSpeed(const std::string& key, double value) {
        if (floatKeys_) {
            const uint32_t bits = std::bit_cast<uint32_t>(static_cast<float>(value));
            smc_.addKey(key, "flt ", {uint8_t(bits), uint8_t(bits >> 8), uint8_t(bits >> 16), uint8_t(bits >> 24)});
        } else {
            const auto v = static_cast<uint16_t>(std::lround(value * 4));
            smc_.addKey(key, "fpe2", {uint8_t(v >> 8), uint8_t(v)});
        }
    }
    void setByte(const std::string& key, uint8_t value) { smc_.addKey(key, "ui8 ", {value}); }
    // Reads of the key fail from now on.
    void failReads(const std::string& key) { smc_.failKey(key, readCommand, FakeSMC::keyNotFoundResult); }

    FakeSMC& fake() { return smc_; }
    std::shared_ptr<SMC> connect() const { return std::make_shared<SMC>(smc_.transport()); }

    static constexpr uint8_t readCommand = 5;

private:
    FakeSMC smc_;
    bool floatKeys_;
};

}  // namespace zel::testing
