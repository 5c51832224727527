#include <gtest/gtest.h>

#include <deque>

#include "ZelCore/Helper/HelperHandover.h"

using namespace zel;

namespace {

using Fan = HelperControlStatus::Fan;

// A status whose hand-back read back as verified unless said otherwise.
HelperControlStatus statusWithModes(std::vector<std::optional<double>> modes,
                                    std::optional<bool> recoveryVerified = true) {
    HelperControlStatus status;
    status.version = 4;
    for (size_t i = 0; i < modes.size(); ++i) status.fans.push_back(Fan{int64_t(i), modes[i], 1200.0, 1190.0});
    status.recoveryVerified = recoveryVerified;
    return status;
}

// A helper that answers from a script on a clock of its own: a missing
// answer takes the whole wait, an answer comes at once.
struct ScriptedHelper final : AutomaticHandoverClient {
    double clock = 100.0;
    int recoveries = 0;
    std::vector<double> statusWaits;
    std::vector<double> pauses;
    std::deque<std::optional<HelperControlStatus>> answers;  // then none for ever

    void recoverAutomatic() override { ++recoveries; }
    std::optional<HelperControlStatus> controlStatusNow(double timeout) override {
        statusWaits.push_back(timeout);
        if (answers.empty() || !answers.front()) {
            clock += timeout;
            if (!answers.empty()) answers.pop_front();
            return std::nullopt;
        }
        auto answer = answers.front();
        answers.pop_front();
        return answer;
    }

    bool handOver(double timeout, double pollInterval, DiagnosticLog& log) {
        return HelperHandover::restoreAutomatic(
            *this, timeout, pollInterval, [this] { return clock; },
            [this](double seconds) {
                pauses.push_back(seconds);
                clock += seconds;
            },
            log);
    }
};

struct HandoverFixture : ::testing::Test {
    ScriptedHelper helper;
    CapturingLogSink logged;
    DiagnosticLog log{logged.sink()};
    const std::string success = "Fans returned to Automatic before stopping the helper";
};

TEST_F(HandoverFixture, AnAutomaticHelperIsDoneAtTheFirstStatus) {
    for (auto status : {statusWithModes({0.0, 0.0}), statusWithModes({})}) {
        ScriptedHelper h;
        h.answers = {status};
        EXPECT_TRUE(h.handOver(3, 0.1, log));
        EXPECT_EQ(h.recoveries, 1);
        EXPECT_EQ(h.statusWaits, (std::vector<double>{0.5}));
        EXPECT_TRUE(h.pauses.empty());
    }
    EXPECT_EQ(logged.entries().size(), 2u);
    EXPECT_TRUE(logged.contains(DiagnosticLog::Level::notice, success));
}

// Until the helper has carried the hand-back out and read it back, and no
// fan reads as forced. A fan without a mode key (forced through the mask)
// does not hold it up; a status told from before the hand-back (false while
// it waits for the SMC) does.
TEST_F(HandoverFixture, PollsUntilTheHelperConfirmsTheHandBack) {
    helper.answers = {std::nullopt, statusWithModes({0.0, 1.0}), statusWithModes({0.0, 0.0}, false),
                      statusWithModes({0.0, std::nullopt})};
    EXPECT_TRUE(helper.handOver(3, 0.1, log));
    EXPECT_EQ(helper.statusWaits.size(), 4u);
    EXPECT_EQ(helper.pauses, (std::vector<double>{0.1, 0.1, 0.1}));
    EXPECT_TRUE(logged.contains(DiagnosticLog::Level::notice, success));
}

TEST_F(HandoverFixture, AHelperThatNeverAnswersFailsAtTheDeadline) {
    EXPECT_FALSE(helper.handOver(3, 0.1, log));
    EXPECT_EQ(helper.recoveries, 1);
    // Status requests of 0.5 s, shorter near the end but never below 0.05 s,
    // with pauses of at most 0.1 s between them.
    ASSERT_GE(helper.statusWaits.size(), 2u);
    for (double wait : helper.statusWaits) {
        EXPECT_GE(wait, 0.05);
        EXPECT_LE(wait, 0.5);
    }
    EXPECT_DOUBLE_EQ(helper.statusWaits.front(), 0.5);
    EXPECT_NEAR(helper.statusWaits.back(), 0.05, 1e-9);
    for (double pause : helper.pauses) EXPECT_LE(pause, 0.1 + 1e-9);
    EXPECT_NEAR(helper.clock, 103.05, 1e-6);
    EXPECT_TRUE(logged.contains(DiagnosticLog::Level::error,
                                "Fans did not report Automatic within 3.0 s before stopping the helper"));
}

TEST_F(HandoverFixture, AHandBackNeverVerifiedKeepsTheResultFalse) {
    for (int i = 0; i < 100; ++i) helper.answers.push_back(statusWithModes({0.0, 0.0}, i % 2 ? std::nullopt : std::optional(false)));
    EXPECT_FALSE(helper.handOver(1, 0.1, log));
    EXPECT_GE(helper.clock, 101.0);
    EXPECT_FALSE(logged.contains(DiagnosticLog::Level::notice, success));
}

TEST_F(HandoverFixture, ATimeOutOfZeroStillAsksOnce) {
    EXPECT_FALSE(helper.handOver(0, 0.1, log));
    EXPECT_EQ(helper.statusWaits, (std::vector<double>{0.05}));
    EXPECT_TRUE(helper.pauses.empty());
    EXPECT_TRUE(logged.contains(DiagnosticLog::Level::error,
                                "Fans did not report Automatic within 0.0 s before stopping the helper"));
}

// Nothing forced: no known mode other than 0 (an unreadable mode is not
// held against it). Handed back: that, and the hand-back verified.
TEST(HelperHandover, HandedBackAndNothingForced) {
    struct Case {
        std::vector<std::optional<double>> modes;
        std::optional<bool> verified;
        bool handedBack, noneForced;
    };
    const Case cases[] = {
        {{}, true, true, true},
        {{0.0, 0.0}, true, true, true},
        {{std::nullopt}, true, true, true},
        {{0.0, 0.0}, false, false, true},
        {{0.0, 0.0}, std::nullopt, false, true},
        {{}, std::nullopt, false, true},
        {{1.0}, true, false, false},
        {{0.0, 1.0}, true, false, false},
        {{0.5}, true, false, false},
        {{std::nullopt, 1.0}, true, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HelperHandover::handedBack(statusWithModes(c.modes, c.verified)), c.handedBack);
        EXPECT_EQ(HelperHandover::noFanForced(statusWithModes(c.modes, c.verified)), c.noneForced);
    }
}

TEST(HelperHandover, SecondsAreWrittenShortestWithAFraction) {
    const std::pair<double, const char*> cases[] = {
        {3, "3.0"}, {0, "0.0"}, {0.25, "0.25"}, {0.1, "0.1"}, {2.5, "2.5"}, {100000, "100000.0"}, {-1, "-1.0"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(HelperHandover::secondsText(seconds), text);
}

}  // namespace
