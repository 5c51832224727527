#include "ZelCore/Mail/Keychain.h"

#include <openssl/crypto.h>

#include "Platform/Foundation/Utf8.h"

namespace zel::Keychain {

using secrets::GenericPasswordStore;
using secrets::KeychainStatus;

std::optional<std::string> string(std::string_view key, GenericPasswordStore& store) {
    auto found = store.find(service, key);
    if (found.status != KeychainStatus::success || !found.data) return std::nullopt;
    if (!utf8::isValid(*found.data)) {
        OPENSSL_cleanse(found.data->data(), found.data->size());
        return std::nullopt;
    }
    return std::move(found.data);
}

bool set(std::optional<std::string_view> value, std::string_view key, GenericPasswordStore& store) {
    // An empty text is never stored: it means "no password".
    if (!value || value->empty()) {
        const KeychainStatus status = store.remove(service, key);
        return status == KeychainStatus::success || status == KeychainStatus::itemNotFound;
    }
    return store.store(service, key, *value) == KeychainStatus::success;
}

std::optional<std::string> string(std::string_view key) {
    return string(key, GenericPasswordStore::secretService());
}

bool set(std::optional<std::string_view> value, std::string_view key) {
    return set(value, key, GenericPasswordStore::secretService());
}

}  // namespace zel::Keychain
