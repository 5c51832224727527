#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "SMCKit/SMCTransport.h"

namespace zel {

// An SMC in memory for tests: a key table answering the read, write,
// key-at-index and key-information commands, with failures on demand and a
// record of every block it was sent. Copies share one table, so a test keeps
// its FakeSMC while an SMC object owns the transport().
class FakeSMC {
public:
    // The result byte of an unknown key or index.
    static constexpr uint8_t keyNotFoundResult = 132;
    // The result byte of a command the fake does not know.
    static constexpr uint8_t unknownCommandResult = 1;

    FakeSMC();

    // Adds or replaces a key, listed after the keys added before it. Its
    // size defaults to the byte count; values longer than 32 bytes keep
    // only 32, as the call block does.
    FakeSMC& addKey(std::string_view key, std::string_view type, std::vector<uint8_t> bytes,
                    std::optional<uint32_t> size = std::nullopt, uint8_t attributes = 0);
    // `command` for `key` answers with `result` from now on (0 lifts it).
    FakeSMC& failKey(std::string_view key, uint8_t command, uint8_t result);
    // The key-at-index command for `index` answers with `result` (0 lifts it).
    FakeSMC& failIndex(uint32_t index, uint8_t result);
    // Every call fails with this transport status from now on (0: none fail).
    FakeSMC& failCalls(int32_t status);

    // A transport over this fake's table.
    std::unique_ptr<SMCTransport> transport() const;
    // One call as the SMC answers it; what transport() does.
    int32_t answer(const SMCBlock& input, SMCBlock& output) const;

    // The key's current data bytes (writes included); absent for an unknown key.
    std::optional<std::vector<uint8_t>> bytes(std::string_view key) const;
    // The blocks received so far, in order, and their number.
    std::vector<SMCBlock> calls() const;
    size_t callCount() const;
    void clearCalls();

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace zel
