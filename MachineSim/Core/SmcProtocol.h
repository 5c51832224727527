#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "MachineSim/Core/Machine.h"

namespace zel::machine::sim {

// One SMC call: the caller sends one block, the SMC answers with one.
// Multi-byte fields are little-endian; a key or type code is its packed
// 32-bit value (first character most significant), stored little-endian.
inline constexpr size_t kCallBlockSize = 80;
using CallBlock = std::array<uint8_t, kCallBlockSize>;

namespace block {
inline constexpr size_t key = 0;          // in: 5, 6, 9; out: 8
inline constexpr size_t size = 28;        // in: 5, 6; out: 9
inline constexpr size_t type = 32;        // out: 9
inline constexpr size_t attributes = 36;  // out: 9
inline constexpr size_t result = 40;      // out: every command
inline constexpr size_t command = 42;     // in
inline constexpr size_t index = 44;       // in: 8
inline constexpr size_t data = 48;        // in: 6; out: 5
inline constexpr size_t dataSize = 32;
}  // namespace block

namespace command {
inline constexpr uint8_t readKey = 5;
inline constexpr uint8_t writeKey = 6;
inline constexpr uint8_t keyAtIndex = 8;
inline constexpr uint8_t keyInformation = 9;
}  // namespace command

uint32_t get32(const CallBlock& b, size_t offset);
void put32(CallBlock& b, size_t offset, uint32_t value);

// Answers one call block. `writeAllowed` is the caller's permission to
// write; without it every write answers keyNotWritable and changes nothing.
// The answer is a fresh block holding only the fields the command reports.
CallBlock handleCall(Machine& machine, const CallBlock& in, bool writeAllowed);

}  // namespace zel::machine::sim
