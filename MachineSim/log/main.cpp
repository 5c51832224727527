// zel-log: the simulated machine's system log tool. Answers `show` with the
// entries of the running simulator's log, filtered and printed as the
// system's own tool does.
#include <chrono>
#include <iostream>

#include "MachineSim/Client/LogQuery.h"
#include "Platform/Machine/MachineEndpoint.h"

using namespace zel;
using namespace zel::machine::sim::logtool;

namespace {

constexpr int kUsageStatus = 64;        // the command line was wrong
constexpr int kUnavailableStatus = 69;  // no simulated machine answers

}  // namespace

int main(int argc, char** argv) {
    ShowRequest request;
    try {
        request = parseArguments(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const UsageError& e) {
        std::cerr << "zel-log: " << e.what() << "\n" << kUsage;
        return kUsageStatus;
    }

    const std::string path = machine::platformSocketPath();
    const auto reply = machine::exchangeLine(path, R"({"op":"log"})", std::chrono::seconds(5));
    std::vector<Entry> entries;
    double bootTime = 0;
    try {
        if (!reply) throw std::runtime_error("the simulated machine does not answer at " + path);
        const Json j = json::parse(*reply);
        if (!j.value("ok", false)) throw std::runtime_error(j.value("error", std::string("refused")));
        bootTime = json::get<double>(j, "bootTime");
        for (const auto& e : j.at("entries")) entries.push_back(Entry::fromJson(e));
    } catch (const std::exception& e) {
        std::cerr << "zel-log: cannot read the system log: " << e.what() << "\n";
        return kUnavailableStatus;
    }
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    std::cout << render(request, entries, now, bootTime) << std::flush;
    return 0;
}
