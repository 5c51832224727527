/*
 * Speaks to the SMC through fixed-layout call blocks. request() sets the key and command, the
 * transport fills an output block, and checkResult() raises the SMC's own refusal. Reads and
 * checked writes first fetch the key's information (size, type), cached per key, to size the data.
 * Public entry points take lock_; the *Locked helpers expect it held. call() keeps the counts that
 * tell an unanswered call from a refused one.
 */
#include "SMCKit/SMC.h"

#include <algorithm>

#include "Platform/Foundation/Utf8.h"
#include "SMCKit/SMCCodec.h"
#include "SMCKit/SMCKeys.h"

namespace zel {

namespace {

// Offsets of the call block (multi-byte fields little-endian).
constexpr size_t keyOffset = 0;
constexpr size_t sizeOffset = 28;
constexpr size_t typeOffset = 32;
constexpr size_t attributesOffset = 36;
constexpr size_t resultOffset = 40;
constexpr size_t commandOffset = 42;
constexpr size_t indexOffset = 44;
// Values live in a 32-byte area from offset 48; bytes beyond dataCapacity are never sent or
// returned.
constexpr size_t dataOffset = 48;
constexpr size_t dataCapacity = 32;

constexpr uint8_t readKeyCommand = 5;
constexpr uint8_t writeKeyCommand = 6;
constexpr uint8_t keyAtIndexCommand = 8;
constexpr uint8_t keyInfoCommand = 9;

// Little-endian, so 0x01020304 is stored as the bytes 04 03 02 01.
void put32(SMCBlock& block, uint32_t value, size_t at) {
    for (size_t i = 0; i < 4; ++i) block[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t get32(const SMCBlock& block, size_t at) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) value |= static_cast<uint32_t>(block[at + i]) << (8 * i);
    return value;
}

SMCBlock request(uint8_t command, SMCKeyCode key) {
    // Zero-initialised, so every field a request leaves unset goes out as zero.
    SMCBlock block{};
    put32(block, key.raw, keyOffset);
    block[commandOffset] = command;
    return block;
}

void checkResult(const SMCBlock& output) {
    // A nonzero result byte means the SMC answered and refused. It is reported apart from a
    // transport failure and is not counted as unanswered.
    if (output[resultOffset] != 0) throw SMCError::smcResult(output[resultOffset]);
}

}  // namespace

std::optional<SMCKeyCode> SMCKeyCode::fromText(std::string_view text) {
    if (text.size() != 4) return std::nullopt;
    uint32_t raw = 0;
    // The first byte goes to the most significant end: text.size() counts bytes, and each byte is
    // shifted in after the last.
    for (char c : text) raw = raw << 8 | static_cast<uint8_t>(c);
    return SMCKeyCode{raw};
}

std::string SMCKeyCode::description() const {
    // Undoes fromText, most significant byte first.
    const char bytes[4] = {static_cast<char>(raw >> 24), static_cast<char>(raw >> 16), static_cast<char>(raw >> 8),
                           static_cast<char>(raw)};
    return utf8::repaired(std::string_view(bytes, sizeof bytes));
}

std::optional<double> SMCValue::doubleValue() const { return SMCCodec::decode(info.type.description(), bytes); }

SMC::SMC() : SMC(SocketSMCTransport::open()) {}

SMC::SMC(std::unique_ptr<SMCTransport> transport) : transport_(std::move(transport)) {}

SMC::~SMC() = default;

SMCBlock SMC::call(const SMCBlock& input) {
    SMCBlock output{};
    // Only a transport failure counts as unanswered. Any returned block, even one the SMC then
    // refuses, sets lastCallAnswered_ back to true.
    if (int32_t status = transport_->call(input, output); status != 0) {
        ++unansweredCalls_;
        lastCallAnswered_ = false;
        throw SMCError::callFailed(status);
    }
    lastCallAnswered_ = true;
    return output;
}

SMCKeyInfo SMC::keyInfoLocked(SMCKeyCode key) {
    // A hit costs no call. Only information read without error is cached, so a failed key is asked
    // about again next time. The map is guarded by lock_, which callers must hold.
    if (auto it = infoCache_.find(key.raw); it != infoCache_.end()) return it->second;
    const SMCBlock output = call(request(keyInfoCommand, key));
    checkResult(output);
    SMCKeyInfo info{get32(output, sizeOffset), SMCKeyCode{get32(output, typeOffset)}, output[attributesOffset]};
    infoCache_.emplace(key.raw, info);
    return info;
}

SMCKeyInfo SMC::keyInfo(SMCKeyCode key) {
    std::lock_guard guard(lock_);
    return keyInfoLocked(key);
}

SMCValue SMC::read(SMCKeyCode key) {
    std::lock_guard guard(lock_);
    const SMCKeyInfo info = keyInfoLocked(key);
    SMCBlock input = request(readKeyCommand, key);
    // The size field tells the SMC how many bytes to return.
    put32(input, info.size, sizeOffset);
    const SMCBlock output = call(input);
    checkResult(output);
    // Clamped to the data area, so a key whose size exceeds 32 yields only its first 32 bytes.
    const size_t count = std::min<size_t>(info.size, dataCapacity);
    return SMCValue{key, info, std::vector<uint8_t>(output.begin() + dataOffset, output.begin() + dataOffset + count)};
}

SMCValue SMC::read(std::string_view key) {
    auto code = SMCKeyCode::fromText(key);
    if (!code) throw SMCError::keyNotFound(std::string(key));
    return read(*code);
}

void SMC::write(SMCKeyCode key, std::span<const uint8_t> bytes) {
    std::lock_guard guard(lock_);
    const SMCKeyInfo info = keyInfoLocked(key);
    // The size is checked against cached or newly fetched key information before any write call is
    // made.
    if (bytes.size() != info.size) throw SMCError::sizeMismatch(info.size, static_cast<int64_t>(bytes.size()));
    writeLocked(key, info.size, bytes);
}

void SMC::writeWithoutAsking(std::string_view key, std::span<const uint8_t> bytes) {
    auto code = SMCKeyCode::fromText(key);
    if (!code) throw SMCError::keyNotFound(std::string(key));
    std::lock_guard guard(lock_);
    // No key information is fetched; the byte count itself, at most 32, is sent as the size.
    writeLocked(*code, static_cast<uint32_t>(std::min<size_t>(bytes.size(), dataCapacity)), bytes);
}

void SMC::writeLocked(SMCKeyCode key, uint32_t size, std::span<const uint8_t> bytes) {
    SMCBlock input = request(writeKeyCommand, key);
    put32(input, size, sizeOffset);
    // At most 32 bytes are copied; in write() the size already equals bytes.size().
    std::copy_n(bytes.begin(), std::min<size_t>(size, dataCapacity), input.begin() + dataOffset);
    checkResult(call(input));
}

void SMC::write(std::string_view key, std::span<const uint8_t> bytes) {
    auto code = SMCKeyCode::fromText(key);
    if (!code) throw SMCError::keyNotFound(std::string(key));
    write(*code, bytes);
}

int64_t SMC::keyCount() {
    // read() takes the lock itself, so this does not. The value's bytes are read big-endian, e.g.
    // 00 00 04 D2 gives 1234.
    const SMCValue value = read(*SMCKeyCode::fromText(SMCKey::keyCount));
    uint32_t n = 0;
    for (uint8_t b : value.bytes) n = n * 256 + b;
    return n;
}

SMCKeyCode SMC::key(uint32_t index) {
    std::lock_guard guard(lock_);
    SMCBlock input{};
    input[commandOffset] = keyAtIndexCommand;
    // A key-at-index request carries the index, not a key, and the answer's key field holds the
    // key code.
    put32(input, index, indexOffset);
    const SMCBlock output = call(input);
    checkResult(output);
    return SMCKeyCode{get32(output, keyOffset)};
}

std::optional<double> SMC::number(std::string_view key) {
    try {
        // Both an SMC error and a type or length the codec cannot decode give an absent number.
        // Exceptions other than SMCError still escape.
        return read(key).doubleValue();
    } catch (const SMCError&) {
        return std::nullopt;
    }
}

std::vector<SMCKeyCode> SMC::allKeys() {
    int64_t count;
    try {
        count = keyCount();
    } catch (const SMCError&) {
        // Without a key count there is nothing to walk, so the list is empty.
        return {};
    }
    std::vector<SMCKeyCode> keys;
    // Each index is its own locked call, so other threads' calls can interleave with the walk.
    for (int64_t i = 0; i < count; ++i) {
        try {
            keys.push_back(key(static_cast<uint32_t>(i)));
        } catch (const SMCError&) {
            // A key that cannot be listed is left out; the walk goes on.
        }
    }
    return keys;
}

std::optional<std::string> SMC::keyType(std::string_view key) {
    auto code = SMCKeyCode::fromText(key);
    if (!code) return std::nullopt;
    try {
        // Goes through the information cache, so a known key's type costs no call.
        return keyInfo(*code).type.description();
    } catch (const SMCError&) {
        return std::nullopt;
    }
}

}  // namespace zel
