// zel-machine-ctl: the operator's tool for the simulated machine.
#include <pwd.h>

#include <cstdio>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "MachineSim/Client/ControlClient.h"
#include "MachineSim/Core/PlatformState.h"
#include "Platform/Machine/MachineEndpoint.h"

using namespace zel;
using zel::machine::sim::ConnectionError;
using zel::machine::sim::ControlClient;

namespace {

// Printed by --help, and after every usage error, so each mistake comes with the full command
// list.
const char* const kUsage =
    "usage: zel-machine-ctl [--dir DIR] [--json] COMMAND [ARGUMENTS]\n"
    "  status                          profile, time, load, ambient, fans, sensors, faults\n"
    "  list                            every SMC key with type, size and value\n"
    "  read KEY                        one key, as the SMC answers it\n"
    "  write KEY VALUE                 a number, encoded in the key's own type\n"
    "  write KEY --bytes HEX           raw bytes\n"
    "  load FRACTION                   0 (idle) … 1 (full load)\n"
    "  ambient CELSIUS                 -20 … 60\n"
    "  advance SECONDS                 move the model on\n"
    "  fans                            each fan's mode, target, actual speed and reading\n"
    "  fault key KEY RESULT [OPS]      KEY answers RESULT; OPS: read,write,info (default read,write)\n"
    "  fault fan-stuck FAN             the fan takes targets but keeps its speed\n"
    "  fault fan-zero FAN              the fan's speed reads 0\n"
    "  fault sensor KEY VALUE          the sensor reads VALUE\n"
    "  fault smc-absent                the SMC service goes away\n"
    "  fault smc-stalled               the SMC takes calls but answers none until cleared\n"
    "  clear [key KEY | fan-stuck FAN | fan-zero FAN | sensor KEY | smc-absent | smc-stalled]\n"
    "                                  one fault, or every fault\n"
    "  platform                        the machine's facts: kernel values, registry, power\n"
    "                                  sources, HID thermal sensors, thermal state, log\n"
    "  sysctl NAME TEXT                set a kernel value (also --int32 N, --int64 N,\n"
    "                                  --bytes HEX); sysctl NAME --remove\n"
    "  registry CLASS PROPERTY JSON    set a registry property (null removes it)\n"
    "  adapter plug|unplug             connect or disconnect the power adapter\n"
    "  battery health|condition TEXT   the battery's BatteryHealth, BatteryHealthCondition\n"
    "  battery failures A,B,...        its BatteryFailureModes\n"
    "  battery service-state on|off    whether it reports Battery Service State\n"
    "  battery charge PERCENT          its Current Capacity\n"
    "  battery cycles N                the battery's cycle count\n"
    "  battery set KEY JSON            any member of its description (null removes)\n"
    "  battery health|condition|failures --remove\n"
    "  power-sources JSON              the whole power-source list (null: unreadable)\n"
    "  thermal-state STATE             nominal, fair, serious, critical (or 0 … 3)\n"
    "  console-user [NAME|UID|none]    the user at the machine (none: nobody logged in\n"
    "                                  there); without an argument, who it is\n"
    "  log add MESSAGE [--process NAME] [--seconds-ago N]\n"
    "                                  a system-log entry (process DumpPanic by default)\n"
    "  log clear                       remove every log entry\n"
    "  daemons                         the launch daemons and their state\n"
    "  daemon register|unregister|approve|revoke NAME\n"
    "                                  act on a daemon by property-list name\n"
    "  request JSON                    send one raw request\n"
    "Keys shorter than 4 characters are padded with spaces (\"FS!\" is \"FS! \").\n"
    "The folder defaults to $ZEL_MACHINE_DIR or /run/zel-machine.\n";

// A type of its own so that main can tell argument mistakes (exit status 2 with the usage text)
// apart from JSON and connection errors.
struct Usage : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string keyArgument(std::string key) {
    // An empty key or one longer than four characters is refused here instead of at the simulator;
    // shorter keys are padded to four with spaces.
    if (key.empty() || key.size() > 4) throw Usage("a key has 1 to 4 characters: \"" + key + "\"");
    key.resize(4, ' ');
    return key;
}

double numberArgument(const std::string& text) {
    try {
        size_t used = 0;
        // stod throws on text with no number or out of range, and both are turned into Usage
        // below. used must cover the whole text, so "1.5x" is refused even though stod would read
        // 1.5 from it.
        const double v = std::stod(text, &used);
        if (used == text.size()) return v;
    } catch (const std::exception&) {
    }
    throw Usage("not a number: \"" + text + "\"");
}

int64_t integerArgument(const std::string& text) {
    try {
        size_t used = 0;
        // Base 0 accepts C-style integers: "0x10" is 16, "010" is 8, "-3" is -3. Trailing
        // characters are refused, as they are for numbers.
        const long long v = std::stoll(text, &used, 0);
        if (used == text.size()) return v;
    } catch (const std::exception&) {
    }
    throw Usage("not an integer: \"" + text + "\"");
}

// Shared by fault (set true) and clear (set false): both name the same kinds, and clear uses only
// the part that identifies the fault. args is never empty here, and need reads args[0] for its
// message.
Json faultRequest(const std::string& cmd, const std::vector<std::string>& args, bool set) {
    auto need = [&](size_t n) {
        if (args.size() != n) throw Usage(cmd + " " + args[0] + ": wrong number of arguments");
    };
    Json request{{"cmd", cmd}};
    const std::string& kind = args[0];
    if (kind == "key") {
        request["kind"] = "key";
        if (set) {
            // Key faults take an optional fourth word, so they check their own count instead of
            // calling need.
            if (args.size() != 3 && args.size() != 4) throw Usage("fault key KEY RESULT [OPS]");
            request["key"] = keyArgument(args[1]);
            request["result"] = integerArgument(args[2]);
            if (args.size() == 4) {
                Json ops = Json::array();
                // OPS is split at commas and each piece is sent as it is; without OPS no "ops"
                // member is sent.
                std::stringstream list(args[3]);
                for (std::string op; std::getline(list, op, ',');) ops.push_back(op);
                request["ops"] = ops;
            }
        } else {
            need(2);
            request["key"] = keyArgument(args[1]);
        }
    } else if (kind == "fan-stuck" || kind == "fan-zero") {
        need(2);
        // The command-line spellings map to the request's camelCase kinds.
        request["kind"] = kind == "fan-stuck" ? "fanStuck" : "fanZero";
        request["fan"] = integerArgument(args[1]);
    } else if (kind == "sensor") {
        // Setting a sensor needs KEY and VALUE; clearing it needs only KEY.
        need(set ? 3 : 2);
        request["kind"] = "sensorStuck";
        request["key"] = keyArgument(args[1]);
        if (set) request["value"] = numberArgument(args[2]);
    } else if (kind == "smc-absent" || kind == "smc-stalled") {
        // These kinds take no argument, so any extra word is an error.
        need(1);
        request["kind"] = kind == "smc-absent" ? "smcAbsent" : "smcStalled";
    } else {
        throw Usage("unknown fault \"" + kind + "\"");
    }
    return request;
}

Json sysctlRequest(const std::vector<std::string>& args) {
    // Checked before the plain two-word form, which would otherwise send "--remove" as the text.
    if (args.size() == 2 && args[1] == "--remove") return Json{{"cmd", "sysctl"}, {"name", args[0]}, {"remove", true}};
    if (args.size() == 2) return Json{{"cmd", "sysctl"}, {"name", args[0]}, {"text", args[1]}};
    if (args.size() == 3 && (args[1] == "--int32" || args[1] == "--int64"))
        return Json{{"cmd", "sysctl"}, {"name", args[0]}, {args[1].substr(2), integerArgument(args[2])}};
    // The hex text is passed on as it is; it is not checked here.
    if (args.size() == 3 && args[1] == "--bytes") return Json{{"cmd", "sysctl"}, {"name", args[0]}, {"bytes", args[2]}};
    throw Usage("sysctl NAME TEXT | NAME --int32 N | NAME --int64 N | NAME --bytes HEX | NAME --remove");
}

Json batteryRequest(const std::vector<std::string>& args) {
    // Every form has a field and at least one value, and this check comes before args[1] is read
    // on the next line.
    if (args.size() < 2) throw Usage("battery needs a field and a value");
    const std::string& field = args[0];
    // Computed for every field, but only health, condition and failures use it; for charge or
    // cycles "--remove" fails as an integer.
    const bool remove = args[1] == "--remove";
    auto set = [](const std::string& key, Json value) {
        return Json{{"cmd", "battery"}, {"set", Json{{key, std::move(value)}}}};
    };
    // cycles goes as its own "cycleCount" member instead of inside "set".
    if (field == "cycles" && args.size() == 2)
        return Json{{"cmd", "battery"}, {"cycleCount", integerArgument(args[1])}};
    // set takes KEY and raw JSON and is the only three-word form, so it is checked before the
    // two-word rule below.
    if (field == "set" && args.size() == 3) return set(args[1], json::parse(args[2]));
    if (args.size() != 2) throw Usage("battery " + field + ": wrong number of arguments");
    if (field == "health") return set("BatteryHealth", remove ? Json(nullptr) : Json(args[1]));
    if (field == "condition") return set("BatteryHealthCondition", remove ? Json(nullptr) : Json(args[1]));
    if (field == "failures") {
        if (remove) return set("BatteryFailureModes", nullptr);
        Json modes = Json::array();
        std::stringstream list(args[1]);
        // Empty pieces are dropped, so "A,,B" sends ["A","B"] and an empty argument sends an empty
        // list.
        for (std::string mode; std::getline(list, mode, ',');)
            if (!mode.empty()) modes.push_back(mode);
        return set("BatteryFailureModes", modes);
    }
    if (field == "service-state") {
        if (args[1] != "on" && args[1] != "off") throw Usage("battery service-state on|off");
        // "off" sends null, the value that removes the member, instead of false.
        return set("Battery Service State", args[1] == "on" ? Json(true) : Json(nullptr));
    }
    // Current Capacity is sent as an integer; the percent is not range-checked here.
    if (field == "charge") return set("Current Capacity", integerArgument(args[1]));
    throw Usage("unknown battery field \"" + field + "\"");
}

Json logRequest(const std::vector<std::string>& args) {
    // "clear" must stand alone; "log clear x" falls through to the add check and is refused.
    if (args.size() == 1 && args[0] == "clear") return Json{{"cmd", "log"}, {"clear", true}};
    if (args.size() < 2 || args[0] != "add")
        throw Usage("log add MESSAGE [--process NAME] [--seconds-ago N] | log clear");
    Json request{{"cmd", "log"}, {"message", args[1]}};
    // Options come in pairs after the message; a repeated option overwrites the earlier value.
    for (size_t i = 2; i < args.size(); i += 2) {
        if (i + 1 >= args.size()) throw Usage(args[i] + " needs a value");
        if (args[i] == "--process")
            request["process"] = args[i + 1];
        else if (args[i] == "--seconds-ago")
            request["secondsAgo"] = numberArgument(args[i + 1]);
        else
            throw Usage("unknown option " + args[i]);
    }
    return request;
}

// main never passes an empty words. Each branch checks the argument count before it reads args, so
// every index used is in range.
Json buildRequest(const std::vector<std::string>& words) {
    const std::string& cmd = words[0];
    const std::vector<std::string> args(words.begin() + 1, words.end());
    auto need = [&](size_t n) {
        if (args.size() != n) throw Usage(cmd + ": wrong number of arguments");
    };
    if (cmd == "status" || cmd == "list" || cmd == "fans") {
        need(0);
        return Json{{"cmd", cmd}};
    }
    if (cmd == "read") {
        need(1);
        return Json{{"cmd", "read"}, {"key", keyArgument(args[0])}};
    }
    if (cmd == "write") {
        // The --bytes form has three words, so it is tested before need(2) would reject it.
        if (args.size() == 3 && args[1] == "--bytes")
            return Json{{"cmd", "write"}, {"key", keyArgument(args[0])}, {"bytes", args[2]}};
        need(2);
        return Json{{"cmd", "write"}, {"key", keyArgument(args[0])}, {"value", numberArgument(args[1])}};
    }
    if (cmd == "load" || cmd == "ambient") {
        need(1);
        return Json{{"cmd", cmd}, {"value", numberArgument(args[0])}};
    }
    if (cmd == "advance") {
        need(1);
        return Json{{"cmd", "advance"}, {"seconds", numberArgument(args[0])}};
    }
    if (cmd == "fault") {
        if (args.empty()) throw Usage("fault needs a kind");
        return faultRequest(cmd, args, true);
    }
    if (cmd == "clear") {
        // clear with no kind clears every fault.
        if (args.empty()) return Json{{"cmd", "clear"}};
        return faultRequest(cmd, args, false);
    }
    if (cmd == "platform" || cmd == "daemons") {
        need(0);
        return Json{{"cmd", cmd}};
    }
    if (cmd == "sysctl") return sysctlRequest(args);
    if (cmd == "registry") {
        need(3);
        // The value is any JSON text, so null can be given to remove the property.
        return Json{{"cmd", "registry"}, {"class", args[0]}, {"property", args[1]}, {"value", json::parse(args[2])}};
    }
    if (cmd == "adapter") {
        need(1);
        if (args[0] != "plug" && args[0] != "unplug") throw Usage("adapter plug|unplug");
        return Json{{"cmd", "adapter"}, {"connected", args[0] == "plug"}};
    }
    if (cmd == "battery") return batteryRequest(args);
    if (cmd == "power-sources") {
        need(1);
        return Json{{"cmd", "powerSources"}, {"value", json::parse(args[0])}};
    }
    if (cmd == "thermal-state") {
        need(1);
        static const char* const kStates[] = {"nominal", "fair", "serious", "critical"};
        // A state name maps to its index, e.g. "serious" is 2; anything else must be an integer,
        // and its range is left to the simulator.
        for (int i = 0; i < 4; ++i)
            if (args[0] == kStates[i]) return Json{{"cmd", "thermalState"}, {"value", i}};
        return Json{{"cmd", "thermalState"}, {"value", integerArgument(args[0])}};
    }
    if (cmd == "console-user") {
        if (args.size() > 1) throw Usage("console-user [NAME|UID|none]");
        // With no argument the request asks who is at the console, and printReply shows the uid
        // from the reply.
        if (args.empty()) return Json{{"cmd", "consoleUser"}};
        std::optional<uid_t> uid;
        try {
            uid = machine::sim::parseConsoleUser(args[0]);
        } catch (const std::invalid_argument& e) {
            // The error from parseConsoleUser keeps its text but becomes a Usage error, so the
            // usage list follows it.
            throw Usage(std::string("console-user: ") + e.what());
        }
        return Json{{"cmd", "consoleUser"}, {"uid", uid ? Json(*uid) : Json(nullptr)}};
    }
    if (cmd == "log") return logRequest(args);
    if (cmd == "daemon") {
        need(2);
        return Json{{"cmd", "daemon"}, {"action", args[0]}, {"name", args[1]}};
    }
    if (cmd == "request") {
        need(1);
        // The parsed JSON is sent unchanged; nothing checks that it has a "cmd".
        return json::parse(args[0]);
    }
    throw Usage("unknown command \"" + cmd + "\"");
}

std::string num(const Json& v) {
    // Missing or non-numeric values print as "-".
    if (!v.is_number()) return "-";
    std::ostringstream s;
    // Default stream formatting gives six significant digits, so 1234.5678 prints as 1234.57.
    s << v.get<double>();
    return s.str();
}

void printFans(const Json& fans) {
    for (const auto& f : fans) {
        // The members of each fan entry are read with get<>() and no presence check, so the reply
        // must carry all of them.
        std::cout << "fan " << f["index"].get<int>() << "  " << f["mode"].get<std::string>() << "  target "
                  << num(f["target"]) << "  actual " << num(f["actual"]) << "  reads " << num(f["reading"])
                  << "  range " << num(f["minimum"]) << " … " << num(f["maximum"]);
        if (f["stuck"].get<bool>()) std::cout << "  [stuck]";
        if (f["readsZero"].get<bool>()) std::cout << "  [reads 0]";
        std::cout << "\n";
    }
}

void printKey(const Json& k) {
    char line[128];
    // A key that answers an error carries "result" in place of type, size, attributes and bytes,
    // and only that code is shown.
    if (k.contains("result")) {
        std::snprintf(line, sizeof line, "%s  result %d", k["key"].get<std::string>().c_str(), k["result"].get<int>());
    } else {
        // Fixed columns: the size right-aligned in 3, the attributes as two hex digits, the bytes
        // left-aligned in 16. snprintf cuts the line at 127 characters.
        std::snprintf(line, sizeof line, "%s  %s  %3d  %02x  %-16s  ", k["key"].get<std::string>().c_str(),
                      k["type"].get<std::string>().c_str(), k["size"].get<int>(), k["attributes"].get<int>(),
                      k["bytes"].get<std::string>().c_str());
    }
    // The value is appended after the buffer, so the cut never reaches it.
    std::cout << line << (k.contains("result") ? "" : num(k["value"])) << "\n";
}

void printDaemons(const Json& daemons) {
    for (const auto& d : daemons) {
        std::cout << "daemon " << d["name"].get<std::string>() << "  " << d["statusText"].get<std::string>() << " ("
                  << d["status"].get<int>() << ")  " << d["state"].get<std::string>();
        // pid and lastExit are printed only when present with the right type; the other members
        // are read without a check.
        if (d["pid"].is_number()) std::cout << "  pid " << d["pid"].get<long>();
        std::cout << "  restarts " << d["restarts"].get<int>();
        if (d["lastExit"].is_string()) std::cout << "  last " << d["lastExit"].get<std::string>();
        std::cout << "\n    " << d["program"].get<std::string>() << "  log " << d["log"].get<std::string>() << "\n";
    }
}

void printPlatform(const Json& reply) {
    for (const auto& [name, v] : reply["sysctl"].items()) {
        std::cout << "sysctl " << name << " = ";
        // A sysctl entry takes one of three shapes: a "value" (strings quoted), a seconds and
        // microseconds pair, or hex bytes.
        if (v.contains("value"))
            std::cout << (v["value"].is_string() ? "\"" + v["value"].get<std::string>() + "\""
                                                 : json::dump(v["value"]));
        else if (v.contains("seconds"))
            std::cout << "{ sec = " << v["seconds"] << ", usec = " << v["microseconds"] << " }";
        else
            std::cout << "bytes " << v["bytes"].get<std::string>();
        std::cout << "  (" << v["kind"].get<std::string>() << ")\n";
    }
    for (const auto& [cls, properties] : reply["registry"].items())
        std::cout << "registry " << cls << " " << json::dump(properties) << "\n";
    // A null list is shown as unreadable, matching "power-sources null".
    if (reply["powerSources"].is_null())
        std::cout << "power sources unreadable\n";
    else
        for (const auto& d : reply["powerSources"]) std::cout << "power source " << json::dump(d) << "\n";
    std::cout << "providing power source " << reply["providingPowerSource"].get<std::string>() << "\n";
    for (const auto& t : reply["hidThermalSensors"])
        std::cout << "hid sensor " << (t["product"].is_string() ? t["product"].get<std::string>() : "(no product)")
                  << "  " << (t["temperature"].is_number() ? num(t["temperature"]) + " °C" : "no event") << "\n";
    std::cout << "thermal state " << reply["thermalState"].get<int>() << "\n";
    const double boot = reply["bootTime"].get<double>();
    for (const auto& e : reply["log"]) {
        char when[48];
        // Log times are shown relative to boot, rounded to whole seconds with a sign: time 1005.4
        // with bootTime 1000 gives "boot+5s".
        std::snprintf(when, sizeof when, "boot%+.0fs", e["time"].get<double>() - boot);
        std::cout << "log " << when << "  " << e["process"].get<std::string>() << ": "
                  << e["message"].get<std::string>() << "\n";
    }
}

// "uid 1000 (ana)", "none".
std::string consoleUserText(const Json& uid) {
    // Null, or any value that is not an unsigned number, prints "none".
    if (!uid.is_number_unsigned()) return "none";
    const auto number = uid.get<uid_t>();
    std::string text = "uid " + std::to_string(number);
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    // The name is added only when the lookup succeeds and finds an entry; otherwise the text stays
    // "uid N".
    if (::getpwuid_r(number, &entry, buffer, sizeof buffer, &found) == 0 && found)
        text += std::string(" (") + found->pw_name + ")";
    return text;
}

// cmd is the command word as typed, e.g. "console-user" and not the request's "consoleUser".
// Commands without a branch here, such as write, load, fault or clear, print nothing on success.
void printReply(const std::string& cmd, const Json& reply) {
    if (cmd == "status") {
        std::cout << "profile " << reply["profile"].get<std::string>() << ": "
                  << reply["description"].get<std::string>() << "\n"
                  << "time " << num(reply["time"]) << " s" << (reply["manualTime"].get<bool>() ? " (manual)" : "")
                  << "  load " << num(reply["load"]) << "  ambient " << num(reply["ambient"]) << " °C  SMC "
                  << reply["smc"].get<std::string>() << "  writers: " << reply["writers"].get<std::string>()
                  << "  keys " << reply["keys"].get<int>() << "\n";
        printFans(reply["fans"]);
        for (const auto& s : reply["sensors"])
            std::cout << "sensor " << s["key"].get<std::string>() << "  " << num(s["reading"]) << " °C"
                      << (s["stuck"].get<bool>() ? "  [stuck]" : "") << "\n";
        std::cout << "faults " << (reply["faults"].empty() ? "none" : json::dump(reply["faults"])) << "\n";
        std::cout << "power " << reply["power"].get<std::string>() << "  thermal state "
                  << reply["thermalState"].get<int>() << "  console user " << consoleUserText(reply["consoleUser"])
                  << "\n";
        printDaemons(reply["daemons"]);
    } else if (cmd == "list") {
        for (const auto& k : reply["keys"]) printKey(k);
    } else if (cmd == "read") {
        printKey(reply);
    } else if (cmd == "fans") {
        printFans(reply["fans"]);
    } else if (cmd == "advance") {
        std::cout << "time " << num(reply["time"]) << " s\n";
    } else if (cmd == "platform") {
        printPlatform(reply);
    } else if (cmd == "daemons") {
        // The hint is printed, and the loop after it then prints nothing.
        if (reply["daemons"].empty()) std::cout << "no daemons (give them with zel-machine --daemon)\n";
        printDaemons(reply["daemons"]);
    } else if (cmd == "daemon") {
        std::cout << reply["statusText"].get<std::string>() << " (" << reply["status"].get<int>() << ")\n";
    } else if (cmd == "console-user") {
        std::cout << consoleUserText(reply["uid"]) << "\n";
    } else if (cmd == "request") {
        std::cout << json::dump(reply) << "\n";
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> words(argv + 1, argv + argc);
    std::string directory;
    bool raw = false;
    try {
        // Only leading words that start with "--" are options. From the first other word on, every
        // word belongs to the command, so a later "--json" is passed to the command as an
        // argument.
        while (!words.empty() && words[0].rfind("--", 0) == 0) {
            // --help takes effect even after other options and exits 0 without connecting.
            if (words[0] == "--help") {
                std::cout << kUsage;
                return 0;
            }
            if (words[0] == "--json") {
                raw = true;
                words.erase(words.begin());
            } else if (words[0] == "--dir" && words.size() > 1) {
                directory = words[1];
                words.erase(words.begin(), words.begin() + 2);
            } else {
                throw Usage("unknown option " + words[0]);
            }
        }
        if (words.empty()) throw Usage("no command");
        const Json request = buildRequest(words);
        // Without --dir, the path comes from machine::controlSocketPath().
        const std::string path =
            directory.empty() ? machine::controlSocketPath() : ControlClient::socketPath(directory);
        ControlClient client(path);
        const Json reply = client.request(request);
        // A refusal exits 1; with --json the full reply also goes to standard output, after the
        // message on standard error.
        if (!reply.value("ok", false)) {
            std::cerr << "zel-machine-ctl: " << reply.value("error", std::string("refused")) << "\n";
            if (raw) std::cout << json::dump(reply) << "\n";
            return 1;
        }
        if (raw)
            std::cout << json::dump(reply) << "\n";
        else
            printReply(words[0], reply);
        return 0;
    } catch (const Usage& e) {
        std::cerr << "zel-machine-ctl: " << e.what() << "\n" << kUsage;
        return 2;
    } catch (const json::Error& e) {
        std::cerr << "zel-machine-ctl: " << e.what() << "\n";
        return 2;
    } catch (const ConnectionError& e) {
        std::cerr << "zel-machine-ctl: " << e.what() << "\n";
        return 3;
    }
}
