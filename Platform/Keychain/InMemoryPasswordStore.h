#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "Platform/Keychain/GenericPasswordStore.h"

namespace zel::secrets {

// A store in memory for tests, with one item per service and account, and a
// way to make an operation fail as a real store can.
class InMemoryPasswordStore : public GenericPasswordStore {
public:
    enum class Operation { find, update, add, remove };

    Found find(std::string_view service, std::string_view account) override;
    KeychainStatus update(std::string_view service, std::string_view account, std::string_view data) override;
    KeychainStatus add(std::string_view service, std::string_view account, std::string_view data) override;
    KeychainStatus remove(std::string_view service, std::string_view account) override;

    // Every later call of `operation` answers `status` without touching the items.
    void failAlways(Operation operation, KeychainStatus status);
    // How many items there are, and how many times each operation was called.
    size_t itemCount() const;
    int calls(Operation operation) const;

private:
    using Key = std::pair<std::string, std::string>;
    std::optional<KeychainStatus> begin(Operation operation);

    mutable std::mutex mutex_;
    std::map<Key, std::string> items_;
    std::map<Operation, KeychainStatus> failures_;
    std::map<Operation, int> calls_;
};

}  // namespace zel::secrets
