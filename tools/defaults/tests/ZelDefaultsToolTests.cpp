/*
 * Runs the zel-defaults program as a child process against a temporary configuration folder,
 * passed as XDG_CONFIG_HOME, and checks what it did through UserDefaults stores opened in-process
 * on the same folder. The fixture gives run() for a whole run with its output captured, store()
 * for a fresh store, file() for the domain's file and temporaries() for the temporaries saves
 * leave. The cases cover typed writes, reads, mistakes and their exit statuses, the size bounds a
 * settings file may reach, unreadable files, and saves killed or stopped partway through. For
 * those, Running keeps a child going and controls it by signal.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>
#include <random>
#include <thread>

#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Defaults/tests/DefaultsTestSupport.h"
#include "Platform/Testing/Program.h"

extern char** environ;

using namespace zel;
using zel::testing::readFile;
using zel::testing::TempFolder;
using zel::testing::writeFile;

namespace {

// The domain's file is <config>/com.example.tool.plist.
constexpr const char* domain = "com.example.tool";

struct Result {
    // -1 until set from a finished run.
    int status = -1;
    std::string out;
    std::string err;
};

class ZelDefaultsTool : public ::testing::Test {
protected:
    // Runs the tool with the configuration folder of this test.
    Result run(const std::vector<std::string>& args) {
        // ZEL_DEFAULTS_TOOL is the program's path and becomes argv[0].
        std::vector<std::string> argv = {ZEL_DEFAULTS_TOOL};
        argv.insert(argv.end(), args.begin(), args.end());
        const auto ran =
            zel::testing::runProgram(argv, zel::testing::environmentWith({{"XDG_CONFIG_HOME", config.path().string()}}));
        return {ran.status, ran.out, ran.err};
    }

    // A new store for each call, so each check sees the file as it now stands on disk and not a
    // cached copy.
    std::unique_ptr<UserDefaults> store() { return std::make_unique<UserDefaults>(domain, config.path()); }
    std::filesystem::path file() const { return config / (std::string(domain) + ".plist"); }
    // The temporaries of saves in the folder: the name a save gives one.
    std::vector<std::string> temporaries() const {
        const std::string prefix = "." + std::string(domain) + ".plist.saving-";
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(config.path())) {
            const std::string name = entry.path().filename().string();
            // Only names of the prefix plus exactly six characters count, so the domain's own file
            // and a ".corrupt" file never match.
            if (name.starts_with(prefix) && name.size() == prefix.size() + 6) names.push_back(name);
        }
        return names;
    }

    TempFolder config;
};

}  // namespace

TEST_F(ZelDefaultsTool, WrittenValuesReachTheStoreWithTheirTypes) {
    struct Case {
        std::vector<std::string> args;
        PlistValue expected;
    };
    const Case cases[] = {
        {{"interval", "-int", "5"}, 5},
        {{"negative", "-integer", "-12"}, -12},
        {{"ramp", "-float", "7.5"}, 7.5},
        {{"flag", "-bool", "YES"}, true},
        {{"off", "-boolean", "false"}, false},
        {{"sound", "-string", "Basso"}, "Basso"},
        {{"plain", "no flag means text"}, "no flag means text"},
        {{"dashed", "-string", "-5"}, "-5"},
        {{"bytes", "-data", "00ff10"}, PlistData{0x00, 0xFF, 0x10}},
        {{"list", "-array", "a", "b"}, PlistArray{"a", "b"}},
        {{"empty", "-array"}, PlistArray{}},
        {{"pairs", "-dict", "k", "v"}, PlistDictionary{{"k", "v"}}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"write", domain};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Result result = run(args);
        SCOPED_TRACE(c.args.front());
        EXPECT_EQ(result.status, 0) << result.err;
        // Compared as PlistValue, so the type must match as well as the value: "-5" under -string
        // must be a string, not an integer.
        EXPECT_EQ(store()->object(c.args.front()), c.expected);
    }
    // "inf" is accepted as a float and stored as infinity.
    const Result infinite = run({"write", domain, "ramp", "-float", "inf"});
    EXPECT_EQ(infinite.status, 0) << infinite.err;
    EXPECT_TRUE(std::isinf(store()->doubleForKey("ramp")));
}

TEST_F(ZelDefaultsTool, ReadsPrintValuesAndTheWholeDomain) {
    auto settings = store();
    settings->set("interval", 5);
    settings->set("ramp", 7.5);
    settings->set("flag", true);
    settings->set("sound", "Basso");
    settings->set("bytes", PlistData{0x0A, 0xFF});
    settings->set("list", PlistArray{"a"});

    const std::pair<const char*, const char*> plain[] = {
        {"interval", "5\n"}, {"ramp", "7.5\n"}, {"flag", "1\n"}, {"sound", "Basso\n"}, {"bytes", "<0aff>\n"},
    };
    for (const auto& [key, text] : plain) {
        const Result result = run({"read", domain, key});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, text);
    }
    // Containers print as XML, so they are parsed back before comparing.
    EXPECT_EQ(propertyList::parse(run({"read", domain, "list"}).out), PlistValue(PlistArray{"a"}));
    EXPECT_EQ(propertyList::parse(run({"read", domain}).out), PlistValue(settings->persistentDomain()));

    const Result domains = run({"domains"});
    EXPECT_EQ(domains.status, 0);
    // The folder holds only this domain's file, so exactly one name prints.
    EXPECT_EQ(domains.out, std::string(domain) + "\n");
}

TEST_F(ZelDefaultsTool, AFileTheFirstReleaseWroteAtItsBoundReadsWholeAndTakesAWrite) {
    PlistDictionary values;
    writeFile(file(), zel::testing::firstReleaseFileAtItsBound(values, "setting"));
    // Sizes the values' XML with the byte bound lifted and requires it to exceed maxBytes, so the
    // whole-domain read below must be refused.
    ASSERT_GT(propertyList::xmlSize(values, {propertyList::maxElements, SIZE_MAX}), propertyList::maxBytes);

    // Whole, it would print past what any reader takes back: refused, saying so.
    const Result whole = run({"read", domain});
    EXPECT_EQ(whole.status, 1);
    EXPECT_TRUE(whole.out.empty());
    EXPECT_NE(whole.err.find("cannot print the domain com.example.tool whole"), std::string::npos) << whole.err;
    EXPECT_NE(whole.err.find("read its keys one at a time"), std::string::npos) << whole.err;
    const Result one = run({"read", domain, "setting100"});
    EXPECT_EQ(one.status, 0) << one.err;
    // One string key prints as plain text even though the whole file cannot.
    EXPECT_TRUE(one.out == *values.at("setting100").getIf<std::string>() + "\n");

    const Result written = run({"write", domain, "setupDeferred", "-bool", "yes"});
    EXPECT_EQ(written.status, 0) << written.err;
    values.emplace("setupDeferred", true);
    const PlistDictionary after = store()->persistentDomain();
    EXPECT_EQ(after.size(), values.size());
    // Every key the old file held survives the write unchanged, beside the new one.
    for (const auto& [key, value] : values) EXPECT_TRUE(after.contains(key) && after.at(key) == value) << key;
    EXPECT_EQ(run({"read", domain, "setupDeferred"}).out, "1\n");
}

TEST_F(ZelDefaultsTool, TheRunningProgramSeesTheToolsChangesAndKeepsThem) {
    auto app = store();
    // Registered defaults live only in this store, so they show through whenever the file lacks
    // the key.
    app->registerDefaults({{"interval", 2}});
    app->set("mine", "kept");
    EXPECT_EQ(app->integerForKey("interval"), 2);

    ASSERT_EQ(run({"write", domain, "interval", "-int", "9"}).status, 0);
    // The already-open store sees the tool's change without being reopened.
    EXPECT_EQ(app->integerForKey("interval"), 9);

    app->set("later", true);
    const PlistDictionary expected = {{"interval", 9}, {"later", true}, {"mine", "kept"}};
    // The store's later save keeps the tool's 9 instead of writing back its own older value.
    EXPECT_EQ(store()->persistentDomain(), expected);

    ASSERT_EQ(run({"delete", domain, "interval"}).status, 0);
    // Once the key is deleted from the file, the registered default 2 shows through again.
    EXPECT_EQ(app->integerForKey("interval"), 2);
    EXPECT_EQ(app->stringForKey("mine"), "kept");
}

TEST_F(ZelDefaultsTool, MistakesFailWithAMessageAndChangeNothing) {
    store()->set("kept", 1);
    const std::string before = readFile(file());
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    const Case cases[] = {
        {{}, 2},
        {{"frobnicate", domain}, 2},
        {{"write", domain, "k"}, 2},
        {{"write", domain, "k", "-int"}, 2},
        {{"write", domain, "k", "a", "b"}, 2},
        {{"write", domain, "k", "-int", "12x"}, 1},
        {{"write", domain, "k", "-int", "99999999999999999999"}, 1},
        {{"write", domain, "k", "-float", "seven"}, 1},
        {{"write", domain, "k", "-bool", "maybe"}, 1},
        {{"write", domain, "k", "-data", "abc"}, 1},
        {{"write", domain, "k", "-data", "zz"}, 1},
        {{"write", domain, "k", "-dict", "lonely"}, 2},
        {{"write", domain, "k", "-date", "now"}, 2},
        {{"write", "../escape", "k", "v"}, 1},
        {{"write", ".hidden", "k", "v"}, 1},
        {{"read", "com.example.absent"}, 1},
        {{"read", domain, "absent"}, 1},
        {{"delete", domain, "absent"}, 1},
        {{"delete", domain}, 2},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        const Result result = run(c.args);
        // Usage mistakes return 2 and rejected values return 1, as the tool decides.
        EXPECT_EQ(result.status, c.status);
        EXPECT_FALSE(result.err.empty());
        // The file stays the same byte for byte after every mistake.
        EXPECT_EQ(readFile(file()), before);
    }
    // The refused domain names created no file, inside the folder or beside it.
    EXPECT_FALSE(std::filesystem::exists(config.path().parent_path() / "escape.plist"));
    EXPECT_FALSE(std::filesystem::exists(config / ".hidden.plist"));
}

TEST_F(ZelDefaultsTool, AnUnreadableDomainIsReportedAndKeptWhenWrittenOver) {
    writeFile(file(), "not a property list");
    const Result read = run({"read", domain});
    EXPECT_EQ(read.status, 1);
    EXPECT_NE(read.err.find("not a readable property list"), std::string::npos) << read.err;

    const Result write = run({"write", domain, "fresh", "-int", "1"});
    EXPECT_EQ(write.status, 0) << write.err;
    // The write sets the unreadable file aside under ".corrupt", unchanged, and starts a new
    // domain.
    EXPECT_EQ(readFile(config / (std::string(domain) + ".plist.corrupt")), "not a property list");
    EXPECT_EQ(store()->persistentDomain(), (PlistDictionary{{"fresh", 1}}));
}

TEST_F(ZelDefaultsTool, AChangeTheFileCannotTakeFailsTheTool) {
    // Each list alone fits; both together hold more values than a settings
    // file may, so the second is not saved.
    ASSERT_TRUE(store()->set("first", PlistArray(60'000, PlistValue(1))));
    std::vector<std::string> args = {"write", domain, "second", "-array"};
    args.insert(args.end(), 45'000, "1");
    const Result result = run(args);
    EXPECT_NE(result.status, 0);
    // The tool's message names the value count as the reason.
    EXPECT_NE(result.err.find("values"), std::string::npos) << result.err;
    EXPECT_EQ(store()->object("second"), std::nullopt);
    // The first list, saved earlier, is still there.
    EXPECT_NE(store()->object("first"), std::nullopt);
}

namespace {

// The tool's "write" at the bound, one under and one over, in values
// (`inValues`) or in bytes.
class ZelDefaultsToolAtTheBound : public ZelDefaultsTool {
protected:
    void check(bool inValues);
};

}  // namespace

TEST_F(ZelDefaultsToolAtTheBound, AWriteNeverMakesAFileTheProgramsNextStartRefusesInValues) { check(true); }

TEST_F(ZelDefaultsToolAtTheBound, AWriteNeverMakesAFileTheProgramsNextStartRefusesInBytes) { check(false); }

void ZelDefaultsToolAtTheBound::check(bool inValues) {
    // A file whose written form holds `values` values (the top dictionary,
    // its keys, an array and its elements) or takes `bytes` bytes, before
    // the tool adds "k" = "v" to it.
    const std::size_t entryBytes = propertyList::xmlSize(PlistDictionary{{"k", "v"}, {"pad", ""}}) -
                                   propertyList::xmlSize(PlistDictionary{{"pad", ""}});
    const std::size_t emptyPad = propertyList::xmlSize(PlistDictionary{{"pad", ""}});
    constexpr std::size_t values = propertyList::maxElements;
    constexpr std::size_t bytes = propertyList::maxBytes;
    struct Case {
        const char* name;
        PlistDictionary before;
        bool written;
    };
    // The before file holds the dictionary, the key "list", the array and n elements: n + 3
    // values. Adding "k" = "v" makes n + 5. So n = values - 5 lands exactly on the bound, values -
    // 6 one under and values - 4 one over.
    const Case valueCases[] = {
        {"one value under the bound after it", {{"list", PlistArray(values - 3 - 3, PlistValue(true))}}, true},
        {"at the bound after it", {{"list", PlistArray(values - 2 - 3, PlistValue(true))}}, true},
        {"one value over after it", {{"list", PlistArray(values - 1 - 3, PlistValue(true))}}, false},
    };
    // With n 'x' characters in pad, the file takes emptyPad + n bytes, and entryBytes more after
    // the write. So n = bytes - entryBytes - emptyPad lands exactly on maxBytes; the other two
    // cases lie one byte on either side.
    const Case byteCases[] = {
        {"one byte under the bound after it", {{"pad", std::string(bytes - entryBytes - 1 - emptyPad, 'x')}}, true},
        {"at the bound in bytes after it", {{"pad", std::string(bytes - entryBytes - emptyPad, 'x')}}, true},
        {"one byte over after it", {{"pad", std::string(bytes - entryBytes + 1 - emptyPad, 'x')}}, false},
    };
    for (const Case& c : inValues ? valueCases : byteCases) {
        SCOPED_TRACE(c.name);
        // As the program or the tool saved it.
        writeFile(file(), propertyList::toXml(c.before));
        const std::string before = readFile(file());
        const Result result = run({"write", domain, "k", "v"});
        if (!c.written) {
            EXPECT_NE(result.status, 0);
            // A refused write names the key it dropped and leaves the file untouched.
            EXPECT_NE(result.err.find("\"k\" was not saved"), std::string::npos) << result.err;
            EXPECT_EQ(readFile(file()), before);
            continue;
        }
        EXPECT_EQ(result.status, 0) << result.err;
        // The program's next start takes what the tool wrote, whole.
        std::vector<std::string> reports;
        // Stands in for the program's next start. Any report it collects means that start did not
        // take the file whole.
        UserDefaults next(domain, config.path(), [&reports](std::string_view m) { reports.emplace_back(m); });
        PlistDictionary expected = c.before;
        expected.emplace("k", "v");
        EXPECT_EQ(next.persistentDomain(), expected);
        EXPECT_TRUE(reports.empty()) << reports.front();
    }
}

namespace {

// A tool run left going, its output dropped.
class Running {
public:
    Running(const std::filesystem::path& config, const std::vector<std::string>& args) {
        std::vector<std::string> argv = {ZEL_DEFAULTS_TOOL};
        argv.insert(argv.end(), args.begin(), args.end());
        // The child's stdin, stdout and stderr all go to /dev/null.
        const zel::FileDescriptor null(::open("/dev/null", O_RDWR | O_CLOEXEC));
        pid_ = zel::testing::startProgram(argv, zel::testing::environmentWith({{"XDG_CONFIG_HOME", config.string()}}),
                                          null.get(), null.get(), null.get());
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
    // Kills and reaps a child still running, so a failed test leaves no process behind.
    ~Running() {
        if (!status_) {
            ::kill(pid_, SIGKILL);
            wait();
        }
    }

    // startProgram gives a pid above zero when the child started.
    bool started() const { return pid_ > 0; }
    void signal(int number) const {
        // No signal is sent once the child has been reaped, because its pid may by then belong to
        // another process.
        if (!status_) ::kill(pid_, number);
    }
    // Its exit status once it has ended (-1 when a signal ended it), else none.
    std::optional<int> ended() {
        int raw = 0;
        // WNOHANG: returns at once, with no status while the child still runs.
        if (!status_ && ::waitpid(pid_, &raw, WNOHANG) == pid_) status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        return status_;
    }
    int wait() {
        int raw = 0;
        if (!status_ && ::waitpid(pid_, &raw, 0) == pid_) status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        // -1 when a signal ended the child or waitpid failed.
        return status_.value_or(-1);
    }

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

}  // namespace

TEST_F(ZelDefaultsTool, ASaveKilledAtAnyPointLeavesNoTemporaryOnceAnotherStarts) {
    // A settings file of 8 MB: a save of one key writes all of it again.
    ASSERT_TRUE(store()->set("large", std::string(8 << 20, 'x')));
    ASSERT_TRUE(store()->set("k", "0"));
    std::string before = "0";
    int killedWithItsTemporary = 0;
    for (unsigned seed = 1; seed <= 16; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        Running save(config.path(), {"write", domain, "k", std::to_string(seed)});
        ASSERT_TRUE(save.started());
        // Killed at a seeded point from the moment its temporary is there.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Waits until the temporary appears, the child ends, or 60 seconds pass.
        while (temporaries().empty() && !save.ended() && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        // A random delay under 30 ms, seeded, so a failing round repeats with the same delay.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 30'000));
        save.signal(SIGKILL);
        save.wait();
        // Counts the kills that left a temporary, the case the cleanup must handle.
        if (!temporaries().empty()) ++killedWithItsTemporary;

        // The next start, the tool's or the program's in turn, removes what it left.
        if (seed % 2 == 1) {
            EXPECT_EQ(run({"read", domain, "k"}).status, 0);
        } else {
            EXPECT_NE(store()->object("k"), std::nullopt);
        }
        EXPECT_EQ(temporaries(), std::vector<std::string>{});
        // The file is whole: as it was before the save, or after it.
        const auto now = store()->stringForKey("k");
        ASSERT_TRUE(now == before || now == std::to_string(seed)) << now.value_or("(none)");
        // The next round compares against the value this round left.
        before = *now;
        EXPECT_EQ(store()->stringForKey("large")->size(), std::size_t{8 << 20});
    }
    // Not every kill came too late or too soon.
    EXPECT_GT(killedWithItsTemporary, 0);
}

TEST_F(ZelDefaultsTool, AStartWaitsForNoStoppedSaveAndLeavesItsTemporaryToIt) {
    ASSERT_TRUE(store()->set("large", std::string(8 << 20, 'x')));
    // Stopped while its temporary is written (a try that stops it too late is made again).
    std::optional<Running> save;
    // Up to ten tries. A try that stopped the child after its temporary was gone, or after it
    // ended, is resumed and reaped.
    for (int attempt = 0; attempt < 10; ++attempt) {
        save.emplace(config.path(), std::vector<std::string>{"write", domain, "k", "new"});
        while (temporaries().empty() && !save->ended()) std::this_thread::sleep_for(std::chrono::microseconds(50));
        save->signal(SIGSTOP);
        if (!temporaries().empty() && !save->ended()) break;
        save->signal(SIGCONT);
        save->wait();
    }
    const std::vector<std::string> itsTemporary = temporaries();
    ASSERT_EQ(itsTemporary.size(), 1u);

    // A start (the tool's) ends while that save stays stopped, and leaves its temporary.
    Running start(config.path(), {"read", domain, "large"});
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!start.ended() && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(start.ended(), 0) << "the start waited for the stopped save";
    // The stopped save's temporary is left in place, not removed as a leftover.
    EXPECT_EQ(temporaries(), itsTemporary);

    // Let go, the save ends as it would have.
    save->signal(SIGCONT);
    // Resumed, the save finishes with 0, leaves no temporary, and its value is stored.
    EXPECT_EQ(save->wait(), 0);
    EXPECT_EQ(temporaries(), std::vector<std::string>{});
    EXPECT_EQ(store()->stringForKey("k"), "new");
}

// The tool's write while another program copies a settings file over the
// domain in place (truncating it, then writing it a piece at a time): the
// finished file is never set aside, and keeps every key. A file left
// damaged is still set aside.
TEST_F(ZelDefaultsTool, AFileCopiedInPlaceUnderAWriteIsReadAgainNotSetAside) {
    const PlistDictionary copied = zel::testing::manyTexts(400, 5000);
    const std::string bytes = propertyList::toXml(copied);
    const auto corrupt = config / (std::string(domain) + ".plist.corrupt");
    const int checked = zel::testing::raceCopiesInPlace(
        file(), bytes, 16, -250, 0, [&] { run({"write", domain, "mine", "-int", "1"}); },
        [&](const std::string& round) {
            SCOPED_TRACE(round);
            // No round may leave a ".corrupt" file. One is removed anyway, so the next round
            // starts clean.
            EXPECT_FALSE(std::filesystem::exists(corrupt));
            std::filesystem::remove(corrupt);
            // Every key of the copied file is still there after the write.
            EXPECT_EQ(zel::testing::entriesIn(file(), copied), copied.size());
        });
    std::printf("%d of 16 rounds checked\n", checked);

    // Half the file is unreadable; it is set aside as ".corrupt", and the new file holds only what
    // the tool wrote.
    const std::string damaged = bytes.substr(0, bytes.size() / 2);
    writeFile(file(), damaged);
    const Result written = run({"write", domain, "mine", "-int", "1"});
    EXPECT_NE(written.err.find("kept the unreadable"), std::string::npos) << written.err;
    EXPECT_TRUE(readFile(corrupt) == damaged);
    EXPECT_EQ(propertyList::parse(readFile(file())), PlistValue(PlistDictionary{{"mine", 1}}));
}
