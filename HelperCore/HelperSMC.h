#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zel {

// The three SMC operations the helper's controller needs, so any SMC (the
// real one, a test double) can drive it. Keys are four-character texts.
class HelperSMC {
public:
    virtual ~HelperSMC() = default;

    // The decoded value; absent on any failure.
    virtual std::optional<double> number(std::string_view key) = 0;
    // The key's four-character data type; absent when the text is not a key
    // or the key's information cannot be read (for instance, no such key).
    virtual std::optional<std::string> keyType(std::string_view key) = 0;
    // Throws a std::exception whose what() is the error's text.
    virtual void write(std::string_view key, std::span<const uint8_t> bytes) = 0;
    // write(), with `bytes` taken as the key's whole value rather than
    // asking the SMC the key's size first: for a machine not known yet,
    // where that question may get no answer and the write must still be
    // sent. Throws as write() does.
    virtual void writeWithoutAsking(std::string_view key, std::span<const uint8_t> bytes) { write(key, bytes); }

    // Calls that got no answer at all (no connection, a time-out) since it
    // was made: comparing two counts tells an SMC that answered "no" from
    // one that did not answer.
    virtual uint64_t unansweredCalls() const { return 0; }
    // For the hand-back before the process ends, from any thread: every call
    // from now on, the one under way included, waits no later than
    // `deadline`, and calls are sent even while the SMC does not answer, to
    // be carried out in order once it does (SMCTransport::lastCallsBy).
    virtual void lastCallsBy(std::chrono::steady_clock::time_point /*deadline*/) {}
};

}  // namespace zel
