// A settings store's start over a 16 MB file whose texts are raw carriage
// returns, with each head such a file may begin with, beside the same file
// with line feeds in their place: what raw carriage returns cost a start.
// "parses" is how many times the start parsed the file, "taken" whether it
// took it (at this size another writer's file is set aside, after the same
// reading).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <unistd.h>
#include <string>
#include <string_view>

#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Defaults/tests/PropertyListShapes.h"

namespace fs = std::filesystem;
using namespace zel;
namespace shapes = zel::testing::shapes;

namespace {

constexpr std::size_t fileBytes = propertyList::maxBytes - 64;

// The document-type line most writers of the form put after the declaration.
constexpr std::string_view usualType =
    "<!DOCTYPE plist PUBLIC \"-//Example//DTD PLIST 1.0//EN\" \"http://www.example.com/DTDs/PropertyList-1.0.dtd\">\n";

std::string withUsualHead(std::string text) { return text.insert(text.find('\n') + 1, usualType); }

// `unit` over and over in texts laid out as another writer lays them (not
// indented), under the usual head: no save of ours or of an earlier
// release wrote it.
std::string anotherWritersFile(std::string_view unit) {
    return withUsualHead(shapes::textsOf(fileBytes - usualType.size(), unit, "<string>", "</string>\n"));
}

void start(benchmark::State& state, const std::string& bytes) {
    const fs::path folder = fs::temp_directory_path() / ("zel-cr-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const fs::path file = folder / "com.example.bench.plist";
    std::uint64_t parses = 0;
    bool taken = true;
    for (auto _ : state) {
        state.PauseTiming();
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
        const std::uint64_t before = propertyList::readCounters().parses;
        state.ResumeTiming();
        UserDefaults store("com.example.bench", folder, [&taken](std::string_view) { taken = false; });
        benchmark::DoNotOptimize(store.persistentDomain().size());
        parses = propertyList::readCounters().parses - before;
    }
    fs::remove_all(folder);
    state.counters["parses"] = double(parses);
    state.counters["MB"] = double(bytes.size()) / 1e6;
    // Whether the start took the file (one another writer made must leave
    // room for the program's own settings, which these do not).
    state.counters["taken"] = taken ? 1 : 0;
}

const std::string& cached(std::string (*make)()) {
    static std::map<std::string (*)(), std::string> made;
    auto [at, inserted] = made.try_emplace(make);
    if (inserted) at->second = make();
    return at->second;
}

std::string rawNoType() { return shapes::rawReturnsText(fileBytes); }
std::string rawUsualHead() { return anotherWritersFile("\r"); }
std::string rawFirstRelease() { return shapes::rawReturnsFirstReleaseText(fileBytes); }
std::string feedsNoType() { return shapes::textsOf(fileBytes, "\n"); }
std::string feedsUsualHead() { return anotherWritersFile("\n"); }

void rawReturnsNoDocumentType(benchmark::State& s) { start(s, cached(rawNoType)); }
void rawReturnsUsualHead(benchmark::State& s) { start(s, cached(rawUsualHead)); }
void rawReturnsFirstReleaseSave(benchmark::State& s) { start(s, cached(rawFirstRelease)); }
void lineFeedsNoDocumentType(benchmark::State& s) { start(s, cached(feedsNoType)); }
void lineFeedsUsualHead(benchmark::State& s) { start(s, cached(feedsUsualHead)); }

}  // namespace

BENCHMARK(lineFeedsNoDocumentType)->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(rawReturnsNoDocumentType)->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(lineFeedsUsualHead)->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(rawReturnsUsualHead)->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(rawReturnsFirstReleaseSave)->Unit(benchmark::kMillisecond)->Iterations(4);

BENCHMARK_MAIN();
