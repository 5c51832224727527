#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "Platform/IPC/Message.h"

namespace zel::ipc {

// The wire form of messages. A frame is a 4-byte little-endian body length
// followed by the body: a kind byte, an 8-byte little-endian serial, then the
// dictionary. Values are a tag byte and their payload (little-endian):
//   1 bool (1 byte, 0 or 1)   2 int64 (8)   3 uint64 (8)   4 double (8, the bit pattern)
//   5 string and 6 data: 4-byte length, bytes
//   7 array: 4-byte count, values
//   8 dictionary: 4-byte count, then per entry a 4-byte key length, the key, the value
// Exact types survive: a signed and an unsigned integer stay apart, and a
// double keeps its bits (NaN payloads and infinities included).

enum class FrameKind : uint8_t {
    message = 1,  // one-way; serial 0
    request = 2,  // expects a reply carrying the same serial
    reply = 3,
    // The service's first frame on a connection: it has let the client in,
    // and from now on reads what the client writes; serial 0, empty body.
    admitted = 4,
};

struct Frame {
    FrameKind kind = FrameKind::message;
    uint64_t serial = 0;
    Dictionary body;
};

// Hard limits, checked on both sides: a sender cannot build what the
// receiver would refuse, and a receiver never allocates more than the bytes
// it was sent justify.
struct FrameLimits {
    size_t maxBodyBytes = size_t{1} << 20;
    size_t maxDepth = 32;  // nested containers; the body dictionary is level 1
    size_t maxElements = 16384;  // values in one frame, the body dictionary included
};

inline constexpr size_t frameLengthBytes = 4;

enum class FrameError {
    none,
    emptyBody,
    tooLarge,
    tooDeep,
    tooManyElements,
    truncated,
    unknownKind,
    unknownTag,
    badBool,
    badSerial,
    notDictionary,
    duplicateKey,
    trailingBytes,
};

std::string_view describe(FrameError error);

// Thrown by encodeFrame for a message that breaks a limit.
class FrameLimitExceeded : public std::length_error {
public:
    explicit FrameLimitExceeded(FrameError error);
    FrameError error() const { return error_; }

private:
    FrameError error_;
};

// The whole frame, length prefix included.
std::vector<uint8_t> encodeFrame(const Frame& frame, const FrameLimits& limits = {});

// Whether a body of the announced length may follow (checked before any of
// it is read).
FrameError checkBodyLength(uint32_t length, const FrameLimits& limits = {});
// The body length a prefix announces; `prefix` holds at least 4 bytes.
uint32_t bodyLength(std::span<const uint8_t> prefix);

struct DecodedFrame {
    std::optional<Frame> frame;
    FrameError error = FrameError::none;
};

// Decodes one body (the bytes after the length prefix). A pure function of
// its input.
DecodedFrame decodeFrameBody(std::span<const uint8_t> body, const FrameLimits& limits = {});
// Decodes `bytes` as exactly one whole frame, length prefix included. The
// entry point for fuzzing.
DecodedFrame decodeFrame(std::span<const uint8_t> bytes, const FrameLimits& limits = {});

}  // namespace zel::ipc
