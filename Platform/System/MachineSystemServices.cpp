/*
 * Turns each SystemServices call into one JSON request line sent through ask, which exchanges it
 * over the kept connection and accepts only a parsed object whose "ok" is true. The typed readers
 * then pull their members out with member. A missing member, a member of the wrong kind, or a
 * number outside the expected range therefore all read as absent, the same as a machine that never
 * answered. Only the no-answer case raises the unanswered count, and that is how callers tell
 * silence from a refusal.
 */
#include "Platform/System/MachineSystemServices.h"

#include <limits>

#include "Platform/Foundation/Json.h"
#include "Platform/Machine/MachineEndpoint.h"

namespace zel::platform {

namespace {

// Decodes pairs of hex digits of either case into bytes, e.g. "4f" gives 4*16+15 = 79; an odd
// length or any non-hex digit makes the whole value absent, never a partial result.
std::optional<std::string> fromHex(const std::string& hex) {
    if (hex.size() % 2) return std::nullopt;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string bytes;
    bytes.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int hi = digit(hex[i]), lo = digit(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        bytes.push_back(static_cast<char>(hi << 4 | lo));
    }
    return bytes;
}

template <class T>
std::optional<T> member(const Json& reply, std::string_view key) {
    try {
        return json::optional<T>(reply, key);
    } catch (const json::Error&) {
        return std::nullopt;  // a value of the wrong kind is as good as none
    }
}

}  // namespace

MachineSystemServices::MachineSystemServices(std::optional<std::string> socketPath, std::chrono::milliseconds timeout)
    : socketPath_(std::move(socketPath)), timeout_(timeout) {}

// When no socket path was given, the path is resolved on every call, so a change of the machine
// folder in the environment takes effect on the next question.
std::optional<Json> MachineSystemServices::ask(const Json& request) const {
    const auto line =
        connection_.exchange(socketPath_ ? *socketPath_ : machine::platformSocketPath(), json::dump(request), timeout_);
    if (!line) {
        // Only getting no line at all counts as unanswered; text that fails to parse, or a reply
        // without ok true, is still an answer and leaves the count alone.
        ++unanswered_;
        return std::nullopt;
    }
    try {
        Json reply = json::parse(*line);
        if (!reply.is_object() || reply.value("ok", false) != true) return std::nullopt;
        return reply;
    } catch (const json::Error&) {
        return std::nullopt;
    }
}

std::optional<Json> MachineSystemServices::sysctl(std::string_view name, const char* as) const {
    return ask(Json{{"op", "sysctl"}, {"name", name}, {"as", as}});
}

std::optional<std::string> MachineSystemServices::sysctlBytes(std::string_view name) {
    const auto reply = sysctl(name, "bytes");
    if (!reply) return std::nullopt;
    const auto hex = member<std::string>(*reply, "bytes");
    return hex ? fromHex(*hex) : std::nullopt;
}

std::optional<int32_t> MachineSystemServices::sysctlInt32(std::string_view name) {
    const auto reply = sysctl(name, "int32");
    const auto v = reply ? member<int64_t>(*reply, "value") : std::nullopt;
    // A wider reply is refused rather than truncated: e.g. 99999999999 is above 2147483647 and
    // reads as absent.
    if (!v || *v < std::numeric_limits<int32_t>::min() || *v > std::numeric_limits<int32_t>::max()) return std::nullopt;
    return static_cast<int32_t>(*v);
}

std::optional<int64_t> MachineSystemServices::sysctlInt64(std::string_view name) {
    const auto reply = sysctl(name, "int64");
    return reply ? member<int64_t>(*reply, "value") : std::nullopt;
}

std::optional<TimeValue> MachineSystemServices::sysctlTimeValue(std::string_view name) {
    const auto reply = sysctl(name, "timeValue");
    if (!reply) return std::nullopt;
    const auto seconds = member<int64_t>(*reply, "seconds");
    const auto micro = member<int64_t>(*reply, "microseconds");
    // Both halves must be present; a reply with only seconds reads as absent, not as zero
    // microseconds.
    if (!seconds || !micro) return std::nullopt;
    return TimeValue{*seconds, *micro};
}

std::optional<Json> MachineSystemServices::registryProperty(std::string_view serviceClass, std::string_view property) {
    const auto reply = ask(Json{{"op", "registry"}, {"class", serviceClass}, {"property", property}});
    if (!reply) return std::nullopt;
    auto it = reply->find("value");
    if (it == reply->end()) return std::nullopt;
    return *it;
}

std::optional<std::vector<Json>> MachineSystemServices::powerSources() {
    const auto reply = ask(Json{{"op", "powerSources"}});
    if (!reply) return std::nullopt;
    auto it = reply->find("sources");
    if (it == reply->end() || !it->is_array()) return std::nullopt;
    std::vector<Json> sources;
    // Non-object elements become null in place, keeping the list's length and positions, e.g.
    // [{...}, null, 3] gives an object and two nulls.
    for (const auto& d : *it) sources.push_back(d.is_object() ? d : Json(nullptr));
    return sources;
}

std::optional<std::vector<ThermalService>> MachineSystemServices::thermalServices() {
    const auto reply = ask(Json{{"op", "thermalServices"}});
    if (!reply) return std::nullopt;
    auto it = reply->find("services");
    if (it == reply->end() || !it->is_array()) return std::nullopt;
    std::vector<ThermalService> services;
    for (const auto& s : *it) {
        ThermalService service;
        // A non-object entry still yields an entry with both fields absent, so the count matches
        // the machine's list.
        if (s.is_object()) {
            service.product = member<std::string>(s, "product");
            service.temperature = member<double>(s, "temperature");
        }
        services.push_back(std::move(service));
    }
    return services;
}

int MachineSystemServices::thermalState() {
    const auto reply = ask(Json{{"op", "thermalState"}});
    const auto v = reply ? member<int64_t>(*reply, "value") : std::nullopt;
    // No answer, or any value outside 0..3, reads as 0 (nominal).
    return v && *v >= 0 && *v <= 3 ? static_cast<int>(*v) : 0;
}

std::shared_ptr<SystemServices> SystemServices::machine() {
    // Created once on the first call (initialisation of a function-local static is thread-safe)
    // with no socket path, so it follows the environment at each call.
    static const std::shared_ptr<SystemServices> services = std::make_shared<MachineSystemServices>();
    return services;
}

}  // namespace zel::platform
