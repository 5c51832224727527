#pragma once

#include <cstdint>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "SMCKit/SMCError.h"
#include "SMCKit/SMCTransport.h"

namespace zel {

// A four-character key or type code, first character in the most significant byte.
struct SMCKeyCode {
    uint32_t raw = 0;

    // Absent unless the text's UTF-8 form is exactly four bytes; anything
    // else goes ("flt ", "#KEY", "FS! ").
    static std::optional<SMCKeyCode> fromText(std::string_view text);
    // The four bytes as UTF-8; invalid sequences become U+FFFD.
    std::string description() const;

    bool operator==(const SMCKeyCode&) const = default;
};

struct SMCKeyInfo {
    uint32_t size = 0;  // data bytes of the key
    SMCKeyCode type;    // "flt ", "fpe2", "ui8 ", …
    uint8_t attributes = 0;

    bool operator==(const SMCKeyInfo&) const = default;
};

struct SMCValue {
    SMCKeyCode key;
    SMCKeyInfo info;
    std::vector<uint8_t> bytes;  // at most 32

    // The decoded number; absent for a type the codec does not know or too few bytes.
    std::optional<double> doubleValue() const;
};

// One connection to the SMC. Safe to share between threads: each call
// sequence runs under the object's lock.
class SMC {
public:
    // Connects to the machine's SMC service; throws SMCError
    // (serviceNotFound, openFailed).
    SMC();
    explicit SMC(std::unique_ptr<SMCTransport> transport);
    ~SMC();
    SMC(const SMC&) = delete;
    SMC& operator=(const SMC&) = delete;

    // All of these throw SMCError.
    SMCKeyInfo keyInfo(SMCKeyCode key);
    SMCValue read(SMCKeyCode key);
    // keyNotFound when the text is not a key code.
    SMCValue read(std::string_view key);
    // sizeMismatch, without touching the SMC, unless `bytes` has exactly the key's size.
    void write(SMCKeyCode key, std::span<const uint8_t> bytes);
    // keyNotFound when the text is not a key code.
    void write(std::string_view key, std::span<const uint8_t> bytes);
    // Writes `bytes` as the whole value of a key whose size the caller
    // knows, without asking the SMC first: one call, sent even when an
    // earlier one still waits for its answer (SMCTransport::lastCallsBy()).
    // The SMC refuses a key it lacks or a size that is not the key's.
    void writeWithoutAsking(std::string_view key, std::span<const uint8_t> bytes);
    // The number of keys, from "#KEY".
    int64_t keyCount();
    // The key at `index` of the SMC's key list.
    SMCKeyCode key(uint32_t index);

    // Never throw.
    // read() and decode; absent on any failure.
    std::optional<double> number(std::string_view key);
    // Every key the SMC lists; indices that fail are skipped.
    std::vector<SMCKeyCode> allKeys();
    // The description of the key's type code; absent when the text is not a
    // key code or the key information cannot be read.
    std::optional<std::string> keyType(std::string_view key);

    // Calls that got no answer from the SMC at all (the transport failed:
    // no connection, time-out, broken stream), since it was made. A caller
    // compares two counts to tell a machine that answered "no" from one
    // that did not answer.
    uint64_t unansweredCalls() const { return unansweredCalls_; }
    // Whether the SMC answered the latest call (true before any): a machine
    // that answers again is told from one that still does not by the end of
    // a read, whatever went unanswered before it.
    bool lastCallAnswered() const { return lastCallAnswered_; }
    // Ends a call under way at once and fails every later one, without
    // waiting for the lock a waiting call holds: for an owner going away.
    void close() { transport_->close(); }
    // See SMCTransport::lastCallsBy(); from any thread, without the lock.
    void lastCallsBy(std::chrono::steady_clock::time_point deadline) { transport_->lastCallsBy(deadline); }

private:
    SMCBlock call(const SMCBlock& input);
    SMCKeyInfo keyInfoLocked(SMCKeyCode key);
    void writeLocked(SMCKeyCode key, uint32_t size, std::span<const uint8_t> bytes);

    std::unique_ptr<SMCTransport> transport_;
    std::unordered_map<uint32_t, SMCKeyInfo> infoCache_;
    std::mutex lock_;
    std::atomic<uint64_t> unansweredCalls_{0};
    std::atomic<bool> lastCallAnswered_{true};
};

}  // namespace zel

template <>
struct std::hash<zel::SMCKeyCode> {
    size_t operator()(const zel::SMCKeyCode& code) const noexcept { return std::hash<uint32_t>{}(code.raw); }
};
