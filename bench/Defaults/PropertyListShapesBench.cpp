// How reading a property list grows with its size, for each shape that once
// made the reader slow or greedy (Platform/Defaults/tests/PropertyListShapes.h)
// at 1, 4 and 16 MB. Each reading runs in a process of its own, so that
// its peak resident memory is its own; the figure printed is what it took
// above the same reading of a small ordinary file. Time is given as the
// process's own CPU time (user and system), which other load on the machine
// changes little, and as wall time. Three readings per file:
//   parser    propertyList::parse of the bytes;
//   import    the settings store's start with the file as the settings
//             import (the store and its settings built, the file imported,
//             the rule lists and curves read), then one setting saved;
//   settings  the store's whole first start with the file as its own
//             settings file, written by another program (foreign to the
//             store): the store and its settings built, the rule lists and
//             curves read, every save the start makes, then one setting saved.
// "start s" is the CPU time of the start alone (before the save), "cpu s"
// and "wall s" of the whole process, "cpu s/MB" the latter per MB of file,
// "peak MB" the process's peak resident memory, "MB above" that peak above
// the small file's, "parses" how many property lists the process parsed. The program's windows, helper and
// sampling are not part of it: what a settings file or an import costs a
// start is this part.
// The outcome column: "taken", "refused" (the reader said no, or the store
// set the file aside), "save failed" (a later save was refused), or how the
// process ended. ZEL_BENCH_TIMEOUT (seconds, default 20) ends a reading that
// takes longer; a shape and reading that ran out of time is not tried at the
// larger sizes. ZEL_BENCH_SIZES lists the sizes in MB (default "1 4 16"),
// ZEL_BENCH_SHAPES the shapes to read, each named whole or by a start of its
// name ("text-" for the kinds of text; default every shape).
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Defaults/tests/PropertyListShapes.h"
#include "ZelCore/Settings/AppSettings.h"

namespace fs = std::filesystem;
using namespace zel;

namespace {

enum Outcome { taken = 0, refused = 10, saveFailed = 11, otherError = 12 };

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::shared_ptr<UserDefaults> storeIn(const fs::path& folder, bool* reported) {
    return std::make_shared<UserDefaults>(std::string(AppSettings::defaultsIdentifier), folder,
                                          [reported](std::string_view) { *reported = true; });
}

double cpuSecondsSoFar() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto toSeconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return toSeconds(usage.ru_utime) + toSeconds(usage.ru_stime);
}

// The CPU time the start took, before the save that follows it.
void noteStartTime(const fs::path& folder) { std::ofstream(folder / "start-cpu-seconds") << cpuSecondsSoFar(); }

// How many property lists the process parsed, noted as it ends.
struct ParseCount {
    fs::path folder;
    ~ParseCount() { std::ofstream(folder / "parses") << propertyList::readCounters().parses; }
};

// One reading, in this process; the exit status is its outcome.
int readOnce(const std::string& mode, const fs::path& file, const fs::path& folder) {
    const ParseCount parses{folder};
    if (mode == "parser") {
        const std::string bytes = readAll(file);
        try {
            propertyList::parse(bytes);
            return taken;
        } catch (const propertyList::Error&) {
            return refused;
        }
    }
    bool reported = false;
    if (mode == "settings") {
        fs::copy_file(file, folder / (std::string(AppSettings::defaultsIdentifier) + ".plist"),
                      fs::copy_options::overwrite_existing);
    }
    auto defaults = storeIn(folder, &reported);
    AppSettings settings(defaults);
    bool importRefused = false;
    if (mode == "import") {
        try {
            if (settings.importSettings(file) == 0) importRefused = true;
        } catch (const std::exception&) {
            importRefused = true;
        }
    }
    settings.autoBoostRules(true);
    settings.fanCurves();
    noteStartTime(folder);
    // A setting changed after the start must still be saved.
    if (!defaults->set("benchLastStart", std::int64_t{1})) return saveFailed;
    if (mode == "settings") return reported ? refused : taken;
    return importRefused ? refused : taken;
}

struct Result {
    double seconds = 0;
    double cpuSeconds = 0;
    double startCpuSeconds = 0;
    long peakKb = 0;
    long parses = -1;
    std::string outcome;
    bool timedOut = false;
};

Result runChild(const char* self, const std::string& mode, const fs::path& file, const fs::path& work,
                int timeoutSeconds) {
    fs::remove_all(work);
    fs::create_directories(work);
    // The child's peak counts this process's pages until it execs: what
    // the generated files left in the heap goes back first.
    ::malloc_trim(0);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Room for the old reader's worst, short of the machine's.
        rlimit limit{4ULL << 30, 4ULL << 30};
        ::setrlimit(RLIMIT_AS, &limit);
        ::execl(self, self, "--one", mode.c_str(), file.c_str(), work.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    Result result;
    result.startCpuSeconds = -1;
    int status = 0;
    rusage usage{};
    for (;;) {
        const pid_t done = ::wait4(pid, &status, WNOHANG, &usage);
        if (done == pid) break;
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(timeoutSeconds)) {
            ::kill(pid, SIGKILL);
            ::wait4(pid, &status, 0, &usage);
            result.timedOut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.peakKb = usage.ru_maxrss;
    auto toSeconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    result.cpuSeconds = toSeconds(usage.ru_utime) + toSeconds(usage.ru_stime);
    if (result.timedOut) {
        result.outcome = "over " + std::to_string(timeoutSeconds) + " s, ended";
    } else if (WIFSIGNALED(status)) {
        result.outcome = std::string("died: ") + strsignal(WTERMSIG(status));
    } else {
        switch (WEXITSTATUS(status)) {
            case taken: result.outcome = "taken"; break;
            case refused: result.outcome = "refused"; break;
            case saveFailed: result.outcome = "save failed"; break;
            default: result.outcome = "exit " + std::to_string(WEXITSTATUS(status)); break;
        }
    }
    std::ifstream(work / "start-cpu-seconds") >> result.startCpuSeconds;
    std::ifstream(work / "parses") >> result.parses;
    fs::remove_all(work);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--one") {
        try {
            return readOnce(argv[2], argv[3], argv[4]);
        } catch (const std::exception& e) {
            std::cerr << "  (" << argv[2] << ": " << e.what() << ")\n";
            return otherError;
        }
    }
    const int timeout = std::getenv("ZEL_BENCH_TIMEOUT") ? std::atoi(std::getenv("ZEL_BENCH_TIMEOUT")) : 20;
    std::vector<std::size_t> sizes;
    {
        std::istringstream in(std::getenv("ZEL_BENCH_SIZES") ? std::getenv("ZEL_BENCH_SIZES") : "1 4 16");
        for (std::size_t mb = 0; in >> mb;) sizes.push_back(mb);
    }
    std::vector<std::string> chosen;
    {
        std::istringstream in(std::getenv("ZEL_BENCH_SHAPES") ? std::getenv("ZEL_BENCH_SHAPES") : "");
        for (std::string name; in >> name;) chosen.push_back(name);
    }
    auto isChosen = [&chosen](std::string_view name) {
        return chosen.empty() ||
               std::any_of(chosen.begin(), chosen.end(), [name](const std::string& c) { return name.starts_with(c); });
    };
    const fs::path scratch = fs::temp_directory_path() / ("zel-plist-bench-" + std::to_string(::getpid()));
    fs::create_directories(scratch);
    const fs::path work = scratch / "home";
    const char* self = "/proc/self/exe";
    std::string selfPath = fs::read_symlink(self).string();

    // What the readings take with a small ordinary file.
    const fs::path small = scratch / "small.plist";
    std::ofstream(small, std::ios::binary) << propertyList::toXml(PlistDictionary{{"useShorterTitles", true}});
    const std::vector<std::string> modes{"parser", "import", "settings"};
    std::vector<long> baseKb;
    for (const auto& mode : modes) baseKb.push_back(runChild(selfPath.c_str(), mode, small, work, timeout).peakKb);
    std::printf("baseline peak: parser %.1f MB, import %.1f MB, settings %.1f MB\n", baseKb[0] / 1024.0,
                baseKb[1] / 1024.0, baseKb[2] / 1024.0);
    std::printf("%-22s %6s  %-8s %8s %8s %9s %8s %8s %9s %6s  %s\n", "shape", "MB", "reading", "start s", "cpu s",
                "cpu s/MB", "wall s", "peak MB", "MB above", "parses", "outcome");

    std::vector<testing::shapes::Shape> every = testing::shapes::all();
    for (const auto& shape : testing::shapes::encodedTexts()) every.push_back(shape);
    for (const auto& shape : every) {
        if (!isChosen(shape.name)) continue;
        std::vector<bool> gaveUp(modes.size(), false);
        for (const std::size_t mb : sizes) {
            // Just under the reader's byte bound at the largest size.
            const std::size_t bytes = std::min<std::size_t>(mb * 1000 * 1000, propertyList::maxBytes - 64);
            const fs::path file = scratch / (std::string(shape.name) + ".plist");
            {
                const std::string content = shape.make(bytes);
                std::ofstream(file, std::ios::binary) << content;
            }
            for (std::size_t m = 0; m < modes.size(); ++m) {
                if (gaveUp[m]) {
                    std::printf("%-22s %6zu  %-8s %8s %8s %9s %8s %8s %9s %6s  %s\n", shape.name, mb, modes[m].c_str(),
                                "-", "-", "-", "-", "-", "-", "-", "not tried: a smaller file ran out of time");
                    continue;
                }
                const Result r = runChild(selfPath.c_str(), modes[m], file, work, timeout);
                if (r.timedOut) gaveUp[m] = true;
                const std::string start = r.startCpuSeconds < 0 ? "-" : std::to_string(r.startCpuSeconds).substr(0, 6);
                const double fileMb = fs::file_size(file) / 1e6;
                std::printf("%-22s %6.1f  %-8s %8s %8.3f %9.3f %8.3f %8.1f %9.1f %6ld  %s\n", shape.name, fileMb,
                            modes[m].c_str(), start.c_str(), r.cpuSeconds, r.cpuSeconds / fileMb, r.seconds,
                            r.peakKb / 1024.0, (r.peakKb - baseKb[m]) / 1024.0, r.parses, r.outcome.c_str());
                std::fflush(stdout);
            }
        }
    }
    fs::remove_all(scratch);
    return 0;
}
