// Generic passwords in the Secret Service (the desktop's keyring) through
// libsecret. Items carry the attributes "service" and "account" under one
// schema of our own, so only items this application wrote ever match.

#include <libsecret/secret.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Platform/Foundation/SessionBus.h"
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
struct VariantUnref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
struct ValueUnref {
    void operator()(SecretValue* v) const { secret_value_unref(v); }
};
struct ItemListFree {
    void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};

using Service = std::unique_ptr<SecretService, ObjectUnref>;

constexpr auto secretServiceName = "org.freedesktop.secrets";

// How long the service has to answer its first question (see answers()).
constexpr int answerWaitMs = 1000;
using Attributes = std::unique_ptr<GHashTable, HashUnref>;
using Value = std::unique_ptr<SecretValue, ValueUnref>;
using ItemList = std::unique_ptr<GList, ItemListFree>;

// Holds a GError out-parameter and drops it: texts from the service are not
// passed on, since callers only act on the status.
class ErrorSlot {
public:
    GError** out() { return &raw_; }
    bool failed() const { return raw_ != nullptr; }
    bool timedOut() const { return raw_ && g_error_matches(raw_, G_IO_ERROR, G_IO_ERROR_TIMED_OUT); }
    ~ErrorSlot() {
        if (raw_) g_error_free(raw_);
    }

private:
    GError* raw_ = nullptr;
};

// A SecretService on a connection of our own. libsecret's service names its
// bus, path and interface while it is constructed, and (in some versions)
// points itself at the default session bus there too; this subclass keeps
// all of that but the bus, so the connection it is given is the one used.
GObjectClass* serviceParentClass = nullptr;

GObject* constructServiceOnConnection(GType type, guint count, GObjectConstructParam* properties) {
    GObject* object = serviceParentClass->constructor(type, count, properties);
    g_object_set(object, "g-bus-type", G_BUS_TYPE_NONE, nullptr);
    return object;
}

GType serviceOnConnectionType() {
    static const GType type = [] {
        GTypeQuery parent;
        g_type_query(SECRET_TYPE_SERVICE, &parent);
        return g_type_register_static_simple(
            SECRET_TYPE_SERVICE, "ZelSecretServiceOnConnection", parent.class_size,
            [](gpointer typeClass, gpointer) {
                serviceParentClass = G_OBJECT_CLASS(g_type_class_peek_parent(typeClass));
                G_OBJECT_CLASS(typeClass)->constructor = constructServiceOnConnection;
            },
            parent.instance_size, nullptr, GTypeFlags(0));
    }();
    return type;
}

class SecretServicePasswordStore : public GenericPasswordStore {
public:
    // A plain lookup answers "nothing" for an item it could not unlock, so
    // the items are searched for and their lock looked at.
    Found find(std::string_view serviceName, std::string_view account) override {
        std::lock_guard lock(mutex_);
        Request r(service(), serviceName, account);
        if (!r.ready()) return {KeychainStatus::failed, std::nullopt};
        auto items = r.search(SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS));
        if (!items) return {KeychainStatus::failed, std::nullopt};
        if (!*items) return {KeychainStatus::itemNotFound, std::nullopt};
        if (anyLocked(items->get())) return {KeychainStatus::locked, std::nullopt};
        SecretItem* item = SECRET_ITEM(items->get()->data);
        Value value(secret_item_get_secret(item));
        if (!value) {
            ErrorSlot error;
            if (!secret_item_load_secret_sync(item, nullptr, error.out())) return {KeychainStatus::failed, std::nullopt};
            value.reset(secret_item_get_secret(item));
            if (!value) return {KeychainStatus::failed, std::nullopt};
        }
        gsize length = 0;
        const gchar* bytes = secret_value_get(value.get(), &length);
        return {KeychainStatus::success, std::string(bytes, length)};
    }

    KeychainStatus update(std::string_view serviceName, std::string_view account, std::string_view data) override {
        std::lock_guard lock(mutex_);
        Request r(service(), serviceName, account);
        if (!r.ready()) return KeychainStatus::failed;
        auto items = r.search(SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK));
        if (!items) return KeychainStatus::failed;
        if (!*items) return KeychainStatus::itemNotFound;
        if (anyLocked(items->get())) return KeychainStatus::locked;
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
        Request r(service(), serviceName, account);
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
            return r.defaultCollectionLocked() ? KeychainStatus::locked : KeychainStatus::failed;
        return KeychainStatus::success;
    }

    // Clearing skips locked items and then reports "nothing to delete";
    // deleting item by item after checking the locks does not.
    KeychainStatus remove(std::string_view serviceName, std::string_view account) override {
        std::lock_guard lock(mutex_);
        Request r(service(), serviceName, account);
        if (!r.ready()) return KeychainStatus::failed;
        auto items = r.search(SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK));
        if (!items) return KeychainStatus::failed;
        if (!*items) return KeychainStatus::itemNotFound;
        if (anyLocked(items->get())) return KeychainStatus::locked;
        for (GList* node = items->get(); node; node = node->next) {
            ErrorSlot error;
            if (!secret_item_delete_sync(SECRET_ITEM(node->data), nullptr, error.out()))
                return anyLocked(items->get()) ? KeychainStatus::locked : KeychainStatus::failed;
        }
        return KeychainStatus::success;
    }

private:
    // The service connection and the attributes of one call.
    struct Request {
        Request(Service serviceConnection, std::string_view serviceName, std::string_view accountName)
            : serviceText(serviceName), accountText(accountName) {
            // A NUL would cut the attribute short and match another item.
            if (serviceText.find('\0') != std::string::npos || accountText.find('\0') != std::string::npos) return;
            service = std::move(serviceConnection);
            if (!service) return;
            attributes.reset(secret_attributes_build(&schema(), "service", serviceText.c_str(), "account",
                                                     accountText.c_str(), nullptr));
        }
        bool ready() const { return service && attributes; }

        bool defaultCollectionLocked() const {
            ErrorSlot error;
            std::unique_ptr<SecretCollection, ObjectUnref> collection(secret_collection_for_alias_sync(
                service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, error.out()));
            return collection && secret_collection_get_locked(collection.get());
        }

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

    // The Secret Service with a session open, or null when it cannot be
    // reached. Installed set-group-ID, the program runs in secure-execution
    // mode, where GLib's own session bus ignores DBUS_SESSION_BUS_ADDRESS;
    // so wherever the variable is set the service is opened on a connection
    // of our own to that address (a Unix socket only, in that mode), kept
    // until it closes. Without the variable libsecret's shared service finds
    // the bus as it always has.
    Service service() {
        const auto bus = platform::sessionBusChoice();
        if (bus.source == platform::SessionBusChoice::Source::refused) return nullptr;
        ErrorSlot error;
        if (bus.source == platform::SessionBusChoice::Source::libraryDefault) {
            std::unique_ptr<GDBusConnection, ObjectUnref> connection(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
            if (!connection || !answers(connection.get())) return nullptr;
            return Service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, error.out()));
        }
        if (own_ && ownAddress_ == bus.address &&
            !g_dbus_connection_is_closed(g_dbus_proxy_get_connection(G_DBUS_PROXY(own_.get())))) {
            if (!answers(g_dbus_proxy_get_connection(G_DBUS_PROXY(own_.get())))) return nullptr;
            return Service(SECRET_SERVICE(g_object_ref(own_.get())));
        }
        own_.reset();
        // Not shared with GLib's own session bus, and so not ended with the
        // process when the bus goes away, as that one is.
        std::unique_ptr<GDBusConnection, ObjectUnref> connection(g_dbus_connection_new_for_address_sync(
            bus.address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, error.out()));
        if (!connection || !answers(connection.get())) return nullptr;
        own_.reset(SECRET_SERVICE(g_initable_new(serviceOnConnectionType(), nullptr, error.out(), "g-connection",
                                                  connection.get(), "flags", SECRET_SERVICE_OPEN_SESSION, nullptr)));
        if (!own_) return nullptr;
        ownAddress_ = bus.address;
        return Service(SECRET_SERVICE(g_object_ref(own_.get())));
    }

    // libsecret waits D-Bus's 25 s for each answer. So one short question
    // goes first, to the name as it is now owned: a method the service must
    // answer itself (a store waiting to be unlocked may answer its
    // properties and never a method, and libsecret's own questions are
    // methods), one that changes nothing. A service that does not answer it
    // is remembered as silent, and
    // the store fails at once, without asking again, until it answers again
    // (the program asks a silent service again in the background) or
    // another process owns the name. A name nobody owns is asked too, which starts the
    // service where the bus can: one whose start never completes holds the
    // caller no longer than the same wait, and is silent until it comes up.
    // A name nobody owns and nothing can start is an error the bus answers
    // at once.
    static bool answers(GDBusConnection* connection) {
        constexpr auto name = secretServiceName;
        ErrorSlot error;
        std::unique_ptr<GVariant, VariantUnref> owned(g_dbus_connection_call_sync(
            connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
            g_variant_new("(s)", name), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error.out()));
        std::string owner;
        if (owned) {
            const gchar* text = nullptr;
            g_variant_get(owned.get(), "(&s)", &text);
            owner = text ? text : "";
        }
        if (platform::silentServices::isSilent(name, owner)) return false;
        // Until the program's first question to the store has its answer, no
        // later than that question's deadline.
        const int waitMs = platform::silentServices::waitMs(name, answerWaitMs);
        ErrorSlot silence;
        std::unique_ptr<GVariant, VariantUnref> reply(g_dbus_connection_call_sync(
            connection, name, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "ReadAlias",
            g_variant_new("(s)", "default"), nullptr, G_DBUS_CALL_FLAGS_NONE, waitMs, nullptr, silence.out()));
        // An error is an answer too.
        const bool answered = reply || !silence.timedOut();
        if (answered) platform::silentServices::answered(name);
        else platform::silentServices::mark(name, owner);
        return answered;
    }

    static bool anyLocked(GList* items) {
        for (GList* node = items; node; node = node->next)
            if (secret_item_get_locked(SECRET_ITEM(node->data))) return true;
        return false;
    }

    static Value makeValue(std::string_view data) {
        return Value(secret_value_new(data.data(), static_cast<gssize>(data.size()), "application/octet-stream"));
    }

    std::shared_ptr<void> whenBack(std::function<void()> handler) override {
        const int id = platform::silentServices::observeReturns(
            [handler = std::move(handler)](const std::string& name) {
                if (name == secretServiceName) handler();
            });
        return std::shared_ptr<void>(nullptr, [id](void*) { platform::silentServices::stopObserving(id); });
    }

    // libsecret's blocking calls each spin a private main context; one call at
    // a time keeps them from interleaving on the shared connection.
    std::mutex mutex_;
    Service own_;
    std::string ownAddress_;
};

}  // namespace

std::string_view describe(KeychainStatus status) {
    switch (status) {
        case KeychainStatus::success:
            return "The keyring did what was asked.";
        case KeychainStatus::itemNotFound:
            return "The keyring holds no such item.";
        case KeychainStatus::duplicateItem:
            return "The keyring already holds this item.";
        case KeychainStatus::locked:
            return "The keyring is locked. Unlock it and try again.";
        case KeychainStatus::failed:
            break;
    }
    return "The keyring could not be reached.";
}

KeychainStatus GenericPasswordStore::store(std::string_view service, std::string_view account,
                                           std::string_view data) {
    const KeychainStatus updated = update(service, account, data);
    if (updated != KeychainStatus::itemNotFound) return updated;
    return add(service, account, data);
}

std::shared_ptr<void> GenericPasswordStore::whenBack(std::function<void()>) { return nullptr; }

GenericPasswordStore& GenericPasswordStore::secretService() {
    // Never destroyed: a question still waiting in the store on another
    // thread as the program ends keeps using it.
    static SecretServicePasswordStore* const instance = new SecretServicePasswordStore;
    return *instance;
}

}  // namespace zel::secrets
