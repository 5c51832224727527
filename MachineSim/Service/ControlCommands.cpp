/*
 * Answers the operator's JSON control requests. handleLine passes each line to answerJsonLine,
 * which calls handle, and handle looks at "cmd" and calls a helper that reads or changes the
 * Machine (keys, load, ambient temperature, time, fans, faults), the PlatformState (kernel values,
 * registry, power sources, battery, thermal state, console user, log), or what Hooks reach (SMC
 * presence and stalls, daemons, SMC write records, the wall clock). Each reply is an object with
 * "ok". Any std::exception thrown while handling becomes {"ok": false, "error": …}, whether it is
 * a Refusal from the request helpers or an std::invalid_argument from PlatformState. SMC failures
 * also carry the raw "result" byte.
 */
#include "MachineSim/Service/ControlCommands.h"

#include <chrono>
#include <climits>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "MachineSim/Core/ValueCodec.h"
#include "MachineSim/Service/JsonLineService.h"

namespace zel::machine::sim {

namespace {

// A request the operator got wrong: reported, never fatal.
struct Refusal : std::runtime_error {
    using std::runtime_error::runtime_error;
};

Json ok() { return Json{{"ok", true}}; }

Json refusal(const std::string& error) { return Json{{"ok", false}, {"error", error}}; }

// The reply keeps the raw byte beside the readable text, so a tool can compare result codes
// without parsing the message.
Json smcRefusal(uint8_t result) {
    Json r = refusal(describeResult(result));
    r["result"] = result;
    return r;
}

// Text that keyCode cannot pack is refused, and the offending text is quoted back in the message.
uint32_t requestKey(const Json& request) {
    const auto text = json::get<std::string>(request, "key");
    auto code = keyCode(text);
    if (!code) throw Refusal("a key is exactly 4 bytes, \"" + text + "\" is not");
    return *code;
}

// NaN and infinities stop here, so no command passes them on to setLoad, setAmbient, step, encode
// or setSensorStuck.
double requestNumber(const Json& request, std::string_view member) {
    const double v = json::get<double>(request, member);
    if (!std::isfinite(v)) throw Refusal(std::string(member) + " must be finite");
    return v;
}

// Only negative indices are refused here; an index past the last fan is left for the Machine to
// judge.
size_t requestFan(const Json& request) {
    const int64_t fan = json::get<int64_t>(request, "fan");
    if (fan < 0) throw Refusal("no fan " + std::to_string(fan));
    return static_cast<size_t>(fan);
}

Json fanJson(const FanState& f) {
    return Json{{"index", f.index},
                {"mode", f.forced ? "forced" : "automatic"},
                {"target", json::number(f.target)},
                {"actual", json::number(f.actual)},
                {"reading", json::number(f.reading)},
                {"minimum", json::number(f.minimum)},
                {"maximum", json::number(f.maximum)},
                {"stuck", f.stuck},
                {"readsZero", f.readsZero}};
}

// An absent or null "ops" means read and write; info is included only when it is named. A repeated
// name just sets the same bit again.
uint8_t opsFrom(const Json& request) {
    auto it = request.find("ops");
    if (it == request.end() || it->is_null()) return keyop::read | keyop::write;
    if (!it->is_array() || it->empty()) throw Refusal("ops must be a non-empty list of read, write, info");
    uint8_t ops = 0;
    for (const auto& op : *it) {
        const auto name = json::as<std::string>(op);
        if (name == "read")
            ops |= keyop::read;
        else if (name == "write")
            ops |= keyop::write;
        else if (name == "info")
            ops |= keyop::info;
        else
            throw Refusal("unknown op \"" + name + "\" (read, write, info)");
    }
    return ops;
}

// Unlike json::get, this accepts any JSON value, null included, so callers can tell "given as
// null" apart from "missing".
const Json& member(const Json& request, std::string_view key) {
    auto it = request.find(key);
    if (it == request.end()) throw Refusal("missing key \"" + std::string(key) + "\"");
    return *it;
}

// The output order is always read, write, info, whatever order the request used.
Json opsJson(uint8_t ops) {
    Json list = Json::array();
    if (ops & keyop::read) list.push_back("read");
    if (ops & keyop::write) list.push_back("write");
    if (ops & keyop::info) list.push_back("info");
    return list;
}

}  // namespace

// A byte not in the table still gets its number, just without a name after it.
std::string describeResult(uint8_t result) {
    static constexpr std::pair<uint8_t, const char*> kNames[] = {
        {smcresult::success, "success"},
        {smcresult::badCommand, "bad command"},
        {smcresult::keyNotFound, "key not found"},
        {smcresult::keyNotWritable, "key not writable"},
        {smcresult::keySizeMismatch, "size mismatch"},
        {smcresult::badArgument, "bad argument"},
        {smcresult::keyIndexOutOfRange, "index out of range"},
    };
    std::string text = "SMC result " + std::to_string(result);
    for (const auto& [code, name] : kNames)
        if (code == result) text += std::string(" (") + name + ")";
    return text;
}

// Without an injected clock, log times come from the system clock as seconds since 1970.
ControlCommands::ControlCommands(Machine& machine, PlatformState& platform, Hooks hooks)
    : machine_(machine), platform_(platform), hooks_(std::move(hooks)) {
    if (!hooks_.wallNow)
        hooks_.wallNow = [] {
            return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        };
}

std::string ControlCommands::handleLine(std::string_view line) {
    return answerJsonLine(line, [this](const Json& request) { return handle(request); });
}

Json ControlCommands::handle(const Json& request) {
    try {
        if (!request.is_object()) throw Refusal("a request is a JSON object");
        const auto cmd = json::get<std::string>(request, "cmd");
        if (cmd == "status") return status();
        if (cmd == "list") {
            Json keys = Json::array();
            // Keys are listed by index, 0 up to keyCount − 1, each through the same keyEntry used
            // by "read".
            for (size_t i = 0; i < machine_.keyCount(); ++i) keys.push_back(keyEntry(*machine_.keyAt(i)));
            return Json{{"ok", true}, {"keys", std::move(keys)}};
        }
        if (cmd == "read") {
            const uint32_t code = requestKey(request);
            Json entry = keyEntry(code);
            // keyEntry adds "result" only when the lookup or the read failed, so its presence
            // marks a failure.
            if (entry.contains("result")) return smcRefusal(entry["result"].get<uint8_t>());
            entry["ok"] = true;
            return entry;
        }
        if (cmd == "write") return write(request);
        if (cmd == "load") {
            machine_.setLoad(requestNumber(request, "value"));
            return ok();
        }
        if (cmd == "ambient") {
            machine_.setAmbient(requestNumber(request, "value"));
            return ok();
        }
        if (cmd == "advance") {
            const double seconds = requestNumber(request, "seconds");
            // Each step is bounded to between zero and one day of simulated time.
            if (seconds < 0 || seconds > 86400) throw Refusal("seconds must lie in 0 … 86400");
            machine_.step(seconds);
            return Json{{"ok", true}, {"time", json::number(machine_.time())}};
        }
        if (cmd == "fans") {
            Json fans = Json::array();
            for (const auto& f : machine_.fans()) fans.push_back(fanJson(f));
            return Json{{"ok", true}, {"fans", std::move(fans)}};
        }
        if (cmd == "fault") return fault(request, true);
        if (cmd == "clear") return fault(request, false);
        if (cmd == "platform") return platformFacts();
        if (cmd == "sysctl") return setSysctl(request);
        // member lets a null value through, and setRegistryProperty treats null as removing the
        // property.
        if (cmd == "registry") {
            platform_.setRegistryProperty(json::get<std::string>(request, "class"),
                                          json::get<std::string>(request, "property"), member(request, "value"));
            return ok();
        }
        if (cmd == "adapter") {
            platform_.setAdapterConnected(json::get<bool>(request, "connected"));
            return ok();
        }
        if (cmd == "battery") return battery(request);
        // Null and an empty list stay distinct: null leaves the platform with no power-source list
        // at all, while [] gives it an empty one.
        if (cmd == "powerSources") {
            const Json& value = member(request, "value");
            if (value.is_null()) {
                platform_.setPowerSources(std::nullopt);
            } else {
                if (!value.is_array()) throw Refusal("value is a list of power-source descriptions, or null");
                platform_.setPowerSources(std::vector<Json>(value.begin(), value.end()));
            }
            return ok();
        }
        if (cmd == "thermalState") {
            // setThermalState throws std::invalid_argument outside 0 … 3, which the catch below
            // turns into a refusal.
            platform_.setThermalState(json::get<int>(request, "value"));
            return ok();
        }
        if (cmd == "consoleUser") return consoleUser(request);
        if (cmd == "log") return log(request);
        if (cmd == "daemons") return Json{{"ok", true}, {"daemons", daemons().describe()}};
        if (cmd == "daemon") return daemon(request);
        if (cmd == "smcWrites") return Json{{"ok", true}, {"writes", hooks_.smcWrites()}};
        // The message lists every command name accepted above, so an operator can correct the
        // request from the reply alone.
        throw Refusal("unknown command \"" + cmd +
                      "\" (status, list, read, write, load, ambient, advance, fans, fault, clear, platform, sysctl, "
                      "registry, adapter, battery, powerSources, thermalState, consoleUser, log, daemons, daemon, "
                      "smcWrites)");
    } catch (const std::exception& e) {
        // Bad requests, bad values and a service that cannot be brought back
        // all come back as a refusal; the simulator itself carries on.
        return refusal(e.what());
    }
}

// Fills the entry in stages: type, size and attributes once keyInfo succeeds, and bytes and value
// once the read succeeds. A failure at either stage stops early, with only "result" added.
Json ControlCommands::keyEntry(uint32_t code) const {
    Json entry{{"key", keyText(code)}};
    const auto info = machine_.keyInfo(code);
    if (info.result != smcresult::success) {
        entry["result"] = info.result;
        return entry;
    }
    entry["type"] = info.info.type;
    entry["size"] = info.info.size;
    entry["attributes"] = info.info.attributes;
    const auto value = machine_.read(code);
    if (value.result != smcresult::success) {
        entry["result"] = value.result;
        return entry;
    }
    entry["bytes"] = codec::hex(value.bytes);
    const auto number = codec::decode(info.info.type, value.bytes);
    // The value is null when the type has no number form or decodes to a non-finite number, such
    // as a NaN flt; "bytes" still shows the raw data.
    entry["value"] = number && std::isfinite(*number) ? Json(*number) : Json(nullptr);
    return entry;
}

Json ControlCommands::write(const Json& request) {
    const uint32_t code = requestKey(request);
    // The key must exist first, because encoding a number needs the key's type.
    const auto info = machine_.keyInfo(code);
    if (info.result != smcresult::success) return smcRefusal(info.result);
    std::vector<uint8_t> bytes;
    const bool hasValue = request.contains("value"), hasBytes = request.contains("bytes");
    // Giving both value and bytes is refused, and so is giving neither.
    if (hasValue == hasBytes) throw Refusal("write needs exactly one of value and bytes");
    if (hasValue) {
        auto encoded = codec::encode(info.info.type, requestNumber(request, "value"));
        if (!encoded) throw Refusal("type \"" + info.info.type + "\" has no number form; give bytes");
        bytes = std::move(*encoded);
    } else {
        auto parsed = codec::parseHex(json::get<std::string>(request, "bytes"));
        if (!parsed) throw Refusal("bytes must be hexadecimal");
        bytes = std::move(*parsed);
    }
    // Marked as an operator write, apart from client writes coming through handleCall.
    const uint8_t result = machine_.write(code, bytes, Writer::operatorTool);
    return result == smcresult::success ? ok() : smcRefusal(result);
}

Json ControlCommands::fault(const Json& request, bool set) {
    const auto kind = json::optional<std::string>(request, "kind");
    // A bare "clear" with no kind resets every fault, including SMC absence and stalls. Each hook
    // is called only when its state differs.
    if (!kind) {
        if (set) throw Refusal("fault needs a kind (key, fanStuck, fanZero, sensorStuck, smcAbsent, smcStalled)");
        machine_.clearFaults();
        if (!hooks_.smcPresent()) hooks_.setSmcPresent(true);
        if (hooks_.smcStalled()) hooks_.setSmcStalled(false);
        return ok();
    }
    if (*kind == "key") {
        const uint32_t code = requestKey(request);
        if (set) {
            const int64_t result = json::get<int64_t>(request, "result");
            // 0 is refused, as is anything that does not fit in a byte.
            if (result < 1 || result > 255) throw Refusal("a key fault answers a result byte of 1 … 255");
            machine_.setKeyFault(code, {static_cast<uint8_t>(result), opsFrom(request)});
        } else {
            machine_.clearKeyFault(code);
        }
    } else if (*kind == "fanStuck") {
        machine_.setFanStuck(requestFan(request), set);
    } else if (*kind == "fanZero") {
        machine_.setFanReadsZero(requestFan(request), set);
    } else if (*kind == "sensorStuck") {
        const auto key = json::get<std::string>(request, "key");
        // Setting pins the sensor at the given value; clearing passes nullopt to release it.
        machine_.setSensorStuck(key, set ? std::optional(requestNumber(request, "value")) : std::nullopt);
    } else if (*kind == "smcAbsent") {
        // The fault means the SMC is absent, so setting it turns presence off.
        hooks_.setSmcPresent(!set);
    } else if (*kind == "smcStalled") {
        hooks_.setSmcStalled(set);
    } else {
        throw Refusal("unknown fault kind \"" + *kind + "\" (key, fanStuck, fanZero, sensorStuck, smcAbsent, smcStalled)");
    }
    return ok();
}

// Reports each active fault with the same kind and member names that fault accepts. A stuck
// sensor's "value" is its current reading.
Json ControlCommands::faults() const {
    Json list = Json::array();
    for (const auto& [code, fault] : machine_.keyFaults())
        list.push_back(
            Json{{"kind", "key"}, {"key", keyText(code)}, {"result", fault.result}, {"ops", opsJson(fault.ops)}});
    for (const auto& f : machine_.fans()) {
        if (f.stuck) list.push_back(Json{{"kind", "fanStuck"}, {"fan", f.index}});
        if (f.readsZero) list.push_back(Json{{"kind", "fanZero"}, {"fan", f.index}});
    }
    for (const auto& s : machine_.sensors())
        if (s.stuck) list.push_back(Json{{"kind", "sensorStuck"}, {"key", s.key}, {"value", json::number(s.reading)}});
    if (!hooks_.smcPresent()) list.push_back(Json{{"kind", "smcAbsent"}});
    if (hooks_.smcStalled()) list.push_back(Json{{"kind", "smcStalled"}});
    return list;
}

// A read-only snapshot of every platform fact; thermal readings come from the Machine's current
// thermal model.
Json ControlCommands::platformFacts() const {
    Json sysctls = Json::object();
    for (const auto& [name, entry] : platform_.sysctls()) sysctls[name] = toJson(entry);
    Json thermal = Json::array();
    for (const auto& s : platform_.thermalServices(machine_))
        thermal.push_back(Json{{"product", s.product ? Json(*s.product) : Json(nullptr)},
                               {"temperature", s.temperature ? json::number(*s.temperature) : Json(nullptr)}});
    Json log = Json::array();
    for (const auto& e : platform_.log()) log.push_back(toJson(e));
    const auto& sources = platform_.powerSources();
    return Json{{"ok", true},
                {"sysctl", std::move(sysctls)},
                {"registry", platform_.registry()},
                {"powerSources", sources ? Json(*sources) : Json(nullptr)},
                {"providingPowerSource", platform_.providingPowerSource()},
                {"hidThermalSensors", std::move(thermal)},
                {"thermalState", platform_.thermalState()},
                {"bootTime", json::number(platform_.bootTime())},
                {"log", std::move(log)}};
}

// Without "uid" it only reports; a number sets the user at the machine, null
// logs everyone out of it.
Json ControlCommands::consoleUser(const Json& request) {
    // Comparing with the earlier value makes the hook fire only on a real change; a report, or
    // setting the same user again, does not fire it.
    const auto before = platform_.consoleUser();
    if (request.contains("uid")) {
        const Json& uid = member(request, "uid");
        if (uid.is_null())
            platform_.setConsoleUser(std::nullopt);
        else {
            const auto number = json::get<uint64_t>(request, "uid");
            // (uid_t) -1 is no user: the kernel's "unchanged".
            if (number >= std::numeric_limits<uid_t>::max()) throw Refusal("uid lies outside a user number's range");
            platform_.setConsoleUser(static_cast<uid_t>(number));
        }
    }
    const auto& now = platform_.consoleUser();
    if (now != before && hooks_.consoleUserChanged) hooks_.consoleUserChanged(now);
    return Json{{"ok", true}, {"uid", now ? Json(*now) : Json(nullptr)}};
}

// "remove" takes precedence and ignores the other members. Otherwise exactly one of text, int32,
// int64 or bytes must be given, and the `one` lambda refuses a second one.
Json ControlCommands::setSysctl(const Json& request) {
    const auto name = json::get<std::string>(request, "name");
    if (name.empty()) throw Refusal("a kernel value needs a name");
    if (json::optional<bool>(request, "remove").value_or(false)) {
        platform_.removeSysctl(name);
        return ok();
    }
    std::optional<SysctlEntry> entry;
    auto one = [&](std::optional<SysctlEntry> e) {
        if (e && entry) throw Refusal("give exactly one of text, int32, int64, bytes, remove");
        if (e) entry = std::move(e);
    };
    if (auto text = json::optional<std::string>(request, "text")) one(SysctlEntry::text(*text));
    if (auto v = json::optional<int64_t>(request, "int32")) {
        // The number is read as 64-bit so that an out-of-range int32 is refused instead of
        // truncated.
        if (*v < INT32_MIN || *v > INT32_MAX) throw Refusal("int32 must lie in the 32-bit range");
        one(SysctlEntry::int32(static_cast<int32_t>(*v)));
    }
    if (auto v = json::optional<int64_t>(request, "int64")) one(SysctlEntry::int64(*v));
    if (auto hex = json::optional<std::string>(request, "bytes")) {
        auto bytes = codec::parseHex(*hex);
        if (!bytes || bytes->empty()) throw Refusal("bytes must be hexadecimal");
        // Raw bytes are stored with the text kind, so callers can read them only as bytes, never
        // as an integer.
        one(SysctlEntry{SysctlKind::text, std::string(bytes->begin(), bytes->end())});
    }
    if (!entry) throw Refusal("give exactly one of text, int32, int64, bytes, remove");
    platform_.setSysctl(name, std::move(*entry));
    return ok();
}

Json ControlCommands::battery(const Json& request) {
    // All checks run before either change is made, so a refused request leaves the battery as it
    // was.
    const Json* changes = request.contains("set") ? &request["set"] : nullptr;
    const auto cycles = json::optional<int64_t>(request, "cycleCount");
    if (!changes && !cycles) throw Refusal("battery needs set or cycleCount");
    if (!platform_.hasInternalBattery()) throw Refusal("this machine has no internal battery");
    if (cycles && *cycles < 0) throw Refusal("cycleCount must not be negative");
    if (changes) platform_.updateBattery(*changes);
    // The cycle count goes to the battery service's registry entry, not into the power-source
    // description.
    if (cycles) platform_.setRegistryProperty("AppleSmartBattery", "CycleCount", *cycles);
    return ok();
}

Json ControlCommands::log(const Json& request) {
    // "clear" ignores every other member.
    if (json::optional<bool>(request, "clear").value_or(false)) {
        platform_.clearLog();
        return ok();
    }
    LogEntry entry;
    LogRecord& r = entry.record;
    r.message = json::get<std::string>(request, "message");
    r.process = json::optional<std::string>(request, "process").value_or("DumpPanic");
    r.processImagePath = json::optional<std::string>(request, "processImagePath").value_or("/usr/libexec/" + r.process);
    r.pid = json::optional<int64_t>(request, "pid").value_or(1);
    const double ago = json::optional<double>(request, "secondsAgo").value_or(0);
    if (!std::isfinite(ago)) throw Refusal("secondsAgo must be finite");
    // The entry is placed secondsAgo before the current wall time: now 1000 with secondsAgo 30
    // gives 970. A negative value puts the entry in the future.
    entry.time = hooks_.wallNow() - ago;
    platform_.addLogEntry(std::move(entry));
    return ok();
}

// Shared by "daemon"; the "daemons" command gets the same refusal when no manager was hooked in.
ServiceManager& ControlCommands::daemons() const {
    if (!hooks_.daemons) throw Refusal("this simulator runs no service manager");
    return *hooks_.daemons;
}

Json ControlCommands::daemon(const Json& request) {
    ServiceManager& manager = daemons();
    const auto action = json::get<std::string>(request, "action");
    const auto name = json::get<std::string>(request, "name");
    std::optional<DaemonFailure> failure;
    if (action == "register")
        failure = manager.registerDaemon(name);
    else if (action == "unregister")
        failure = manager.unregisterDaemon(name);
    else if (action == "approve" || action == "revoke")
        manager.setApproved(name, action == "approve");
    else
        throw Refusal("unknown action \"" + action + "\" (register, unregister, approve, revoke)");
    // The status is read after the action, so it reflects the change just made. approve and revoke
    // never set a failure.
    const DaemonStatus status = manager.status(name);
    // An operator registering a daemon that still waits for approval has
    // done what was asked: the status says what comes next.
    const bool refused = failure && !(action == "register" && status == DaemonStatus::requiresApproval);
    Json reply{{"ok", !refused}, {"status", static_cast<int>(status)}, {"statusText", statusName(status)}};
    if (refused) reply["error"] = failure->description;
    return reply;
}

// Unlike platformFacts, this reports the power source as "AC Power (no battery)" on a machine
// without a battery. The "daemons" member is an empty list when there is no manager, instead of a
// refusal.
Json ControlCommands::status() const {
    Json sensors = Json::array();
    for (const auto& s : machine_.sensors())
        sensors.push_back(Json{{"key", s.key},
                               {"temperature", json::number(s.temperature)},
                               {"reading", json::number(s.reading)},
                               {"stuck", s.stuck}});
    Json fans = Json::array();
    for (const auto& f : machine_.fans()) fans.push_back(fanJson(f));
    const auto& p = machine_.profile();
    return Json{{"ok", true},
                {"profile", p.name},
                {"description", p.description},
                {"time", json::number(machine_.time())},
                {"manualTime", hooks_.manualTime},
                {"load", json::number(machine_.load())},
                {"ambient", json::number(machine_.ambient())},
                {"smc", hooks_.smcPresent() ? "present" : "absent"},
                {"writers", hooks_.writers},
                {"keys", machine_.keyCount()},
                {"fans", std::move(fans)},
                {"sensors", std::move(sensors)},
                {"faults", faults()},
                {"power", platform_.hasInternalBattery() ? platform_.providingPowerSource() : "AC Power (no battery)"},
                {"thermalState", platform_.thermalState()},
                {"consoleUser", platform_.consoleUser() ? Json(*platform_.consoleUser()) : Json(nullptr)},
                {"consoleUserAnswers", hooks_.consoleUserAnswers()},
                {"daemons", hooks_.daemons ? hooks_.daemons->describe() : Json::array()}};
}

}  // namespace zel::machine::sim
