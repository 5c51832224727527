// zel-machine-ctl: the operator's tool for the simulated machine.
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "MachineSim/Client/ControlClient.h"
#include "Platform/Machine/MachineEndpoint.h"

using namespace zel;
using zel::machine::sim::ConnectionError;
using zel::machine::sim::ControlClient;

namespace {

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
    "  clear [key KEY | fan-stuck FAN | fan-zero FAN | sensor KEY | smc-absent]\n"
    "                                  one fault, or every fault\n"
    "  request JSON                    send one raw request\n"
    "Keys shorter than 4 characters are padded with spaces (\"FS!\" is \"FS! \").\n"
    "The folder defaults to $ZEL_MACHINE_DIR or /tmp/zel-machine.\n";

struct Usage : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string keyArgument(std::string key) {
    if (key.empty() || key.size() > 4) throw Usage("a key has 1 to 4 characters: \"" + key + "\"");
    key.resize(4, ' ');
    return key;
}

double numberArgument(const std::string& text) {
    try {
        size_t used = 0;
        const double v = std::stod(text, &used);
        if (used == text.size()) return v;
    } catch (const std::exception&) {
    }
    throw Usage("not a number: \"" + text + "\"");
}

int64_t integerArgument(const std::string& text) {
    try {
        size_t used = 0;
        const long long v = std::stoll(text, &used, 0);
        if (used == text.size()) return v;
    } catch (const std::exception&) {
    }
    throw Usage("not an integer: \"" + text + "\"");
}

Json faultRequest(const std::string& cmd, const std::vector<std::string>& args, bool set) {
    auto need = [&](size_t n) {
        if (args.size() != n) throw Usage(cmd + " " + args[0] + ": wrong number of arguments");
    };
    Json request{{"cmd", cmd}};
    const std::string& kind = args[0];
    if (kind == "key") {
        request["kind"] = "key";
        if (set) {
            if (args.size() != 3 && args.size() != 4) throw Usage("fault key KEY RESULT [OPS]");
            request["key"] = keyArgument(args[1]);
            request["result"] = integerArgument(args[2]);
            if (args.size() == 4) {
                Json ops = Json::array();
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
        request["kind"] = kind == "fan-stuck" ? "fanStuck" : "fanZero";
        request["fan"] = integerArgument(args[1]);
    } else if (kind == "sensor") {
        need(set ? 3 : 2);
        request["kind"] = "sensorStuck";
        request["key"] = keyArgument(args[1]);
        if (set) request["value"] = numberArgument(args[2]);
    } else if (kind == "smc-absent") {
        need(1);
        request["kind"] = "smcAbsent";
    } else {
        throw Usage("unknown fault \"" + kind + "\"");
    }
    return request;
}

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
        if (args.empty()) return Json{{"cmd", "clear"}};
        return faultRequest(cmd, args, false);
    }
    if (cmd == "request") {
        need(1);
        return json::parse(args[0]);
    }
    throw Usage("unknown command \"" + cmd + "\"");
}

std::string num(const Json& v) {
    if (!v.is_number()) return "-";
    std::ostringstream s;
    s << v.get<double>();
    return s.str();
}

void printFans(const Json& fans) {
    for (const auto& f : fans) {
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
    if (k.contains("result")) {
        std::snprintf(line, sizeof line, "%s  result %d", k["key"].get<std::string>().c_str(), k["result"].get<int>());
    } else {
        std::snprintf(line, sizeof line, "%s  %s  %3d  %02x  %-16s  ", k["key"].get<std::string>().c_str(),
                      k["type"].get<std::string>().c_str(), k["size"].get<int>(), k["attributes"].get<int>(),
                      k["bytes"].get<std::string>().c_str());
    }
    std::cout << line << (k.contains("result") ? "" : num(k["value"])) << "\n";
}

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
    } else if (cmd == "list") {
        for (const auto& k : reply["keys"]) printKey(k);
    } else if (cmd == "read") {
        printKey(reply);
    } else if (cmd == "fans") {
        printFans(reply["fans"]);
    } else if (cmd == "advance") {
        std::cout << "time " << num(reply["time"]) << " s\n";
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
        while (!words.empty() && words[0].rfind("--", 0) == 0) {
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
        const std::string path =
            directory.empty() ? machine::controlSocketPath() : ControlClient::socketPath(directory);
        ControlClient client(path);
        const Json reply = client.request(request);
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
