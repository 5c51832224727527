// Real child processes: tools that hang, never stop writing, linger or are
// missing must cost at most the time limit and leave nothing running.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "../support/ScriptTools.h"
#include "Platform/System/FakeSystemServices.h"
#include "ZelCore/Diagnostics/ChildProcess.h"
#include "ZelCore/Diagnostics/Diagnostics.h"

namespace zel {
namespace {

using namespace std::chrono_literals;

// Builds limits for one call; the output cap defaults to 4 * 1024 * 1024 = 4194304 bytes, so only
// tests of the cap need to pass one.
ChildProcessLimits limits(std::chrono::milliseconds time, size_t output = 4 * 1024 * 1024) {
    ChildProcessLimits l;
    l.timeLimit = time;
    l.outputLimit = output;
    return l;
}

// Gone, or at least dead and waiting for its new parent to reap it.
bool processEnded(pid_t pid) {
    // Polls up to 1000 times with 10 ms sleeps, giving up after about ten seconds.
    for (int i = 0; i < 1000; ++i) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        // An unreadable stat file means no such process exists any more.
        if (!std::getline(stat, line)) return true;
        // The state letter follows the last ") ", because the command name in parentheses may
        // itself contain ") ".
        const auto close = line.rfind(") ");
        // 'Z' is a zombie: it has exited but has not been reaped, which counts as ended.
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

TEST(ChildProcess, ToolsThatDoNotFinishAreStoppedAtTheLimit) {
    struct Case {
        const char* name;
        std::string body;  // writes the ids of what it runs to "$1"
    };
    // Each script writes its own id and any background child's id to its first argument. The cases
    // cover silence, endless output, closed output while alive, and an exited script whose child
    // still holds the output.
    const Case cases[] = {
        {"silent", "echo $$ > \"$1\"\nsleep 1000 &\necho $! >> \"$1\"\nwait\n"},
        {"writes slowly forever", "echo $$ > \"$1\"\nwhile :; do echo 'boot faults: crash'; sleep 0.05; done\n"},
        {"closes its output and lingers", "echo $$ > \"$1\"\nexec >&-\nexec sleep 1000\n"},
        {"exits leaving a child on the output", "sleep 1000 &\necho $! > \"$1\"\nexit 0\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::ScriptFolder dir;
        const std::string pids = dir.file("pids");
        const auto started = std::chrono::steady_clock::now();
        // A tool stopped at the one-second limit gives no output at all, not a partial one.
        EXPECT_EQ(runCapturingOutput(dir.script("tool", c.body), {pids}, limits(1s)), std::nullopt);
        // Far below what the tools would take on their own.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
        const auto ids = testing::readLines(pids);
        // Makes sure the scripts ran far enough to write ids; otherwise the loop below would check
        // nothing.
        EXPECT_FALSE(ids.empty());
        for (const auto& id : ids) EXPECT_TRUE(processEnded(std::stoi(id))) << id;
    }
}

TEST(ChildProcess, OutputPastTheLimitIsNotTrusted) {
    testing::ScriptFolder dir;
    const std::string tool = dir.script("tool", "head -c \"$1\" /dev/zero\n");
    // 200000 bytes exceed the 65536-byte cap and give nothing. Exactly 65536 bytes, zero bytes
    // included, come back whole, so the cap is inclusive.
    EXPECT_EQ(runCapturingOutput(tool, {"200000"}, limits(20s, 64 * 1024)), std::nullopt);
    EXPECT_EQ(runCapturingOutput(tool, {"65536"}, limits(20s, 64 * 1024)), std::string(65536, '\0'));
}

TEST(ChildProcess, OnlyStandardOutputIsReadAndArgumentsArriveAsTheyAre) {
    testing::ScriptFolder dir;
    // Exit status 3 and the standard error line must not change the result: the output still comes
    // back, without " problem".
    const std::string tool = dir.script("tool", "printf '[%s]' \"$@\"\necho ' problem' >&2\nexit 3\n");
    // No shell reads the arguments: quotes, spaces and metacharacters stay text.
    EXPECT_EQ(runCapturingOutput(tool, {"a b", "\"c\" && $(d)", "", ";e"}, limits(20s)), "[a b][\"c\" && $(d)][][;e]");
}

TEST(ChildProcess, TheToolSeesNoOtherDescriptorOfOurs) {
    testing::ScriptFolder dir;
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);  // inheritable on purpose
    // The script looks for the given numbers in its own descriptor list and prints "open N" for
    // any that exist.
    const std::string tool = dir.script("tool",
                                        "for fd in \"$@\"; do [ -e /proc/$$/fd/$fd ] && echo \"open $fd\"; done\n"
                                        "echo done\n");
    const auto output = runCapturingOutput(tool, {std::to_string(ends[0]), std::to_string(ends[1])}, limits(20s));
    ::close(ends[0]);
    ::close(ends[1]);
    // Only "done\n" means neither pipe end reached the child.
    EXPECT_EQ(output, "done\n");
}

TEST(ChildProcess, AToolThatCannotRunGivesNothing) {
    testing::ScriptFolder dir;
    std::ofstream(dir.file("not-executable")) << "#!/bin/sh\necho boot faults: crash\n";
    for (const std::string& path :
         {dir.file("missing"), dir.file("not-executable"), dir.path().string(), std::string()}) {
        EXPECT_EQ(runCapturingOutput(path, {"show"}, limits(20s)), std::nullopt) << path;
    }
}

TEST(ChildProcess, DiagnosticsGiveUpOnAHungLogTool) {
    testing::ScriptFolder dir;
    auto system = std::make_shared<platform::FakeSystemServices>();
    // Only the boot time is given to the fake system services.
    system->setSysctl("kern.boottime", platform::TimeValue{1'700'000'000, 0});
    Diagnostics::LogToolOptions hung;
    // The tool prints a matching line and then hangs; stopped at 300 ms, its line is not used and
    // no cause is found.
    hung.path = dir.script("log", "echo 'DumpPanic: boot faults: crash'\nexec sleep 1000\n");
    hung.limits = limits(300ms);
    rt::ManualClocks clocks;
    EXPECT_EQ(Diagnostics(nullptr, HardwareInfo{}, system, clocks, hung).alternateShutdownCause(), std::nullopt);

    Diagnostics::LogToolOptions missing;
    // A path with no file behind it gives no cause rather than an error.
    missing.path = dir.file("no-such-tool");
    EXPECT_EQ(Diagnostics(nullptr, HardwareInfo{}, system, clocks, missing).alternateShutdownCause(), std::nullopt);
}

}  // namespace
}  // namespace zel
