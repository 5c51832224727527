/*
 * Decodes one SMC call block, passes its command to the Machine's key lookup, read, write or
 * enumeration, and builds the answer in a fresh zeroed block. get32 and put32 read and write the
 * block's little-endian 32-bit fields, and handleCall uses them for the key, size, index and type.
 * Every path ends in the answer lambda, which stores the result byte, so a failing command's reply
 * holds nothing but that byte.
 */
#include "MachineSim/Core/SmcProtocol.h"

#include <algorithm>

namespace zel::machine::sim {

// Least significant byte first: the bytes 01 02 00 00 give 0x0201, that is 513. There is no bounds
// check, so offset + 3 must lie inside the 80-byte block.
uint32_t get32(const CallBlock& b, size_t offset) {
    return uint32_t(b[offset]) | uint32_t(b[offset + 1]) << 8 | uint32_t(b[offset + 2]) << 16 |
           uint32_t(b[offset + 3]) << 24;
}

void put32(CallBlock& b, size_t offset, uint32_t value) {
    for (size_t i = 0; i < 4; ++i) b[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

CallBlock handleCall(Machine& machine, const CallBlock& in, bool writeAllowed) {
    CallBlock out{};
    const uint32_t key = get32(in, block::key);
    // Each early return goes through here, so a refused call's reply has every field but the
    // result left at zero.
    auto answer = [&](uint8_t result) {
        out[block::result] = result;
        return out;
    };
    switch (in[block::command]) {
        case command::readKey: {
            const auto info = machine.keyInfo(key);
            if (info.result != smcresult::success) return answer(info.result);
            // The caller must give the key's exact size; asking for 2 bytes of a 4-byte key
            // answers keySizeMismatch before any read happens.
            if (get32(in, block::size) != info.info.size) return answer(smcresult::keySizeMismatch);
            const auto value = machine.read(key);
            if (value.result != smcresult::success) return answer(value.result);
            // At most 32 bytes fit in the data field, so a longer value is cut short there, and a
            // shorter one leaves the rest of the field zero.
            std::copy_n(value.bytes.begin(), std::min(value.bytes.size(), block::dataSize), out.begin() + block::data);
            return answer(smcresult::success);
        }
        case command::writeKey: {
            // Permission is checked before the key is looked up, so a caller without it gets
            // keyNotWritable even for a key that does not exist.
            if (!writeAllowed) return answer(smcresult::keyNotWritable);
            const auto info = machine.keyInfo(key);
            if (info.result != smcresult::success) return answer(info.result);
            const uint32_t size = get32(in, block::size);
            if (size != info.info.size) return answer(smcresult::keySizeMismatch);
            // Clamping to 32 keeps the subspan inside the block, since 48 + 32 = 80.
            const auto count = std::min<size_t>(size, block::dataSize);
            return answer(machine.write(key, std::span(in).subspan(block::data, count), Writer::client));
        }
        case command::keyAtIndex: {
            const auto code = machine.keyAt(get32(in, block::index));
            if (!code) return answer(smcresult::keyIndexOutOfRange);
            put32(out, block::key, *code);
            return answer(smcresult::success);
        }
        case command::keyInformation: {
            const auto info = machine.keyInfo(key);
            if (info.result != smcresult::success) return answer(info.result);
            put32(out, block::size, info.info.size);
            // The type's text is packed into its 32-bit code the same way keys are packed.
            put32(out, block::type, *keyCode(info.info.type));
            out[block::attributes] = info.info.attributes;
            return answer(smcresult::success);
        }
        // Any other command byte, the unused ones included, answers badCommand.
        default:
            return answer(smcresult::badCommand);
    }
}

}  // namespace zel::machine::sim
