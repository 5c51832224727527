#pragma once

#include <bit>
#include <cstdint>
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "HelperCore/HelperSMC.h"
#include "SMCKit/SMCCodec.h"

namespace zel::test {

// An SMC made of a key table. Values decode with the real codec; writes
// store their bytes (so reading back sees them), are recorded, and fail like
// the real SMC for a missing key or a wrong size. Keys can be told to fail
// their writes or their reads. It can stop answering, at once or after a
// number of calls: a call then fails as one without an answer, and a write
// is recorded as sent (an SMC that answers later carries it out) when the
// SMC told its size before, as the real one asks it first and remembers it;
// a write without asking is always sent.
class FakeHelperSMC final : public HelperSMC {
public:
    struct Key {
        std::string type;
        std::vector<uint8_t> bytes;
    };
    using Write = std::pair<std::string, std::vector<uint8_t>>;

    std::map<std::string, Key> keys;
    std::vector<Write> writes;  // successful writes, in order
    std::set<std::string> failingWrites;
    std::set<std::string> failingReads;
    // Calls answered before it falls silent; absent: it answers every call.
    std::optional<size_t> answersLeft;
    std::vector<Write> unansweredWrites;  // sent while it was silent, in order
    uint64_t unanswered = 0;
    std::optional<std::chrono::steady_clock::time_point> lastCallsDeadline;
    // Keys whose size an answered call told.
    std::set<std::string> sizesKnown;

    void setSilent(bool silent) { answersLeft = silent ? std::optional<size_t>(0) : std::nullopt; }

    void setFloat(const std::string& key, float value) {
        const auto bits = std::bit_cast<uint32_t>(value);
        keys[key] = {"flt ", {uint8_t(bits), uint8_t(bits >> 8), uint8_t(bits >> 16), uint8_t(bits >> 24)}};
    }
    void setFpe2(const std::string& key, double rpm) {
        const auto v = static_cast<uint32_t>(rpm * 4);
        keys[key] = {"fpe2", {uint8_t(v >> 8), uint8_t(v)}};
    }
    void setUI8(const std::string& key, uint8_t value) { keys[key] = {"ui8 ", {value}}; }
    void setUI16(const std::string& key, uint16_t value) {
        keys[key] = {"ui16", {uint8_t(value >> 8), uint8_t(value)}};
    }

    std::optional<double> number(std::string_view key) override {
        if (!answers()) return std::nullopt;
        if (failingReads.contains(std::string(key))) return std::nullopt;
        auto it = keys.find(std::string(key));
        if (it == keys.end()) return std::nullopt;
        sizesKnown.insert(it->first);
        return SMCCodec::decode(it->second.type, it->second.bytes);
    }

    std::optional<std::string> keyType(std::string_view key) override {
        if (!answers()) return std::nullopt;
        auto it = keys.find(std::string(key));
        if (it == keys.end()) return std::nullopt;
        sizesKnown.insert(it->first);
        return it->second.type;
    }

    void write(std::string_view key, std::span<const uint8_t> bytes) override {
        send(key, bytes, sizesKnown.contains(std::string(key)));
    }
    void writeWithoutAsking(std::string_view key, std::span<const uint8_t> bytes) override { send(key, bytes, true); }

    uint64_t unansweredCalls() const override { return unanswered; }
    void lastCallsBy(std::chrono::steady_clock::time_point deadline) override { lastCallsDeadline = deadline; }

private:
    // Without the size, the question of it is what got no answer: the write
    // itself was never sent.
    void send(std::string_view key, std::span<const uint8_t> bytes, bool sizeKnown) {
        if (!answers()) {
            if (sizeKnown)
                unansweredWrites.emplace_back(std::string(key), std::vector<uint8_t>(bytes.begin(), bytes.end()));
            throw std::runtime_error("SMC call failed: no answer");
        }
        auto it = keys.find(std::string(key));
        if (it == keys.end()) throw std::runtime_error("SMC returned result 132");
        if (failingWrites.contains(std::string(key))) throw std::runtime_error("SMC returned result 130");
        if (bytes.size() != it->second.bytes.size())
            throw std::runtime_error("SMC size mismatch: key expects " + std::to_string(it->second.bytes.size()) +
                                     " bytes, got " + std::to_string(bytes.size()));
        it->second.bytes.assign(bytes.begin(), bytes.end());
        sizesKnown.insert(it->first);
        writes.emplace_back(std::string(key), it->second.bytes);
    }

    bool answers() {
        if (!answersLeft) return true;
        if (*answersLeft > 0) {
            --*answersLeft;
            return true;
        }
        ++unanswered;
        return false;
    }
};

}  // namespace zel::test
