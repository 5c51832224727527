// The application as its user runs it: the built ZelApp installed
// set-group-ID to the helper's client group, as scripts/run.sh installs it,
// with the real helper started by the simulated machine's service manager,
// over the simulated machine with the most sensors, on a virtual display
// with a tray host and a session bus of its own. Measured: the tray alone,
// sampling every 2 s; the dashboard open on each of its eight pages at the
// default 2 s; and the Overview sampling every second. The dashboard opens on the page it
// remembers, which the settings file names, as a user's earlier run left it.
// Reports the CPU time it uses (user + system, from the kernel's accounting
// in /proc) over a window after start-up has settled, its resident memory and
// the anonymous part of it at the start and the end of the window, and how
// fast the anonymous part grew: over the whole window and over its second
// half, which tells growth that levels off from growth that does not (a flat
// application shows about 0 in both).
// ZEL_BENCH_SECONDS sets the measured window (default 60; the memory figure
// wants 20 minutes or more: ZEL_BENCH_SECONDS=1200
// --benchmark_filter=dashboard/Overview). ZEL_BENCH_APP names another build
// of the program to measure (an earlier one, to compare).
// ZEL_BENCH_ACCESSIBILITY=1 measures it with its accessibility bridge on, as
// on a desktop whose accessibility is enabled: the desktop's accessibility
// bus (its launcher and registry) runs on the session bus and the program is
// told to serve it; no figure is taken unless the registry lists the
// program. Without it the session bus has no accessibility bus and the
// bridge stays off. Runs as root, as run.sh does.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <stdexcept>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "MachineSim/Core/MachineProfile.h"
#include "MachineSim/Testing/SimulatedMachine.h"
#include "Platform/Testing/ChildProcess.h"
#include "Platform/Testing/Program.h"
#include "Platform/Testing/TempFolder.h"
#include "ZelHelper/testing/HelperProcess.h"

extern char** environ;

using namespace zel;
namespace sim = zel::machine::sim;
using namespace std::chrono_literals;

namespace {

std::string largestProfile() {
    std::string best;
    size_t most = 0;
    for (const auto& name : sim::builtInProfileNames()) {
        const auto profile = sim::MachineProfile::load(sim::resolveProfile(name));
        const auto count = profile.thermal.sensors.size() + profile.platform.thermalServices.size();
        if (count > most) {
            most = count;
            best = name;
        }
    }
    return best;
}

constexpr const char* helperPlist = "com.brennick.Zel.Helper.plist";

// The machine's load over the last minute, to read each figure beside.
double loadAverage() {
    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    return load;
}

pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& log) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The process behind a connection `name` on a bus (`bus` is dbus-send's
// "--session" or "--bus=ADDRESS"), or 0 when none answers.
pid_t connectionPid(const std::vector<std::string>& env, const std::string& bus, const std::string& name) {
    const auto reply = zel::testing::runProgram({"/usr/bin/dbus-send", bus, "--print-reply=literal",
                                                 "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                 "org.freedesktop.DBus.GetConnectionUnixProcessID", "string:" + name},
                                                env);
    std::istringstream words(reply.out);
    std::string word;
    pid_t pid = 0;
    while (words >> word)
        if (!word.empty() && std::all_of(word.begin(), word.end(), ::isdigit)) pid = std::stoi(word);
    return pid;
}

// Whether the accessibility registry lists `pid` among its applications, as
// a screen reader walking it from its root would find it: the proof that the
// bridge is on, rather than the variable that asks for it.
bool registryLists(pid_t pid, const std::vector<std::string>& env) {
    const auto address = zel::testing::runProgram({"/usr/bin/dbus-send", "--session", "--print-reply=literal",
                                                   "--dest=org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus.GetAddress"},
                                                  env);
    std::string bus;
    std::istringstream(address.out) >> bus;
    if (address.status != 0 || bus.empty()) return false;
    const auto children = zel::testing::runProgram(
        {"/usr/bin/dbus-send", "--bus=" + bus, "--print-reply", "--dest=org.a11y.atspi.Registry",
         "/org/a11y/atspi/accessible/root", "org.a11y.atspi.Accessible.GetChildren"},
        env);
    // Each child is a (bus name, path) pair: `string ":1.5"`.
    std::istringstream lines(children.out);
    std::string line;
    while (std::getline(lines, line)) {
        const auto open = line.find("string \"");
        if (open == std::string::npos) continue;
        const auto start = open + 8;
        const auto name = line.substr(start, line.find('"', start) - start);
        if (connectionPid(env, "--bus=" + bus, name) == pid) return true;
    }
    return false;
}

void stop(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(50ms);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// User plus system CPU seconds of the process so far.
double cpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// A field of /proc/<pid>/status in MB: "VmRSS" (all resident memory) or
// "RssAnon" (its anonymous part: the heap, stacks and the like).
double statusMegabytes(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) / 1024.0;
    return 0;
}

double residentMegabytes(pid_t pid) { return statusMegabytes(pid, "VmRSS"); }
// What the application holds: the resident pages of shared libraries and
// fonts come and go with the machine's page cache, so growth is measured here.
double anonymousMegabytes(pid_t pid) { return statusMegabytes(pid, "RssAnon"); }

// Least-squares slope of (minute, MB) points, in KB per minute.
double growthKBPerMinute(const std::vector<std::pair<double, double>>& points) {
    if (points.size() < 2) return 0;
    double mx = 0, my = 0;
    for (const auto& [x, y] : points) {
        mx += x;
        my += y;
    }
    mx /= static_cast<double>(points.size());
    my /= static_cast<double>(points.size());
    double sxy = 0, sxx = 0;
    for (const auto& [x, y] : points) {
        sxy += (x - mx) * (y - my);
        sxx += (x - mx) * (x - mx);
    }
    return sxx > 0 ? 1024.0 * sxy / sxx : 0;
}

// A copy of the program as run.sh installs it: owned by root and the
// helper's client group `group`, set-group-ID, in a folder only root writes.
std::filesystem::path install(const zel::testing::TempFolder& folder, gid_t group) {
    std::filesystem::permissions(folder.path(), std::filesystem::perms(0755));
    const auto app = folder / "ZelApp";
    const char* other = std::getenv("ZEL_BENCH_APP");
    std::filesystem::copy_file(other && *other ? other : ZEL_APP_BINARY, app);
    if (::chown(app.c_str(), 0, group) != 0 || ::chmod(app.c_str(), 02755) != 0)
        throw std::runtime_error("cannot install " + app.string() + " set-group-ID");
    return app;
}

void AppIdle(benchmark::State& state, bool dashboard, const std::string& page, int intervalSeconds) {
    const char* secondsText = std::getenv("ZEL_BENCH_SECONDS");
    const double seconds = secondsText ? std::atof(secondsText) : 60.0;
    const char* accessibilityText = std::getenv("ZEL_BENCH_ACCESSIBILITY");
    const bool accessibility = accessibilityText && std::string(accessibilityText) == "1";
    if (::getuid() != 0) {
        state.SkipWithError("needs root: it installs the application set-group-ID, as run.sh does");
        return;
    }
    if (accessibility && !std::filesystem::exists("/usr/libexec/at-spi-bus-launcher")) {
        state.SkipWithError("the desktop's accessibility bus launcher is not installed");
        return;
    }
    const std::string profile = largestProfile();
    const gid_t group = helper::testing::HelperProcess::unusedGroup();
    zel::testing::TempFolder installed{"zel-app-bench-installed-", "/tmp"};
    const auto app = install(installed, group);

    // The machine's service manager runs the real helper, which admits the
    // installed copy by its path and its group.
    const std::string helperBinary = std::filesystem::canonical(helper::testing::HelperProcess::binaryPath()).string();
    machine::testing::SimulatedMachineOptions options;
    options.profile = profile;
    options.manualTime = false;
    options.writerExecutable = helperBinary;
    options.daemons = {{helperPlist, helperBinary}};
    options.daemonEnvironment = {"ZEL_HELPER_ALLOWED_CLIENTS=" + app.string(),
                                 "ZEL_HELPER_CLIENT_GROUP=" + std::to_string(group)};
    options.autoApprove = true;
    machine::testing::SimulatedMachine machine(options);
    machine.daemon("register", helperPlist);
    zel::testing::TempFolder home{"zel-app-bench-"};
    std::filesystem::create_directories(home / "run");
    std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);

    int display = 0;
    for (int n = 120; n < 160; ++n) {
        if (!std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n)) &&
            !std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock")) {
            display = n;
            break;
        }
    }
    const std::string displayName = ":" + std::to_string(display);
    const std::map<std::string, std::string> session{{"HOME", home.path().string()},
                                                     {"XDG_RUNTIME_DIR", (home / "run").string()},
                                                     {"XDG_CONFIG_HOME", (home / "config").string()},
                                                     {"XDG_DATA_HOME", (home / "data").string()}};
    // The session bus with a keyring on it, as run.sh gives a terminal that has none.
    zel::testing::ChildProcess bus({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, session,
                                   home / "bus.log");
    const std::string busAddress = bus.readLine(20s).value_or("");
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    std::erase_if(env, [](const std::string& e) {
        return e.starts_with("QT_QPA_PLATFORM=") || e.starts_with("DBUS_SESSION_BUS_ADDRESS=") ||
               e.starts_with("QT_LINUX_ACCESSIBILITY_ALWAYS_ON=");
    });
    for (const auto& [k, v] : session) env.push_back(k + "=" + v);
    for (const auto& [k, v] : std::vector<std::pair<std::string, std::string>>{
             {"DISPLAY", displayName}, {"DBUS_SESSION_BUS_ADDRESS", busAddress}, {"ZEL_MACHINE_DIR", machine.directory()}})
        env.push_back(k + "=" + v);
    zel::testing::runProgram({"/bin/sh", "-c",
                              "head -c 24 /dev/urandom | base64 | tr -d '\\n' | gnome-keyring-daemon --unlock "
                              "--components=secrets >/dev/null 2>&1"},
                             env);

    const pid_t xvfb = spawn({"Xvfb", displayName, "-screen", "0", "1600x1000x24", "-nolisten", "tcp"}, env,
                             (home / "xvfb.log").string());
    for (int i = 0; i < 100 && !std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(display)); ++i)
        std::this_thread::sleep_for(50ms);
    const pid_t tray = spawn({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24"},
                             env, (home / "trayer.log").string());
    // On the display, as a desktop session starts it: the registry it
    // brings up exits at once without one. The registry running does not
    // turn the bridge on by itself (it stays off without the variable, as
    // with the desktop's accessibility setting off); the variable does.
    std::optional<zel::testing::ChildProcess> accessibilityBus;
    if (accessibility) {
        std::map<std::string, std::string> desktop = session;
        desktop.insert({{"DBUS_SESSION_BUS_ADDRESS", busAddress}, {"DISPLAY", displayName}});
        accessibilityBus.emplace(std::vector<std::string>{"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"},
                                 desktop, home / "a11y-launcher.log");
        env.emplace_back("QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1");
    }
    // Set up, with fan control handed to the helper; the dashboard remembers `page`.
    {
        std::filesystem::create_directories(home / "config");
        std::ofstream plist(home / "config" / "com.brennick.Zel.plist");
        plist << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                 "<key>setupCompleted</key><true/><key>appMode</key><integer>1</integer>"
                 "<key>dashboardPage</key><string>"
              << page
              << "</string>"
                 "<key>updateIntervalSecs</key><integer>"
              << intervalSeconds << "</integer></dict></plist>\n";
    }
    std::this_thread::sleep_for(1s);
    std::vector<std::string> arguments{app.string()};
    if (dashboard) arguments.emplace_back("-openDashboard");
    const pid_t pid = spawn(arguments, env, (home / "app.log").string());
    // Past start-up: the first catalogue build, the helper's connection and the launch work.
    std::this_thread::sleep_for(10s);
    if (accessibility) {
        bool listed = false;
        for (int i = 0; i < 40 && !(listed = registryLists(pid, env)); ++i) std::this_thread::sleep_for(500ms);
        // No window is measured then; everything started still ends below.
        if (!listed) state.SkipWithError("the accessibility registry does not list the application: its bridge is off");
    }

    for (auto _ : state) {
        const double cpuBefore = cpuSeconds(pid);
        const auto wallBefore = std::chrono::steady_clock::now();
        const double rssBefore = residentMegabytes(pid);
        // Anonymous resident memory every 10 s: (minutes into the window, MB).
        std::vector<std::pair<double, double>> anon{{0.0, anonymousMegabytes(pid)}};
        const auto end = wallBefore + std::chrono::duration<double>(seconds);
        for (auto next = wallBefore + 10s; next < end; next += 10s) {
            std::this_thread::sleep_until(next);
            anon.emplace_back(std::chrono::duration<double>(next - wallBefore).count() / 60, anonymousMegabytes(pid));
        }
        std::this_thread::sleep_until(end);
        const double cpu = cpuSeconds(pid) - cpuBefore;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
        anon.emplace_back(wall / 60, anonymousMegabytes(pid));
        state.SetIterationTime(wall);
        state.counters["cpu_percent_of_core"] = 100.0 * cpu / wall;
        state.counters["cpu_s_per_min"] = 60.0 * cpu / wall;
        state.counters["load_1min"] = loadAverage();
        state.counters["rss_start_MB"] = rssBefore;
        state.counters["rss_MB"] = residentMegabytes(pid);
        state.counters["anon_start_MB"] = anon.front().second;
        state.counters["anon_MB"] = anon.back().second;
        state.counters["anon_growth_KB_per_min"] = growthKBPerMinute(anon);
        const std::vector<std::pair<double, double>> secondHalf(
            anon.begin() + static_cast<std::ptrdiff_t>(anon.size() / 2), anon.end());
        state.counters["anon_growth_2nd_half_KB_per_min"] = growthKBPerMinute(secondHalf);
    }
    state.SetLabel(profile);
    stop(pid);
    stop(tray);
    stop(xvfb);
    accessibilityBus.reset();
    // The keyring daemon does not always leave with its bus.
    const pid_t keyringPid = connectionPid(env, "--session", "org.freedesktop.secrets");
    if (keyringPid > 0) ::kill(keyringPid, SIGTERM);
}

void registerAll() {
    const auto add = [](const std::string& name, bool dashboard, const std::string& page, int interval) {
        benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& state) { AppIdle(state, dashboard, page, interval); })
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kSecond);
    };
    add("AppIdle/trayOnly", false, "Overview", 2);
    for (const char* page : {"Overview", "Temperatures", "Fans", "Rules", "Profiles", "Fan Curves", "Diagnostics", "Remote"})
        add(std::string("AppIdle/dashboard/") + page, true, page, 2);
    add("AppIdle/dashboardEverySecond/Overview", true, "Overview", 1);
}

}  // namespace

int main(int argc, char** argv) {
    registerAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
