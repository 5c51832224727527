/*
 * Reads, writes and deletes short secret texts as generic passwords under one service name in a
 * GenericPasswordStore, by default the secret service store. read() turns the store's outcome into
 * a status, a value and a text for the user; string() keeps only the value; set() turns an absent
 * or empty value into a removal.
 */
#include "ZelCore/Mail/Keychain.h"

#include <openssl/crypto.h>

#include "Platform/Foundation/Utf8.h"

namespace zel::Keychain {

using secrets::GenericPasswordStore;
using secrets::KeychainStatus;

ReadResult read(std::string_view key, GenericPasswordStore& store) {
    auto found = store.find(service, key);
    // A success that brings no data is treated as a failure, so a success result always carries a
    // value.
    if (found.status == KeychainStatus::success && !found.data) found.status = KeychainStatus::failed;
    if (found.status != KeychainStatus::success) return {found.status, std::nullopt, std::string(secrets::describe(found.status))};
    if (!utf8::isValid(*found.data)) {
        // The rejected bytes may be a secret, so they are wiped before the result drops them.
        OPENSSL_cleanse(found.data->data(), found.data->size());
        return {KeychainStatus::failed, std::nullopt, "The stored item is not text."};
    }
    return {KeychainStatus::success, std::move(found.data), {}};
}

std::optional<std::string> string(std::string_view key, GenericPasswordStore& store) {
    return read(key, store).value;
}

bool set(std::optional<std::string_view> value, std::string_view key, GenericPasswordStore& store) {
    // An empty text is never stored: it means "no password".
    if (!value || value->empty()) {
        const KeychainStatus status = store.remove(service, key);
        // itemNotFound counts as success here; any other status, such as locked, makes the delete
        // fail.
        return status == KeychainStatus::success || status == KeychainStatus::itemNotFound;
    }
    return store.store(service, key, *value) == KeychainStatus::success;
}

ReadResult read(std::string_view key) { return read(key, GenericPasswordStore::secretService()); }

std::optional<std::string> string(std::string_view key) {
    return string(key, GenericPasswordStore::secretService());
}

bool set(std::optional<std::string_view> value, std::string_view key) {
    return set(value, key, GenericPasswordStore::secretService());
}

}  // namespace zel::Keychain
