/*
 * Turns one parsed JSON request into one JSON reply for the platform socket and the
 * service-manager socket. answerPlatformRequest switches on "op" and reads PlatformState, plus the
 * Machine for thermal services, and hands "sysctl" to sysctlReply, which decodes the entry in the
 * form "as" names. watchesConsoleUser and consoleUserTold serve connections that ask to keep
 * hearing of the console user. answerServiceManagerRequest makes a register or unregister on the
 * ServiceManager only when the peer may change, and always reports the status that follows.
 */
#include "MachineSim/Service/SystemRequests.h"

#include <cmath>
#include <stdexcept>

#include "MachineSim/Core/ValueCodec.h"

namespace zel::machine::sim {

namespace {

// "as" is checked whether or not the entry exists, so an unknown "as" throws even for a missing
// name, while a missing entry with a known "as" yields just {"ok": true}.
Json sysctlReply(const PlatformState& platform, const Json& request) {
    const auto name = json::get<std::string>(request, "name");
    const auto as = json::get<std::string>(request, "as");
    Json reply{{"ok", true}};
    const auto entry = platform.sysctl(name);
    if (as == "bytes") {
        if (entry) {
            // The entry's bytes are read as unsigned bytes so that codec::hex gets a byte span of
            // the same length.
            const auto* raw = reinterpret_cast<const uint8_t*>(entry->bytes.data());
            reply["bytes"] = codec::hex({raw, entry->bytes.size()});
        }
    } else if (as == "int32") {
        // The PlatformState converter decides whether the entry has that shape; when it answers
        // nullopt, "value" is left out rather than the request failing.
        if (auto v = entry ? PlatformState::asInt32(*entry) : std::nullopt) reply["value"] = *v;
    } else if (as == "int64") {
        if (auto v = entry ? PlatformState::asInt64(*entry) : std::nullopt) reply["value"] = *v;
    } else if (as == "timeValue") {
        if (auto t = entry ? PlatformState::asTimeValue(*entry) : std::nullopt) {
            reply["seconds"] = t->seconds;
            reply["microseconds"] = t->microseconds;
        }
    } else {
        throw std::invalid_argument("\"as\" is bytes, int32, int64 or timeValue");
    }
    return reply;
}

}  // namespace

Json answerPlatformRequest(const PlatformState& platform, const Machine& machine, const Json& request) {
    if (!request.is_object()) throw std::invalid_argument("a request is a JSON object");
    const auto op = json::get<std::string>(request, "op");
    // The sysctl reply is built apart because its "as" field chooses among four reply shapes.
    if (op == "sysctl") return sysctlReply(platform, request);
    Json reply{{"ok", true}};
    if (op == "registry") {
        if (auto v = platform.registryProperty(json::get<std::string>(request, "class"),
                                               json::get<std::string>(request, "property")))
            reply["value"] = *v;
    } else if (op == "powerSources") {
        if (const auto& sources = platform.powerSources()) reply["sources"] = *sources;
    } else if (op == "thermalServices") {
        Json services = Json::array();
        for (const auto& s : platform.thermalServices(machine)) {
            // JSON has no number for NaN or infinity, so such a temperature, like an absent one,
            // is sent as null.
            const bool finite = s.temperature && std::isfinite(*s.temperature);
            services.push_back(Json{{"product", s.product ? Json(*s.product) : Json(nullptr)},
                                    {"temperature", finite ? json::number(*s.temperature) : Json(nullptr)}});
        }
        reply["services"] = std::move(services);
    } else if (op == "thermalState") {
        reply["value"] = platform.thermalState();
    } else if (op == "consoleUser") {
        if (const auto& uid = platform.consoleUser()) reply["uid"] = *uid;
    } else if (op == "log") {
        Json entries = Json::array();
        for (const auto& e : platform.log()) entries.push_back(toJson(e));
        reply["bootTime"] = json::number(platform.bootTime());
        reply["entries"] = std::move(entries);
    } else {
        // The reply built above is dropped; an unknown op is a malformed request.
        throw std::invalid_argument("unknown op \"" + op +
                                    "\" (sysctl, registry, powerSources, thermalServices, thermalState, consoleUser, log)");
    }
    return reply;
}

bool watchesConsoleUser(std::string_view line) {
    // A line that does not parse, is not an object or has the wrong type in "op" or "watch"
    // throws, and that counts as not watching.
    try {
        const Json request = json::parse(line);
        return request.is_object() && json::optional<std::string>(request, "op") == "consoleUser" &&
               json::optional<bool>(request, "watch").value_or(false);
    } catch (const std::exception&) {
        return false;
    }
}

Json consoleUserTold(std::optional<uid_t> uid) {
    Json told{{"ok", true}, {"told", "consoleUser"}};
    if (uid) told["uid"] = *uid;
    return told;
}

Json answerServiceManagerRequest(ServiceManager& manager, const Json& request, bool mayChange) {
    if (!request.is_object()) throw std::invalid_argument("a request is a JSON object");
    const auto op = json::get<std::string>(request, "op");
    const auto name = json::get<std::string>(request, "name");
    std::optional<DaemonFailure> failure;
    // Only register and unregister are refused to a peer without mayChange; status is answered for
    // anyone, and an unknown op still throws.
    if ((op == "register" || op == "unregister") && !mayChange)
        failure = ServiceManager::notPermitted();
    else if (op == "register")
        failure = manager.registerDaemon(name);
    else if (op == "unregister")
        failure = manager.unregisterDaemon(name);
    else if (op != "status")
        throw std::invalid_argument("unknown op \"" + op + "\" (status, register, unregister)");
    // "ok" is false exactly when a DaemonFailure came back.
    Json reply{{"ok", !failure}};
    if (failure) {
        reply["code"] = failure->code;
        reply["error"] = failure->description;
    }
    // The status is read after any change, so the reply shows what the call left: a refused
    // register still reports the current status.
    reply["status"] = static_cast<int>(manager.status(name));
    reply["mayChange"] = mayChange;
    return reply;
}

}  // namespace zel::machine::sim
