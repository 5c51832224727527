#include "Platform/Foundation/SessionBus.h"

#include <sys/auxv.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <set>

namespace zel::platform {

bool secureExecution() { return ::getauxval(AT_SECURE) != 0; }

namespace {

// One address: "unix:" and comma-separated key=value pairs. Values are
// escaped by the address syntax, so ',', ';', ':' and '=' never occur in them.
bool isLocalSocket(std::string_view entry) {
    constexpr std::string_view method = "unix:";
    if (!entry.starts_with(method)) return false;
    std::string_view rest = entry.substr(method.size());
    std::set<std::string_view> keys;
    while (true) {
        const size_t comma = rest.find(',');
        const std::string_view pair = rest.substr(0, comma);
        const size_t equals = pair.find('=');
        if (equals == std::string_view::npos || equals == 0 || equals + 1 == pair.size()) return false;
        const std::string_view key = pair.substr(0, equals);
        if (key != "path" && key != "abstract" && key != "guid") return false;
        if (!keys.insert(key).second) return false;
        if (comma == std::string_view::npos) break;
        rest = rest.substr(comma + 1);
    }
    return keys.contains("path") != keys.contains("abstract");
}

}  // namespace

bool namesOnlyLocalSockets(std::string_view address) {
    while (true) {
        const size_t semicolon = address.find(';');
        if (!isLocalSocket(address.substr(0, semicolon))) return false;
        if (semicolon == std::string_view::npos) return true;
        address = address.substr(semicolon + 1);
    }
}

SessionBusChoice chooseSessionBus(const char* variable, bool secure) {
    using Source = SessionBusChoice::Source;
    if (!variable) return {Source::libraryDefault, {}};
    if (secure && !namesOnlyLocalSockets(variable)) return {Source::refused, {}};
    return {Source::address, variable};
}

SessionBusChoice sessionBusChoice() {
    return chooseSessionBus(std::getenv("DBUS_SESSION_BUS_ADDRESS"), secureExecution());
}

}  // namespace zel::platform

namespace zel::platform::silentServices {

namespace {
struct Registry {
    std::mutex mutex;
    std::map<std::string, std::optional<std::string>, std::less<>> silent;
};
Registry& registry() {
    static Registry instance;
    return instance;
}
}  // namespace

void mark(std::string_view name, std::optional<std::string> owner) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.silent.insert_or_assign(std::string(name), std::move(owner));
}

bool isSilent(std::string_view name, const std::optional<std::string>& owner) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    const auto found = r.silent.find(name);
    if (found == r.silent.end()) return false;
    return !owner || !found->second || *found->second == *owner;
}

void forget(std::string_view name) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    if (const auto found = r.silent.find(name); found != r.silent.end()) r.silent.erase(found);
}

}  // namespace zel::platform::silentServices
