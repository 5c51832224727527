#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Platform/Keychain/GenericPasswordStore.h"

namespace zel {

// Short secret texts of the application (the alert e-mail's SMTP password
// under "emailPassword"), one generic password per key in the user's secret
// store. Nothing here throws or logs. string() answers absent for a missing
// item and for a store that cannot be read alike; read() tells them apart.
namespace Keychain {

inline constexpr std::string_view service = "com.brennick.Zel";

// What reading a key found, and why there is no value when there is none.
struct ReadResult {
    // success with a value; itemNotFound when nothing is stored; locked or
    // failed when the store could not be read (the item may exist).
    secrets::KeychainStatus status = secrets::KeychainStatus::failed;
    std::optional<std::string> value;
    // For the user: empty with a value, otherwise what went wrong.
    std::string error;
};
ReadResult read(std::string_view key, secrets::GenericPasswordStore& store);
ReadResult read(std::string_view key);

// The stored text of `key`; absent when there is none, the store refuses, or
// the stored bytes are not UTF-8.
std::optional<std::string> string(std::string_view key);
// Stores, replaces or (for an absent or empty value) deletes the item of `key`.
// Deleting an item that does not exist succeeds; a locked or unreachable
// store is a failure, also for a delete.
bool set(std::optional<std::string_view> value, std::string_view key);

// The same against another store (tests pass one in memory).
std::optional<std::string> string(std::string_view key, secrets::GenericPasswordStore& store);
bool set(std::optional<std::string_view> value, std::string_view key, secrets::GenericPasswordStore& store);

}  // namespace Keychain
}  // namespace zel
