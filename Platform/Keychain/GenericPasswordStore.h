#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zel::secrets {

// What the store answered. Callers only tell success and "no such item" apart
// from everything else; the numbers are the ones the application has always
// used for those two, so stored logs and callers keep their meaning.
enum class KeychainStatus : int {
    success = 0,
    itemNotFound = -25300,
    duplicateItem = -25299,
    // No store to talk to (no session bus, no Secret Service) or it refused.
    failed = -25291,
    // The keyring holding the item (or the one new items go to) is locked
    // and could not be unlocked: the item may well exist.
    locked = -25308,
};

// A sentence for the user and the log; never carries item data.
std::string_view describe(KeychainStatus status);

// A generic password item is found by its service and account; its data is
// any bytes. Implementations must be safe to call from any thread. They never
// log and never put the data into an error.
class GenericPasswordStore {
public:
    virtual ~GenericPasswordStore() = default;

    // The data of the first matching item. A locked keyring is `locked`,
    // never itemNotFound: an unlock is asked for first (the desktop may
    // prompt), and the status tells whether it worked.
    struct Found {
        KeychainStatus status = KeychainStatus::failed;
        std::optional<std::string> data;
    };
    virtual Found find(std::string_view service, std::string_view account) = 0;
    // Replaces the data of the existing items; itemNotFound when there are none.
    virtual KeychainStatus update(std::string_view service, std::string_view account, std::string_view data) = 0;
    // Creates an item; duplicateItem when one already exists.
    virtual KeychainStatus add(std::string_view service, std::string_view account, std::string_view data) = 0;
    // Deletes every matching item; itemNotFound when there were none,
    // `locked` (and nothing deleted) when one of them stays locked.
    virtual KeychainStatus remove(std::string_view service, std::string_view account) = 0;

    // Update, and add when there was nothing to update: the item keeps its
    // identity when it exists.
    KeychainStatus store(std::string_view service, std::string_view account, std::string_view data);

    // Calls `handler` (on any thread) each time the store, after it did not
    // answer or was not there, answers again; until the returned token is
    // dropped. A store that is always there never calls it.
    virtual std::shared_ptr<void> whenBack(std::function<void()> handler);

    // The user's store: the Secret Service on the session bus.
    static GenericPasswordStore& secretService();
};

}  // namespace zel::secrets
