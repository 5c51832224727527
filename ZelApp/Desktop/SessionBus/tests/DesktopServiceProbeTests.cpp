// When the desktop services are asked and what their answers mean for the
// rest of the process, on virtual time, with a scripted bus: asked together
// under one deadline, a silent one asked again with a growing pause, and
// one that answers again (or under a new owner) used again.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "Platform/Foundation/SessionBus.h"
#include "Platform/Runtime/VirtualLoop.h"
#include "ZelApp/Desktop/SessionBus/DesktopServiceProbe.h"

using namespace zel;
using namespace std::chrono_literals;
namespace silent = zel::platform::silentServices;

namespace {

struct ScriptedBus {
    explicit ScriptedBus(rt::VirtualLoop& l) : loop(&l) {}
    rt::VirtualLoop* loop;
    // Who answers now; every question is recorded with the virtual time.
    std::map<std::string, bool> answering;
    struct Asked {
        std::vector<std::string> names;
        rt::Duration at;
        rt::Duration wait;
    };
    std::vector<Asked> asked;

    DesktopServiceProbe::Ask ask() {
        return [this](const std::vector<std::string>& names, rt::Duration wait) {
            asked.push_back({names, loop->now(), wait});
            std::vector<bool> answers;
            for (const auto& name : names) answers.push_back(answering[name]);
            return answers;
        };
    }
    std::vector<rt::Duration> timesAsked(const std::string& name) const {
        std::vector<rt::Duration> times;
        for (const auto& a : asked)
            for (const auto& n : a.names)
                if (n == name) times.push_back(a.at);
        return times;
    }
};

struct DesktopServiceProbeTest : ::testing::Test {
    rt::VirtualLoop loop;
    ScriptedBus bus{loop};
    std::vector<std::string> returned;
    int observer = silent::observeReturns([this](const std::string& name) { returned.push_back(name); });
    std::optional<DesktopServiceProbe> probe;

    void SetUp() override { probe.emplace(loop, bus.ask(), DesktopServiceProbe::Waits{}); }
    void TearDown() override {
        probe.reset();
        silent::stopObserving(observer);
    }
    // Names of this test alone: the registry is the process's.
    std::string name(const char* service) const {
        return std::string(service) + "." + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }
};

TEST_F(DesktopServiceProbeTest, AllAreAskedInOneQuestionAndCallsWaitNoLaterThanTheSharedDeadline) {
    const std::string watcher = name("watcher"), portal = name("portal"), store = name("store");
    bus.answering = {{watcher, true}, {portal, false}, {store, true}};
    probe->askTogether({watcher, portal, store});

    // Before any answer: a call that would wait 25 s waits for the deadline
    // at most, and a service nobody asked keeps its own wait.
    for (const auto& n : {watcher, portal, store}) {
        EXPECT_LE(silent::waitMs(n, 25000), 1000) << n;
        EXPECT_GE(silent::waitMs(n, 25000), 1) << n;
    }
    EXPECT_EQ(silent::waitMs(name("other"), 25000), 25000);

    loop.runUntilIdle();
    ASSERT_EQ(bus.asked.size(), 1u) << "one question round for all, not one after another";
    EXPECT_EQ(bus.asked[0].names, (std::vector<std::string>{watcher, portal, store}));
    EXPECT_EQ(bus.asked[0].wait, 1s);
    // Those that answered wait as long as their callers ask; the silent one
    // fails at once.
    EXPECT_EQ(silent::waitMs(watcher, 25000), 25000);
    EXPECT_EQ(silent::waitMs(store, -1), -1);
    EXPECT_TRUE(silent::isSilent(portal));
    EXPECT_EQ(silent::waitMs(portal, 25000), 1);
    EXPECT_TRUE(returned.empty()) << "answering in time is no return";
}

TEST_F(DesktopServiceProbeTest, ASilentServiceIsAskedAgainWithAGrowingPauseAndUsedAgainOnceItAnswers) {
    const std::string portal = name("portal");
    const rt::Duration start = loop.now();
    probe->askTogether({portal});
    loop.runUntilIdle();
    ASSERT_TRUE(silent::isSilent(portal));

    // Asked again after 1, 2, 4, 8 s (in the background, with a longer wait).
    loop.advance(15s);
    std::vector<rt::Duration> times;
    for (const auto at : bus.timesAsked(portal)) times.push_back(at - start);
    EXPECT_EQ(times, (std::vector<rt::Duration>{0s, 1s, 3s, 7s, 15s}));
    EXPECT_EQ(bus.asked.back().wait, 5s);
    EXPECT_TRUE(returned.empty());

    bus.answering[portal] = true;
    loop.advance(16s);
    EXPECT_FALSE(silent::isSilent(portal));
    EXPECT_EQ(silent::waitMs(portal, 25000), 25000);
    EXPECT_EQ(returned, (std::vector<std::string>{portal}));
    // Answering, it is asked no more.
    const size_t asked = bus.asked.size();
    loop.advance(10min);
    EXPECT_EQ(bus.asked.size(), asked);

    // Silent again later (a call timed out): the pauses start over, and they
    // stop growing at a minute.
    bus.answering[portal] = false;
    const size_t before = bus.timesAsked(portal).size();
    silent::mark(portal);
    loop.runUntilIdle();
    const rt::Duration silencedAt = loop.now();
    loop.advance(4min);
    std::vector<rt::Duration> again;
    for (const auto at : bus.timesAsked(portal)) again.push_back(at - silencedAt);
    again.erase(again.begin(), again.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_EQ(again, (std::vector<rt::Duration>{1s, 3s, 7s, 15s, 31s, 63s, 123s, 183s}));
}

TEST_F(DesktopServiceProbeTest, ANewOwnerIsAskedAtOnceAndItsAnswerIsAReturn) {
    const std::string store = name("store");
    probe->askTogether({store});
    loop.runUntilIdle();
    ASSERT_TRUE(silent::isSilent(store));

    // The store starts (again): its silence goes with the old owner, calls
    // wait for the new one's first answer no longer than the deadline.
    bus.answering[store] = true;
    probe->ownerChanged(store, true);
    EXPECT_FALSE(silent::isSilent(store));
    EXPECT_LE(silent::waitMs(store, 25000), 1000);
    loop.runUntilIdle();
    EXPECT_EQ(bus.timesAsked(store).size(), 2u);
    EXPECT_EQ(silent::waitMs(store, 25000), 25000);
    EXPECT_EQ(returned, (std::vector<std::string>{store}));

    // A name that loses its owner is asked nothing; one whose new owner is
    // silent too is followed up like any other.
    probe->ownerChanged(store, false);
    loop.runUntilIdle();
    EXPECT_EQ(bus.timesAsked(store).size(), 2u);
    bus.answering[store] = false;
    probe->ownerChanged(store, true);
    loop.runUntilIdle();
    EXPECT_TRUE(silent::isSilent(store));
    loop.advance(1s);
    EXPECT_EQ(bus.timesAsked(store).size(), 4u);
}

}  // namespace
