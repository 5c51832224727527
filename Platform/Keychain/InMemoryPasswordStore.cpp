/*
 * Backs GenericPasswordStore with a map keyed by service and account, guarded by one mutex. Every
 * operation first goes through begin(), which counts the call and returns any failure set by
 * failAlways. A failing call is therefore still counted and leaves the items untouched.
 */
#include "Platform/Keychain/InMemoryPasswordStore.h"

namespace zel::secrets {

// Callers already hold mutex_; begin does not lock itself.
std::optional<KeychainStatus> InMemoryPasswordStore::begin(Operation operation) {
    ++calls_[operation];
    auto failure = failures_.find(operation);
    if (failure == failures_.end()) return std::nullopt;
    return failure->second;
}

GenericPasswordStore::Found InMemoryPasswordStore::find(std::string_view service, std::string_view account) {
    std::lock_guard lock(mutex_);
    if (auto failure = begin(Operation::find)) return {*failure, std::nullopt};
    auto it = items_.find(Key(service, account));
    if (it == items_.end()) return {KeychainStatus::itemNotFound, std::nullopt};
    return {KeychainStatus::success, it->second};
}

KeychainStatus InMemoryPasswordStore::update(std::string_view service, std::string_view account,
                                             std::string_view data) {
    std::lock_guard lock(mutex_);
    if (auto failure = begin(Operation::update)) return *failure;
    auto it = items_.find(Key(service, account));
    if (it == items_.end()) return KeychainStatus::itemNotFound;
    it->second = data;
    return KeychainStatus::success;
}

KeychainStatus InMemoryPasswordStore::add(std::string_view service, std::string_view account, std::string_view data) {
    std::lock_guard lock(mutex_);
    if (auto failure = begin(Operation::add)) return *failure;
    // try_emplace leaves an existing item's data as it was, so a second add answers duplicateItem
    // without overwriting.
    auto [it, added] = items_.try_emplace(Key(service, account), data);
    return added ? KeychainStatus::success : KeychainStatus::duplicateItem;
}

KeychainStatus InMemoryPasswordStore::remove(std::string_view service, std::string_view account) {
    std::lock_guard lock(mutex_);
    if (auto failure = begin(Operation::remove)) return *failure;
    // erase returns the number removed, here 0 or 1, since the map holds one item per key.
    return items_.erase(Key(service, account)) ? KeychainStatus::success : KeychainStatus::itemNotFound;
}

void InMemoryPasswordStore::failAlways(Operation operation, KeychainStatus status) {
    std::lock_guard lock(mutex_);
    // A later call for the same operation replaces the status; nothing clears it.
    failures_[operation] = status;
}

size_t InMemoryPasswordStore::itemCount() const {
    std::lock_guard lock(mutex_);
    return items_.size();
}

int InMemoryPasswordStore::calls(Operation operation) const {
    std::lock_guard lock(mutex_);
    auto it = calls_.find(operation);
    // An operation that was never called has no entry and counts as 0.
    return it == calls_.end() ? 0 : it->second;
}

}  // namespace zel::secrets
