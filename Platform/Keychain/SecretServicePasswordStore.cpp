// Generic passwords in the Secret Service (the desktop's keyring) through
// libsecret. Items carry the attributes "service" and "account" under one
// schema of our own, so only items this application wrote ever match.

#include <libsecret/secret.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Platform/Keychain/GenericPasswordStore.h"

namespace zel::secrets {
namespace {

const SecretSchema& schema() {
    static const SecretSchema instance = [] {
        SecretSchema s{};
        s.name = "com.brennick.Zel.GenericPassword";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return instance;
}

struct ObjectUnref {
    void operator()(gpointer o) const { g_object_unref(o); }
};
struct HashUnref {
    void operator()(GHashTable* h) const { g_hash_table_unref(h); }
};
struct ValueUnref {
    void operator()(SecretValue* v) const { secret_value_unref(v); }
};
struct ItemListFree {
    void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};

using Service = std::unique_ptr<SecretService, ObjectUnref>;
using Attributes = std::unique_ptr<GHashTable, HashUnref>;
using Value = std::unique_ptr<SecretValue, ValueUnref>;
using ItemList = std::unique_ptr<GList, ItemListFree>;

// Holds a GError out-parameter and drops it: texts from the service are not
// passed on, since callers only act on the status.
class ErrorSlot {
public:
    GError** out() { return &raw_; }
    bool failed() const { return raw_ != nullptr; }
    ~ErrorSlot() {
        if (raw_) g_error_free(raw_);
    }

private:
    GError* raw_ = nullptr;
};

class SecretServicePasswordStore : public GenericPasswordStore {
public:
    Found find(std::string_view serviceName, std::string_view account) override {
        std::lock_guard lock(mutex_);
        Request r(serviceName, account);
        if (!r.ready()) return {KeychainStatus::failed, std::nullopt};
        ErrorSlot error;
        Value value(secret_service_lookup_sync(r.service.get(), &schema(), r.attributes.get(), nullptr, error.out()));
        if (error.failed()) return {KeychainStatus::failed, std::nullopt};
        if (!value) return {KeychainStatus::itemNotFound, std::nullopt};
        gsize length = 0;
        const gchar* bytes = secret_value_get(value.get(), &length);
        return {KeychainStatus::success, std::string(bytes, length)};
    }

    KeychainStatus update(std::string_view serviceName, std::string_view account, std::string_view data) override {
        std::lock_guard lock(mutex_);
        Request r(serviceName, account);
        if (!r.ready()) return KeychainStatus::failed;
        auto items = r.search(SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK));
        if (!items) return KeychainStatus::failed;
        if (!*items) return KeychainStatus::itemNotFound;
        Value value = makeValue(data);
        for (GList* node = items->get(); node; node = node->next) {
            ErrorSlot error;
            if (!secret_item_set_secret_sync(SECRET_ITEM(node->data), value.get(), nullptr, error.out()))
                return KeychainStatus::failed;
        }
        return KeychainStatus::success;
    }

    KeychainStatus add(std::string_view serviceName, std::string_view account, std::string_view data) override {
        std::lock_guard lock(mutex_);
        Request r(serviceName, account);
        if (!r.ready()) return KeychainStatus::failed;
        auto existing = r.search(SECRET_SEARCH_NONE);
        if (!existing) return KeychainStatus::failed;
        if (*existing) return KeychainStatus::duplicateItem;
        Value value = makeValue(data);
        // The item is labelled with its service, as the platform does for an
        // item created without a label.
        const std::string label(serviceName);
        ErrorSlot error;
        if (!secret_service_store_sync(r.service.get(), &schema(), r.attributes.get(), SECRET_COLLECTION_DEFAULT,
                                       label.c_str(), value.get(), nullptr, error.out()))
            return KeychainStatus::failed;
        return KeychainStatus::success;
    }

    KeychainStatus remove(std::string_view serviceName, std::string_view account) override {
        std::lock_guard lock(mutex_);
        Request r(serviceName, account);
        if (!r.ready()) return KeychainStatus::failed;
        ErrorSlot error;
        const bool removed =
            secret_service_clear_sync(r.service.get(), &schema(), r.attributes.get(), nullptr, error.out());
        if (error.failed()) return KeychainStatus::failed;
        return removed ? KeychainStatus::success : KeychainStatus::itemNotFound;
    }

private:
    // The service connection and the attributes of one call.
    struct Request {
        Request(std::string_view serviceName, std::string_view accountName)
            : serviceText(serviceName), accountText(accountName) {
            // A NUL would cut the attribute short and match another item.
            if (serviceText.find('\0') != std::string::npos || accountText.find('\0') != std::string::npos) return;
            ErrorSlot error;
            service.reset(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, error.out()));
            if (error.failed()) {
                service.reset();
                return;
            }
            attributes.reset(secret_attributes_build(&schema(), "service", serviceText.c_str(), "account",
                                                     accountText.c_str(), nullptr));
        }
        bool ready() const { return service && attributes; }

        // The matching items (null list: none), or nothing when the search failed.
        std::optional<ItemList> search(SecretSearchFlags flags) const {
            ErrorSlot error;
            ItemList items(
                secret_service_search_sync(service.get(), &schema(), attributes.get(), flags, nullptr, error.out()));
            if (error.failed()) return std::nullopt;
            return items;
        }

        std::string serviceText;
        std::string accountText;
        Service service;
        Attributes attributes;
    };

    static Value makeValue(std::string_view data) {
        return Value(secret_value_new(data.data(), static_cast<gssize>(data.size()), "application/octet-stream"));
    }

    // libsecret's blocking calls each spin a private main context; one call at
    // a time keeps them from interleaving on the shared connection.
    std::mutex mutex_;
};

}  // namespace

KeychainStatus GenericPasswordStore::store(std::string_view service, std::string_view account,
                                           std::string_view data) {
    const KeychainStatus updated = update(service, account, data);
    if (updated != KeychainStatus::itemNotFound) return updated;
    return add(service, account, data);
}

GenericPasswordStore& GenericPasswordStore::secretService() {
    static SecretServicePasswordStore instance;
    return instance;
}

}  // namespace zel::secrets
