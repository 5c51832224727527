/*
 * Simulates the SMC in memory by answering call blocks from a State shared by every copy and
 * guarded by its mutex. addKey and the fail methods set up that State. transport() wraps a copy
 * that forwards each call to answer(). answer() first records the block, then acts on the command
 * byte at offset 42: 8 lists keys by index, 9 gives size, type and attributes, 5 reads the data
 * bytes and 6 writes them.
 */
#include "SMCKit/testing/FakeSMC.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>

#include "SMCKit/SMC.h"

namespace zel {

namespace {
// The key code, the index and the info fields sit in the block low byte first.
uint32_t get32(const SMCBlock& block, size_t at) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) value |= static_cast<uint32_t>(block[at + i]) << (8 * i);
    return value;
}

void put32(SMCBlock& block, uint32_t value, size_t at) {
    for (size_t i = 0; i < 4; ++i) block[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Rejects anything SMCKeyCode cannot read as a key, as an invalid_argument exception.
SMCKeyCode code(std::string_view text) {
    auto c = SMCKeyCode::fromText(text);
    if (!c) throw std::invalid_argument("not a four-byte SMC key: " + std::string(text));
    return *c;
}
}  // namespace

struct FakeSMC::State {
    struct Key {
        SMCKeyInfo info;
        std::vector<uint8_t> bytes;
    };
    mutable std::mutex mutex;
    // The keys in the order they were first added, which the index command walks.
    std::vector<uint32_t> order;
    std::map<uint32_t, Key> keys;
    // Set failures, keyed by key and command: the result byte each one answers with.
    std::map<std::pair<uint32_t, uint8_t>, uint8_t> keyFailures;
    std::map<uint32_t, uint8_t> indexFailures;
    int32_t callStatus = 0;
    std::vector<SMCBlock> calls;
};

namespace {
class FakeTransport final : public SMCTransport {
public:
    explicit FakeTransport(FakeSMC fake) : fake_(std::move(fake)) {}
    int32_t call(const SMCBlock& input, SMCBlock& output) override { return fake_.answer(input, output); }

private:
    FakeSMC fake_;
};
}  // namespace

FakeSMC::FakeSMC() : state_(std::make_shared<State>()) {}

FakeSMC& FakeSMC::addKey(std::string_view key, std::string_view type, std::vector<uint8_t> bytes,
                         std::optional<uint32_t> size, uint8_t attributes) {
    const SMCKeyCode k = code(key);
    State::Key entry{SMCKeyInfo{size.value_or(static_cast<uint32_t>(bytes.size())), code(type), attributes},
                     std::move(bytes)};
    // The 32 data bytes from offset 48 end exactly at the 80-byte block's end.
    if (entry.bytes.size() > 32) entry.bytes.resize(32);
    std::lock_guard lock(state_->mutex);
    // Replacing a key keeps its original place in the list.
    if (!state_->keys.contains(k.raw)) state_->order.push_back(k.raw);
    state_->keys.insert_or_assign(k.raw, std::move(entry));
    return *this;
}

FakeSMC& FakeSMC::failKey(std::string_view key, uint8_t command, uint8_t result) {
    const SMCKeyCode k = code(key);
    std::lock_guard lock(state_->mutex);
    if (result == 0) state_->keyFailures.erase({k.raw, command});
    else state_->keyFailures[{k.raw, command}] = result;
    return *this;
}

FakeSMC& FakeSMC::failIndex(uint32_t index, uint8_t result) {
    std::lock_guard lock(state_->mutex);
    if (result == 0) state_->indexFailures.erase(index);
    else state_->indexFailures[index] = result;
    return *this;
}

FakeSMC& FakeSMC::failCalls(int32_t status) {
    std::lock_guard lock(state_->mutex);
    state_->callStatus = status;
    return *this;
}

std::unique_ptr<SMCTransport> FakeSMC::transport() const { return std::make_unique<FakeTransport>(*this); }

int32_t FakeSMC::answer(const SMCBlock& input, SMCBlock& output) const {
    std::lock_guard lock(state_->mutex);
    // The block is recorded even when the whole call is set to fail.
    state_->calls.push_back(input);
    // A transport failure returns before any output is written.
    if (state_->callStatus != 0) return state_->callStatus;

    const uint8_t command = input[42];
    const uint32_t key = get32(input, 0);
    uint8_t& result = output[40];

    // A failure set for the index wins over the bounds check. Otherwise index 2 with three keys
    // returns the third key's code at offset 0.
    if (command == 8) {
        const uint32_t index = get32(input, 44);
        if (auto f = state_->indexFailures.find(index); f != state_->indexFailures.end()) {
            result = f->second;
        } else if (index >= state_->order.size()) {
            result = keyNotFoundResult;
        } else {
            put32(output, state_->order[index], 0);
        }
        return 0;
    }
    // Unknown commands are answered before key failures or key lookup apply, so failKey only takes
    // effect for 5, 6 and 9.
    if (command != 5 && command != 6 && command != 9) {
        result = unknownCommandResult;
        return 0;
    }
    if (auto f = state_->keyFailures.find({key, command}); f != state_->keyFailures.end()) {
        result = f->second;
        return 0;
    }
    auto it = state_->keys.find(key);
    if (it == state_->keys.end()) {
        result = keyNotFoundResult;
        return 0;
    }
    State::Key& entry = it->second;
    switch (command) {
    case 9:
        put32(output, entry.info.size, 28);
        put32(output, entry.info.type.raw, 32);
        output[36] = entry.info.attributes;
        break;
    case 5:
        std::copy(entry.bytes.begin(), entry.bytes.end(), output.begin() + 48);
        break;
    case 6: {
        // A write stores `size` bytes taken from offset 48, up to 32. A key of size 2 keeps 2
        // bytes, whatever length was given to addKey.
        const size_t count = std::min<size_t>(entry.info.size, 32);
        entry.bytes.assign(input.begin() + 48, input.begin() + 48 + static_cast<ptrdiff_t>(count));
        break;
    }
    }
    return 0;
}

std::optional<std::vector<uint8_t>> FakeSMC::bytes(std::string_view key) const {
    const SMCKeyCode k = code(key);
    std::lock_guard lock(state_->mutex);
    auto it = state_->keys.find(k.raw);
    if (it == state_->keys.end()) return std::nullopt;
    return it->second.bytes;
}

std::vector<SMCBlock> FakeSMC::calls() const {
    std::lock_guard lock(state_->mutex);
    return state_->calls;
}

size_t FakeSMC::callCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->calls.size();
}

void FakeSMC::clearCalls() {
    std::lock_guard lock(state_->mutex);
    state_->calls.clear();
}

}  // namespace zel
