#include "MachineSim/Service/ControlCommands.h"

#include <cmath>
#include <stdexcept>

#include "MachineSim/Core/ValueCodec.h"

namespace zel::machine::sim {

namespace {

// A request the operator got wrong: reported, never fatal.
struct Refusal : std::runtime_error {
    using std::runtime_error::runtime_error;
};

Json ok() { return Json{{"ok", true}}; }

Json refusal(const std::string& error) { return Json{{"ok", false}, {"error", error}}; }

Json smcRefusal(uint8_t result) {
    Json r = refusal(describeResult(result));
    r["result"] = result;
    return r;
}

uint32_t requestKey(const Json& request) {
    const auto text = json::get<std::string>(request, "key");
    auto code = keyCode(text);
    if (!code) throw Refusal("a key is exactly 4 bytes, \"" + text + "\" is not");
    return *code;
}

double requestNumber(const Json& request, std::string_view member) {
    const double v = json::get<double>(request, member);
    if (!std::isfinite(v)) throw Refusal(std::string(member) + " must be finite");
    return v;
}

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

Json opsJson(uint8_t ops) {
    Json list = Json::array();
    if (ops & keyop::read) list.push_back("read");
    if (ops & keyop::write) list.push_back("write");
    if (ops & keyop::info) list.push_back("info");
    return list;
}

}  // namespace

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

ControlCommands::ControlCommands(Machine& machine, Hooks hooks) : machine_(machine), hooks_(std::move(hooks)) {}

std::string ControlCommands::handleLine(std::string_view line) {
    Json reply;
    try {
        reply = handle(json::parse(line));
    } catch (const std::exception& e) {
        reply = refusal(e.what());
    }
    try {
        return json::dump(reply);
    } catch (const std::exception& e) {
        return json::dump(refusal(std::string("reply cannot be written: ") + e.what()));
    }
}

Json ControlCommands::handle(const Json& request) {
    try {
        if (!request.is_object()) throw Refusal("a request is a JSON object");
        const auto cmd = json::get<std::string>(request, "cmd");
        if (cmd == "status") return status();
        if (cmd == "list") {
            Json keys = Json::array();
            for (size_t i = 0; i < machine_.keyCount(); ++i) keys.push_back(keyEntry(*machine_.keyAt(i)));
            return Json{{"ok", true}, {"keys", std::move(keys)}};
        }
        if (cmd == "read") {
            const uint32_t code = requestKey(request);
            Json entry = keyEntry(code);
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
        throw Refusal("unknown command \"" + cmd +
                      "\" (status, list, read, write, load, ambient, advance, fans, fault, clear)");
    } catch (const std::exception& e) {
        // Bad requests, bad values and a service that cannot be brought back
        // all come back as a refusal; the simulator itself carries on.
        return refusal(e.what());
    }
}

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
    entry["value"] = number && std::isfinite(*number) ? Json(*number) : Json(nullptr);
    return entry;
}

Json ControlCommands::write(const Json& request) {
    const uint32_t code = requestKey(request);
    const auto info = machine_.keyInfo(code);
    if (info.result != smcresult::success) return smcRefusal(info.result);
    std::vector<uint8_t> bytes;
    const bool hasValue = request.contains("value"), hasBytes = request.contains("bytes");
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
    const uint8_t result = machine_.write(code, bytes, Writer::operatorTool);
    return result == smcresult::success ? ok() : smcRefusal(result);
}

Json ControlCommands::fault(const Json& request, bool set) {
    const auto kind = json::optional<std::string>(request, "kind");
    if (!kind) {
        if (set) throw Refusal("fault needs a kind (key, fanStuck, fanZero, sensorStuck, smcAbsent)");
        machine_.clearFaults();
        if (!hooks_.smcPresent()) hooks_.setSmcPresent(true);
        return ok();
    }
    if (*kind == "key") {
        const uint32_t code = requestKey(request);
        if (set) {
            const int64_t result = json::get<int64_t>(request, "result");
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
        machine_.setSensorStuck(key, set ? std::optional(requestNumber(request, "value")) : std::nullopt);
    } else if (*kind == "smcAbsent") {
        hooks_.setSmcPresent(!set);
    } else {
        throw Refusal("unknown fault kind \"" + *kind + "\" (key, fanStuck, fanZero, sensorStuck, smcAbsent)");
    }
    return ok();
}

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
    return list;
}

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
                {"faults", faults()}};
}

}  // namespace zel::machine::sim
