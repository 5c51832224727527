#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Platform/Keychain/GenericPasswordStore.h"

namespace zel {

// Short secret texts of the application (the alert e-mail's SMTP password
// under "emailPassword"), one generic password per key in the user's secret
// store. Nothing here throws or logs; a store that cannot be read looks the
// same as a missing item.
namespace Keychain {

inline constexpr std::string_view service = "com.brennick.Zel";

// The stored text of `key`; absent when there is none, the store refuses, or
// the stored bytes are not UTF-8.
std::optional<std::string> string(std::string_view key);
// Stores, replaces or (for an absent or empty value) deletes the item of `key`.
// Deleting an item that does not exist succeeds.
bool set(std::optional<std::string_view> value, std::string_view key);

// The same against another store (tests pass one in memory).
std::optional<std::string> string(std::string_view key, secrets::GenericPasswordStore& store);
bool set(std::optional<std::string_view> value, std::string_view key, secrets::GenericPasswordStore& store);

}  // namespace Keychain
}  // namespace zel
