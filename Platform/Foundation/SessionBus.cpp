/*
 * Decides how this process reaches its user's session bus, and keeps one process-wide record of
 * desktop services that did not answer. The address check splits a D-Bus address list on ';' and
 * each address on ','. It accepts only unix: entries with exactly one path or abstract key, and
 * chooseSessionBus applies it only in secure-execution mode. The silent-service functions share
 * one registry guarded by one mutex: mark and isSilent keep the silent set, askedUntil and
 * answered keep the deadlines that waitMs reads, and returned clears both and tells the return
 * observers. Observers are copied under the lock and called after it is released, so they may call
 * back into the registry.
 */
#include "Platform/Foundation/SessionBus.h"

#include <sys/auxv.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <vector>
#include <algorithm>

namespace zel::platform {

// AT_SECURE is nonzero in secure execution; getauxval gives 0 for an entry it lacks, which reads
// as not secure.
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
        // With no comma left, substr(0, npos) takes the rest as the last pair.
        const size_t comma = rest.find(',');
        const std::string_view pair = rest.substr(0, comma);
        const size_t equals = pair.find('=');
        // A pair with no '=', an empty key or an empty value refuses the whole address; e.g.
        // "unix:path=" fails because equals + 1 is the pair's size.
        if (equals == std::string_view::npos || equals == 0 || equals + 1 == pair.size()) return false;
        const std::string_view key = pair.substr(0, equals);
        if (key != "path" && key != "abstract" && key != "guid") return false;
        // A repeated key is refused, so no later pair can override an earlier one.
        if (!keys.insert(key).second) return false;
        if (comma == std::string_view::npos) break;
        rest = rest.substr(comma + 1);
    }
    // Exactly one of path and abstract: "unix:path=/a,guid=x" passes, while "unix:guid=x" and
    // "unix:path=/a,abstract=b" do not.
    return keys.contains("path") != keys.contains("abstract");
}

}  // namespace

// An empty list, or the empty entry after a trailing ';', is one empty address, and isLocalSocket
// refuses it.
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
    // Only an unset variable is null. An empty value passes through as the address outside secure
    // mode and is refused inside it.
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
using SteadyTime = std::chrono::steady_clock::time_point;
// silent maps each name to the owner it went silent under (nullopt when none is known). asked
// holds each name's deadline. returns keys each observer by the id observeReturns handed out.
struct Registry {
    std::mutex mutex;
    std::map<std::string, std::optional<std::string>, std::less<>> silent;
    std::map<std::string, SteadyTime, std::less<>> asked;
    std::function<void(const std::string&)> silenced;
    std::map<int, std::function<void(const std::string&)>> returns;
    int nextObserver = 0;
};
Registry& registry() {
    static Registry instance;
    return instance;
}
}  // namespace

void mark(std::string_view name, std::optional<std::string> owner) {
    auto& r = registry();
    std::function<void(const std::string&)> silenced;
    {
        std::lock_guard lock(r.mutex);
        // Only a name that was not silent already wakes the observer, so marking it again, say
        // with an owner, tells nobody.
        const bool already = r.silent.contains(name);
        r.silent.insert_or_assign(std::string(name), std::move(owner));
        // A silent name needs no deadline, since waitMs answers 1 for it before it looks at asked.
        if (const auto found = r.asked.find(name); found != r.asked.end()) r.asked.erase(found);
        if (!already) silenced = r.silenced;
    }
    // Outside the lock: the observer may ask about the name.
    if (silenced) silenced(std::string(name));
}

bool isSilent(std::string_view name, const std::optional<std::string>& owner) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    const auto found = r.silent.find(name);
    if (found == r.silent.end()) return false;
    // Silent when the caller names no owner, the entry has none, or the two agree. E.g. an entry
    // made for owner "a", asked about with "b", is erased and reported not silent.
    if (!owner || !found->second || *found->second == *owner) return true;
    r.silent.erase(found);
    return false;
}

void forget(std::string_view name) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    if (const auto found = r.silent.find(name); found != r.silent.end()) r.silent.erase(found);
}

void askedUntil(std::string_view name, std::chrono::steady_clock::time_point deadline) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.asked.insert_or_assign(std::string(name), deadline);
}

void answered(std::string_view name) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    if (const auto found = r.asked.find(name); found != r.asked.end()) r.asked.erase(found);
    if (const auto found = r.silent.find(name); found != r.silent.end()) r.silent.erase(found);
}

int waitMs(std::string_view name, int timeoutMs) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    if (r.silent.contains(name)) return 1;
    const auto found = r.asked.find(name);
    // Never asked: the caller's own timeout, negative included.
    if (found == r.asked.end()) return timeoutMs;
    // E.g. with the deadline 250 ms away, timeoutMs 1000 gives 250 and timeoutMs -1 gives 250.
    // Once the deadline has passed, left is negative and the bound is 1 until answered or returned
    // removes the entry.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(found->second - std::chrono::steady_clock::now());
    // At least a millisecond: a wait of 0 is no wait at all to some callers.
    const int bound = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 1));
    return timeoutMs < 0 ? bound : std::min(timeoutMs, bound);
}

// Replaces any earlier observer. mark calls a copy, so an observer set during a call is used from
// the next mark on.
void onSilenced(std::function<void(const std::string&)> observer) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.silenced = std::move(observer);
}

void returned(std::string_view name) {
    auto& r = registry();
    std::vector<std::function<void(const std::string&)>> observers;
    {
        std::lock_guard lock(r.mutex);
        if (const auto found = r.asked.find(name); found != r.asked.end()) r.asked.erase(found);
        if (const auto found = r.silent.find(name); found != r.silent.end()) r.silent.erase(found);
        // The observers are copied so that observeReturns or stopObserving called from inside one
        // does not change the map being walked.
        for (const auto& [id, observer] : r.returns) observers.push_back(observer);
    }
    for (const auto& observer : observers) observer(std::string(name));
}

int observeReturns(std::function<void(const std::string&)> observer) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // Ids count up from 1, so no two registrations share one.
    const int id = ++r.nextObserver;
    r.returns.emplace(id, std::move(observer));
    return id;
}

void stopObserving(int id) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // An unknown or already stopped id erases nothing. A returned call already running on another
    // thread may still call the copy it took.
    r.returns.erase(id);
}

}  // namespace zel::platform::silentServices
